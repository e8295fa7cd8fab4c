#include "platform/LinuxKernelNFSSource.h"

#include "platform/BoundedFileSystemCall.h"
#include "platform/NFSMountInformation.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <sys/sysmacros.h>
#include <sys/xattr.h>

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

LinuxKernelNFSSource::LinuxKernelNFSSource(const QString &procRoot, BoundedFileSystemCall *calls)
    : m_procRoot(procRoot)
    , m_calls(calls ? calls : &BoundedFileSystemCall::shared())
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
    if (!QFileInfo::exists(clientPath()) && !QFileInfo::exists(serverPath()) && fuseNFSMounts().isEmpty())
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
    case MountInformationSelector:
        return fuseMountInformation(buffer, length);
    case ExportStatisticsSelector:
    case UserStatisticsSelector:
        return ENOTSUP;
    default:
        return ENOENT;
    }
}

int LinuxKernelNFSSource::fuseMountInformation(void *buffer, std::size_t *length) const
{
    if (!buffer || *length < 8)
        return EINVAL;
    // The file system listing names a kernel mount by its device number and its type number, and
    // gives a FUSE mount of an NFS share the NFS type number.
    const auto *request = static_cast<const uchar *>(buffer);
    const uint32_t device = qFromBigEndian<uint32_t>(request);
    if (qFromBigEndian<uint32_t>(request + 4) != uint32_t(NFSTypeNumber))
        return ENOTSUP;
    QString mountPoint;
    for (const KernelMountTable::Entry &entry : fuseNFSMounts()) {
        // A later mount on the same device (a bind mount of it) serves as well as the first.
        if (uint32_t(makedev(entry.major, entry.minor)) == device)
            mountPoint = entry.mountPoint;
    }
    if (mountPoint.isEmpty())
        return ENOTSUP;
    // Asked at the mount point itself, where the FUSE file system answers for its root. Looking the
    // mount point up makes the serving process ask the NFS server for the root's attributes, which
    // waits for as long as the mount's time-out when the server stopped answering: the question is
    // bounded, and a mount that hung answers ETIMEDOUT, which the mount report shows as a mount
    // without information.
    const QByteArray location = QFile::encodeName(mountPoint);
    const auto answer = m_calls->run(location, [location]() -> std::optional<QByteArray> {
        // The block is a few hundred bytes and fixed while the mount lasts.
        const ssize_t size = ::getxattr(location.constData(), NFSMountInformation::FUSEAttributeName, nullptr, 0);
        if (size <= 0 || size > 64 * 1024)
            return std::nullopt;
        QByteArray information(size, Qt::Uninitialized);
        if (::getxattr(location.constData(), NFSMountInformation::FUSEAttributeName, information.data(), size_t(size))
            != size)
            return std::nullopt;
        return information;
    });
    if (!answer)
        return ETIMEDOUT;
    if (!*answer)
        return ENOTSUP;
    const QByteArray &information = **answer;
    return deliver(information, buffer, length);
}

QList<KernelMountTable::Entry> LinuxKernelNFSSource::fuseNFSMounts() const
{
    QFile table(m_procRoot + QStringLiteral("/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QList<KernelMountTable::Entry> mounts = KernelMountTable::parse(table.readAll());
    mounts.removeIf([](const KernelMountTable::Entry &entry) { return entry.type != QLatin1String("fuse.nfs"); });
    return mounts;
}
