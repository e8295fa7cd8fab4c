#include "platform/LinuxKernelNFSSource.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

struct ProcStatistics
{
    bool exists = false;
    // Each line's first word to its numbers.
    QHash<QByteArray, QList<uint64_t>> lines;
};

ProcStatistics readStatistics(const QString &path)
{
    ProcStatistics statistics;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return statistics;
    statistics.exists = true;
    // The files are a few hundred bytes; a bound keeps a strange file from being read whole.
    const QByteArray contents = file.read(64 * 1024);
    for (const QByteArray &line : contents.split('\n')) {
        const QByteArrayList words = line.simplified().split(' ');
        if (words.size() < 2)
            continue;
        QList<uint64_t> numbers;
        for (qsizetype index = 1; index < words.size(); ++index) {
            bool ok = false;
            const uint64_t number = words[index].toULongLong(&ok);
            // Numbers stop at the first word that is none; what came before still counts.
            if (!ok)
                break;
            numbers.append(number);
        }
        statistics.lines.insert(words[0], numbers);
    }
    return statistics;
}

// Sets one counter when the line has a number at that place.
void take(NFSStats &block, KernelNFSSource::CounterMask &available, const ProcStatistics &statistics,
          const char *line, qsizetype place, int word)
{
    const QList<uint64_t> numbers = statistics.lines.value(line);
    if (place >= numbers.size())
        return;
    block.words[word] = numbers[place];
    available.set(word);
}

// The "proc3" line: the number of procedures, then one count per procedure in NFSv3 procedure
// order, which is the order of the kernel block's per-procedure arrays.
void takeProcedures(NFSStats &block, KernelNFSSource::CounterMask &available, const ProcStatistics &statistics,
                    int firstWord)
{
    const QList<uint64_t> numbers = statistics.lines.value("proc3");
    if (numbers.isEmpty())
        return;
    const qsizetype count = qsizetype(qMin<uint64_t>(numbers[0], NFSStats::ProcedureCount));
    for (qsizetype procedure = 0; procedure < count && procedure + 1 < numbers.size(); ++procedure) {
        block.words[firstWord + procedure] = numbers[procedure + 1];
        available.set(firstWord + procedure);
    }
}

} // namespace

LinuxKernelNFSSource::LinuxKernelNFSSource(const QString &procRoot)
    : m_procRoot(procRoot)
{
}

QString LinuxKernelNFSSource::clientPath() const
{
    return m_procRoot + QStringLiteral("/net/rpc/nfs");
}

QString LinuxKernelNFSSource::serverPath() const
{
    return m_procRoot + QStringLiteral("/net/rpc/nfsd");
}

int LinuxKernelNFSSource::fileSystemTypeNumber(int *typeNumber)
{
    if (!QFileInfo::exists(clientPath()) && !QFileInfo::exists(serverPath()))
        return ENOENT;
    *typeNumber = NFSTypeNumber;
    return 0;
}

int LinuxKernelNFSSource::query(int typeNumber, int selector, void *buffer, std::size_t *length)
{
    if (typeNumber != NFSTypeNumber)
        return ENOENT;
    switch (selector) {
    case CountersSelector: {
        const ProcStatistics client = readStatistics(clientPath());
        const ProcStatistics server = readStatistics(serverPath());
        if (!client.exists && !server.exists)
            return ENOENT;
        NFSStats block;
        CounterMask available;
        // Client: "rpc <calls> <retransmissions> <credential refreshes>".
        take(block, available, client, "rpc", 0, NFSStats::RPCRequests);
        take(block, available, client, "rpc", 1, NFSStats::RPCRetries);
        takeProcedures(block, available, client, NFSStats::RPCCount);
        // Server: "rpc <calls> <bad calls> ..." and "rc <hits> <misses> <not cached>". Linux
        // counts the reply-cache hits as one number, which none of the kernel block's three hit
        // counters is, so only the misses are taken.
        take(block, available, server, "rpc", 1, NFSStats::ServerRPCErrors);
        take(block, available, server, "rc", 1, NFSStats::ServerCacheMisses);
        takeProcedures(block, available, server, NFSStats::ServerRPCCount);
        return deliverCounters(block, available, buffer, length, &m_available);
    }
    case ExportStatisticsSelector:
    case UserStatisticsSelector:
    case MountInformationSelector:
        return ENOTSUP;
    default:
        return ENOENT;
    }
}
