// umount for a system root: removes NFS mounts from the simulated kernel state that the stand-in
// mount program keeps.
//
//   umount [-fv] [--] mount_point|server:/path ...
//
// Each operand names a mount by its mount point or by what is mounted; of several mounts of the
// same name the latest goes first. A user other than root may unmount only their own mounts.
// Exits 0 when every operand was unmounted, 1 otherwise, 64 for a wrong command line.

#include "platform/Error.h"
#include "platform/SimulatedMountTable.h"

#include <QDir>
#include <QStringList>

#include <cstdio>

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

} // namespace

int main(int argc, char **argv)
{
    bool verbose = false;
    int option;
    while ((option = ::getopt(argc, argv, "+fv")) != -1) {
        switch (option) {
        case 'f': // nothing is busy in the simulated kernel, so forcing changes nothing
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
