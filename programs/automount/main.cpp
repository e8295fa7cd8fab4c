// automount for a system root: brings the automounter's trigger mounts in the simulated kernel
// state in line with the master map "/etc/auto_master" of the system root.
//
//   automount [-cuv] [-t timeout]
//
// Every line "mount_point map [options]" of the master map (comments after "#", included maps
// "+name" and the direct map "/-" are not triggers of their own) gets an autofs mount of the
// source "map <map>" at its mount point, whose folder is made when missing; autofs mounts that
// the map no longer names are removed. -u also unmounts the NFS mounts that the automounter made,
// -c (flush the caches) has nothing to flush here, -t sets the idle time before automatic
// unmounts and must be a positive number of seconds. Only root runs it. Exits 0, 1 on failure,
// 64 for a wrong command line.

#include "foundation/QRVActiveFileSystem.h"
#include "platform/Error.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>

#include <sysexits.h>
#include <unistd.h>

namespace {

const QString MasterMapPath = QStringLiteral("/etc/auto_master");

int usage()
{
    std::fprintf(stderr, "usage: automount [-cuv] [-t timeout]\n");
    return EX_USAGE;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "automount: %s\n", qPrintable(message));
    return 1;
}

struct Trigger
{
    QString mountPoint;
    QString source;
};

bool readMasterMap(QList<Trigger> *triggers, QString *message)
{
    QFile file(SystemLayout::path(MasterMapPath));
    if (!file.open(QIODevice::ReadOnly)) {
        *message = QStringLiteral("%1: %2").arg(MasterMapPath, file.errorString());
        return false;
    }
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        line.truncate(line.indexOf(QLatin1Char('#')) < 0 ? line.size() : line.indexOf(QLatin1Char('#')));
        const QStringList fields = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.isEmpty() || fields[0].startsWith(QLatin1Char('+')) || fields[0] == QLatin1String("/-"))
            continue;
        if (fields.size() < 2 || !fields[0].startsWith(QLatin1Char('/'))) {
            *message = QStringLiteral("%1: bad entry '%2'").arg(MasterMapPath, line.trimmed());
            return false;
        }
        triggers->append({QDir::cleanPath(fields[0]), QStringLiteral("map ") + fields[1]});
    }
    return true;
}

bool isAutoFS(const SimulatedMountTable::Mount &mount)
{
    return mount.type == QLatin1String("autofs");
}

} // namespace

int main(int argc, char **argv)
{
    bool verbose = false;
    bool unmountAutomounted = false;
    int option;
    while ((option = ::getopt(argc, argv, "+cuvt:")) != -1) {
        switch (option) {
        case 'c':
            break;
        case 'u':
            unmountAutomounted = true;
            break;
        case 'v':
            verbose = true;
            break;
        case 't': {
            bool isNumber = false;
            if (QString::fromLocal8Bit(optarg).toUInt(&isNumber) == 0 || !isNumber)
                return fail(QStringLiteral("bad timeout '%1'").arg(QString::fromLocal8Bit(optarg)));
            break;
        }
        default:
            return usage();
        }
    }
    if (optind != argc)
        return usage();
    if (::geteuid() != 0)
        return fail(QStringLiteral("must be run by root"));

    QList<Trigger> triggers;
    QString message;
    if (!readMasterMap(&triggers, &message))
        return fail(message);

    QStringList report;
    Error error;
    const bool done = SimulatedMountTable::update(
        [&](QList<SimulatedMountTable::Mount> &mounts, Error *) {
            for (qsizetype index = mounts.size() - 1; index >= 0; --index) {
                const SimulatedMountTable::Mount &mount = mounts[index];
                const bool named = std::any_of(triggers.cbegin(), triggers.cend(), [&](const Trigger &trigger) {
                    return trigger.mountPoint == mount.mountPoint && trigger.source == mount.source;
                });
                const bool automountedNFS = mount.type == QLatin1String("nfs")
                                            && (mount.flags & QRVActiveFileSystem::Automounted);
                if ((isAutoFS(mount) && !named) || (unmountAutomounted && automountedNFS)) {
                    report.append(QStringLiteral("automount: %1 unmounted").arg(mount.mountPoint));
                    mounts.removeAt(index);
                }
            }
            for (const Trigger &trigger : triggers) {
                const bool present = std::any_of(mounts.cbegin(), mounts.cend(), [&](const SimulatedMountTable::Mount &mount) {
                    return isAutoFS(mount) && mount.mountPoint == trigger.mountPoint && mount.source == trigger.source;
                });
                if (present)
                    continue;
                if (!QDir().mkpath(SystemLayout::path(trigger.mountPoint))) {
                    message = QStringLiteral("%1: cannot make the mount point").arg(trigger.mountPoint);
                    return false;
                }
                SimulatedMountTable::Mount mount;
                mount.mountPoint = trigger.mountPoint;
                mount.source = trigger.source;
                mount.type = QStringLiteral("autofs");
                mount.flags = QRVActiveFileSystem::Automounted | QRVActiveFileSystem::NoBrowse;
                mount.fileSystemID = SimulatedMountTable::unusedFileSystemID(mounts);
                mounts.append(mount);
                report.append(QStringLiteral("automount: %1 updated").arg(trigger.mountPoint));
            }
            return true;
        },
        &error);
    if (!done)
        return fail(message.isEmpty() ? error.localizedDescription() : message);
    if (verbose) {
        for (const QString &line : report)
            std::printf("%s\n", qPrintable(line));
    }
    return 0;
}
