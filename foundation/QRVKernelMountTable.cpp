#include "foundation/QRVKernelMountTable.h"

#include "platform/PathUtilities.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool isPathPrefix(const QString &mountPoint, const QString &path)
{
    if (mountPoint == QLatin1String("/"))
        return true;
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

} // namespace

bool QRVKernelMountTable::Entry::hasMountOption(const QString &option) const
{
    return mountOptions.split(QLatin1Char(',')).contains(option);
}

QList<QRVKernelMountTable::Entry> QRVKernelMountTable::parse(const QByteArray &text)
{
    QList<Entry> entries;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const qsizetype separator = fields.indexOf("-");
        if (separator < 6 || separator + 3 >= fields.size())
            continue;
        const QList<QByteArray> device = fields.at(2).split(':');
        bool idOk = false;
        bool parentOk = false;
        bool majorOk = false;
        bool minorOk = false;
        Entry entry;
        entry.mountID = fields.at(0).toInt(&idOk);
        entry.parentID = fields.at(1).toInt(&parentOk);
        if (device.size() != 2)
            continue;
        entry.major = device.at(0).toUInt(&majorOk);
        entry.minor = device.at(1).toUInt(&minorOk);
        if (!idOk || !parentOk || !majorOk || !minorOk)
            continue;
        entry.root = PathUtilities::stringByDecodingOctalEscapes(fields.at(3));
        entry.mountPoint = PathUtilities::stringByDecodingOctalEscapes(fields.at(4));
        entry.mountOptions = QString::fromUtf8(fields.at(5));
        entry.type = PathUtilities::stringByDecodingOctalEscapes(fields.at(separator + 1));
        entry.source = PathUtilities::stringByDecodingOctalEscapes(fields.at(separator + 2));
        entry.superOptions = QString::fromUtf8(fields.at(separator + 3));
        if (!entry.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        entries.append(entry);
    }
    return entries;
}

QList<QRVKernelMountTable::Entry> QRVKernelMountTable::current()
{
    return current(nullptr);
}

QList<QRVKernelMountTable::Entry> QRVKernelMountTable::current(quint64 *generation)
{
    // Every share check asks for the table, so it is parsed again only when it has changed: the
    // kernel marks an open mountinfo file with a priority event after each mount or unmount,
    // until the file is read again from its start.
    static std::mutex mutex;
    static int descriptor = -1;
    static pid_t owner = -1;
    static bool haveTable = false;
    static QList<Entry> table;
    static quint64 tableGeneration = 0;
    std::lock_guard lock(mutex);
    if (generation)
        *generation = 0;
    // A child inherits the descriptor, which still shows its parent's table.
    if (descriptor >= 0 && owner != ::getpid()) {
        ::close(descriptor);
        descriptor = -1;
        haveTable = false;
    }
    if (descriptor < 0) {
        owner = ::getpid();
        descriptor = ::open(QFile::encodeName(MountInfoPath).constData(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return {};
    }
    pollfd changed{descriptor, POLLPRI, 0};
    if (haveTable && ::poll(&changed, 1, 0) == 0) {
        if (generation)
            *generation = tableGeneration;
        return table;
    }
    if (::lseek(descriptor, 0, SEEK_SET) != 0)
        return {};
    QByteArray text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {};
        if (count == 0)
            break;
        text.append(buffer, count);
    }
    table = parse(text);
    haveTable = true;
    if (generation)
        *generation = ++tableGeneration;
    return table;
}

const QRVKernelMountTable::Entry *QRVKernelMountTable::entryForPath(const QList<Entry> &entries, const QString &path)
{
    const Entry *best = nullptr;
    for (const Entry &entry : entries) {
        if (!isPathPrefix(entry.mountPoint, path))
            continue;
        if (!best || entry.mountPoint.size() >= best->mountPoint.size())
            best = &entry;
    }
    return best;
}
