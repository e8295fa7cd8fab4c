#include "foundation/QRVKernelMountTable.h"

#include <QFile>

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

QList<QRVKernelMountTable::Entry> QRVKernelMountTable::parse(const QByteArray &text)
{
    return KernelMountTable::parse(text);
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
