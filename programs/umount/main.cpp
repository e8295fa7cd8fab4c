// umount for a system root: unmounts the NFS shares that the stand-in mount program mounted through
// FUSE (type "fuse.nfs"), and removes the mounts it recorded in the simulated kernel state.
//
//   umount [-fv] [--] mount_point|server:/path ...
//
// Each operand names a mount by its mount point or by what is mounted; of several mounts of the
// same name the latest goes first. A user other than root may unmount only their own mounts.
// Exits 0 when every operand was unmounted, 1 otherwise, 64 for a wrong command line.

#include "foundation/QRVKernelMountTable.h"
#include "platform/Error.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mount.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: umount [-fv] [--] special | node ...\n");
    return EX_USAGE;
}

// The position of the latest mount the operand names, or -1.
qsizetype findMount(const QList<SimulatedMountTable::Mount> &mounts, const QString &operand)
{
    const QString path = operand.startsWith(QLatin1Char('/')) ? QDir::cleanPath(operand) : operand;
    for (qsizetype index = mounts.size() - 1; index >= 0; --index) {
        if (mounts[index].mountPoint == path || mounts[index].source == operand)
            return index;
    }
    return -1;
}

// The latest FUSE NFS mount that the operand names by its mount point or by what is mounted.
std::optional<QRVKernelMountTable::Entry> findFUSEMount(const QString &operand)
{
    const QString location = operand.startsWith(QLatin1Char('/')) ? SystemLayout::path(QDir::cleanPath(operand)) : QString();
    const QList<QRVKernelMountTable::Entry> entries = QRVKernelMountTable::current();
    for (qsizetype index = entries.size() - 1; index >= 0; --index) {
        const QRVKernelMountTable::Entry &entry = entries[index];
        if (entry.type == QLatin1String("fuse.nfs") && (entry.mountPoint == location || entry.source == operand))
            return entry;
    }
    return std::nullopt;
}

// The owner FUSE records for the mount.
uid_t ownerOf(const QRVKernelMountTable::Entry &entry)
{
    for (const QString &option : entry.superOptions.split(QLatin1Char(','))) {
        if (option.startsWith(QLatin1String("user_id=")))
            return uid_t(option.mid(8).toUInt());
    }
    return 0;
}

// Empty on success, otherwise the reason. Root unmounts itself; other users through FUSE's own
// setuid helper, which lets them unmount only what they mounted.
QString unmountFUSE(const QRVKernelMountTable::Entry &entry, bool force)
{
    const QString mountPoint = SystemLayout::systemPath(entry.mountPoint);
    const QByteArray location = QFile::encodeName(entry.mountPoint);
    if (::getuid() == 0) {
        if (::umount2(location.constData(), force ? MNT_FORCE : 0) == 0)
            return QString();
        return QStringLiteral("unmount(%1): %2").arg(mountPoint, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (ownerOf(entry) != ::getuid())
        return QStringLiteral("unmount(%1): Operation not permitted").arg(mountPoint);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/bin/fusermount3", "fusermount3", "-u", "--", location.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("unmount(%1): Resource busy").arg(mountPoint);
    return QString();
}

} // namespace

int main(int argc, char **argv)
{
    bool verbose = false;
    bool force = false;
    int option;
    while ((option = ::getopt(argc, argv, "+fv")) != -1) {
        switch (option) {
        case 'f': // nothing is busy in the simulated kernel; a FUSE mount is forced
            force = true;
            break;
        case 'v':
            verbose = true;
            break;
        default:
            return usage();
        }
    }
    if (optind >= argc)
        return usage();

    int status = 0;
    const uid_t user = ::getuid();
    for (int argument = optind; argument < argc; ++argument) {
        const QString operand = QString::fromLocal8Bit(argv[argument]);
        if (const auto entry = findFUSEMount(operand)) {
            const QString failure = unmountFUSE(*entry, force);
            if (!failure.isEmpty()) {
                std::fprintf(stderr, "umount: %s\n", qPrintable(failure));
                status = 1;
            } else if (verbose) {
                std::printf("%s unmount from %s\n", qPrintable(entry->source),
                            qPrintable(SystemLayout::systemPath(entry->mountPoint)));
            }
            continue;
        }
        QString refusal;
        SimulatedMountTable::Mount removed;
        Error error;
        const bool done = SimulatedMountTable::update(
            [&](QList<SimulatedMountTable::Mount> &mounts, Error *) {
                const qsizetype index = findMount(mounts, operand);
                if (index < 0) {
                    refusal = QStringLiteral("%1: not currently mounted").arg(operand);
                    return false;
                }
                if (user != 0 && mounts[index].owner != user) {
                    refusal = QStringLiteral("unmount(%1): Operation not permitted").arg(mounts[index].mountPoint);
                    return false;
                }
                removed = mounts.takeAt(index);
                return true;
            },
            &error);
        if (!done) {
            std::fprintf(stderr, "umount: %s\n", qPrintable(refusal.isEmpty() ? error.localizedDescription() : refusal));
            status = 1;
        } else if (verbose) {
            std::printf("%s unmount from %s\n", qPrintable(removed.source), qPrintable(removed.mountPoint));
        }
    }
    return status;
}
