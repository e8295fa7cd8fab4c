// The stand-in mount, umount and automount programs against a temporary system root: what they
// put into the simulated kernel state is what the file-system listings and the mount report read.

#include "foundation/QRVActiveFileSystem.h"
#include "model/NFSMountInfo.h"
#include "platform/SimulatedMountTable.h"
#include "support/MountedNFSFileSystems.h"
#include "support/StandInProgram.h"
#include "support/TemporarySystemRoot.h"

#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using ProgramResult = StandInProgram::Result;

// Returns while the program may still be running, so several can overlap. The caller owns the
// process and passes it to finish() for its result.
std::unique_ptr<QProcess> startProgram(const TemporarySystemRoot &root, const QString &name, const QStringList &arguments)
{
    return StandInProgram::start(name, arguments, root.location());
}

ProgramResult finish(QProcess &process)
{
    return StandInProgram::finish(process);
}

// Starts the program and returns its result in one call. What it did to the root can be read as
// soon as this returns.
ProgramResult run(const TemporarySystemRoot &root, const QString &name, const QStringList &arguments)
{
    return StandInProgram::run(name, arguments, root.location());
}


} // namespace

TEST(MountStandInPrograms, MountIsListedAndReportedUntilUnmounted)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/data")));
    // The "--" ends the options, so what follows is taken as source and folder. The folder is
    // given with a trailing slash, and the listing below must show it without one.
    const ProgramResult mounted = run(root, QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("nfs"), QStringLiteral("-o"),
                                       QStringLiteral("ro,resvport,nosuid,vers=3,rsize=8192"), QStringLiteral("--"),
                                       QStringLiteral("fileserver:/export/data"), QStringLiteral("/Volumes/data/")});
    ASSERT_EQ(mounted.status, 0) << qPrintable(mounted.errors);

    const QList<QRVActiveFileSystem> listed = mountedNFSFileSystems();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].mountPointPath(), QStringLiteral("/Volumes/data"));
    EXPECT_EQ(listed[0].mountSourcePath(), QStringLiteral("fileserver:/export/data"));
    // NoExec is in the mask although it was not asked for, so the comparison also shows that it is
    // off. Flags outside the mask are not looked at.
    EXPECT_EQ(listed[0].mountFlags() & (QRVActiveFileSystem::ReadOnly | QRVActiveFileSystem::NoSUID
                                        | QRVActiveFileSystem::NoExec),
              quint64(QRVActiveFileSystem::ReadOnly | QRVActiveFileSystem::NoSUID));
    // The program runs as a child of this process and so has the same user.
    EXPECT_EQ(listed[0].userIDOfMountOwner(), ::getuid());

    const auto report = NFSMountInfo::initForMountPath(QStringLiteral("/Volumes/data"));
    ASSERT_TRUE(report);
    // The report must show NFS options such as rsize and resvport, which have no place among the
    // file system flags checked above.
    const QString text = report->localizedDescription();
    EXPECT_TRUE(text.contains(QStringLiteral("fileserver:/export/data"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("rsize=8192"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("resvport"))) << qPrintable(text);

    // Without arguments the program lists the mounts. The line names the type and the flags only;
    // rsize, vers and resvport do not appear in it.
    const ProgramResult listing = run(root, QStringLiteral("mount"), {});
    EXPECT_EQ(listing.output, QStringLiteral("fileserver:/export/data on /Volumes/data (nfs, read-only, nosuid)\n"));

    const ProgramResult unmounted = run(root, QStringLiteral("umount"), {QStringLiteral("--"), QStringLiteral("/Volumes/data")});
    EXPECT_EQ(unmounted.status, 0) << qPrintable(unmounted.errors);
    EXPECT_TRUE(mountedNFSFileSystems().isEmpty());
    // The entry is gone by now, so the same command fails with status 1.
    const ProgramResult again = run(root, QStringLiteral("umount"), {QStringLiteral("/Volumes/data")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.errors, QStringLiteral("umount: /Volumes/data: not currently mounted\n"));
}

// Both folders have the same source mounted, so the source alone is ambiguous. The mount at
// /Volumes/b was made last and is the one taken, which leaves /Volumes/a.
TEST(MountStandInPrograms, UnmountByWhatIsMountedTakesTheLatestMount)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/a")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/b")));
    for (const char *point : {"/Volumes/a", "/Volumes/b"})
        ASSERT_EQ(run(root, QStringLiteral("mount"), {QStringLiteral("server:/share"), QString::fromLatin1(point)}).status, 0);
    EXPECT_EQ(run(root, QStringLiteral("umount"), {QStringLiteral("server:/share")}).status, 0);
    const QList<QRVActiveFileSystem> left = mountedNFSFileSystems();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].mountPointPath(), QStringLiteral("/Volumes/a"));
}

TEST(MountStandInPrograms, RefusedCommandLinesChangeNothing)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/data")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/busy")));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Volumes/file"), "x"));
    // Makes the busy folder busy. It has to come before the table is read below, so that this
    // mount is part of the state that must not change.
    ASSERT_EQ(run(root, QStringLiteral("mount"), {QStringLiteral("other:/x"), QStringLiteral("/Volumes/busy")}).status, 0);
    const QByteArray before = root.readFile(SimulatedMountTable::Path);

    // Status 1 is for a command line that is well formed but refused, 64 for one used wrongly.
    // Where errors is empty the message is not compared.
    const struct
    {
        QStringList arguments;
        int status;
        QString errors;
    } cases[] = {
        {{QStringLiteral("-o"), QStringLiteral("ro,bogus"), QStringLiteral("s:/x"), QStringLiteral("/Volumes/data")},
         1, QStringLiteral("mount: unknown NFS mount option 'bogus'\n")},
        {{QStringLiteral("-t"), QStringLiteral("smbfs"), QStringLiteral("s:/x"), QStringLiteral("/Volumes/data")},
         1, QStringLiteral("mount: smbfs: file system type not supported by this system\n")},
        {{QStringLiteral("server"), QStringLiteral("/Volumes/data")},
         1, QStringLiteral("mount: bad share specifier 'server': expected server:/path\n")},
        {{QStringLiteral("s:/x"), QStringLiteral("Volumes/data")},
         1, QStringLiteral("mount: Volumes/data: mount point must be an absolute path\n")},
        {{QStringLiteral("s:/x"), QStringLiteral("/Volumes/none")}, 1, QStringLiteral("mount: /Volumes/none: No such file or directory\n")},
        {{QStringLiteral("s:/x"), QStringLiteral("/Volumes/file")}, 1, QStringLiteral("mount: /Volumes/file: Not a directory\n")},
        {{QStringLiteral("s:/x"), QStringLiteral("/Volumes/busy")}, 1, QStringLiteral("mount: /Volumes/busy: Resource busy\n")},
        // Options come before the operands; a later "-o" is an operand too many.
        {{QStringLiteral("s:/x"), QStringLiteral("/Volumes/data"), QStringLiteral("-o"), QStringLiteral("ro")}, 64, QString()},
        {{QStringLiteral("-t"), QStringLiteral("nfs"), QStringLiteral("s:/x")}, 64, QString()},
        {{QStringLiteral("-X"), QStringLiteral("s:/x"), QStringLiteral("/Volumes/data")}, 64, QString()},
    };
    for (const auto &test : cases) {
        const ProgramResult result = run(root, QStringLiteral("mount"), test.arguments);
        EXPECT_EQ(result.status, test.status) << qPrintable(test.arguments.join(QLatin1Char(' ')));
        if (!test.errors.isEmpty()) {
            EXPECT_EQ(result.errors, test.errors);
        }
        // The bytes of the table are compared after each row, so a partial change is caught too.
        // In "ro,bogus", for instance, a valid option comes before the unknown one.
        EXPECT_EQ(root.readFile(SimulatedMountTable::Path), before) << qPrintable(test.arguments.join(QLatin1Char(' ')));
    }
    // Neither a missing operand nor -a unmounts anything here; both count as wrong usage.
    EXPECT_EQ(run(root, QStringLiteral("umount"), {}).status, 64);
    EXPECT_EQ(run(root, QStringLiteral("umount"), {QStringLiteral("-a")}).status, 64);
}

// Each program adds its entry to the one shared table. If two of them read the same state and both
// wrote it back, one mount would be lost, so their updates must exclude each other.
TEST(MountStandInPrograms, MountsMadeAtTheSameTimeAreAllKept)
{
    TemporarySystemRoot root;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int index = 0; index < 8; ++index) {
        const QString point = QStringLiteral("/Volumes/share%1").arg(index);
        ASSERT_TRUE(root.makeFolder(point));
        // All eight are started before any is waited for; running them one after the other would
        // not test anything shared.
        processes.push_back(startProgram(root, QStringLiteral("mount"), {QStringLiteral("server:/share%1").arg(index), point}));
    }
    // Every program must have ended before the table is read, or a late entry would be missed.
    for (auto &process : processes)
        EXPECT_EQ(finish(*process).status, 0);
    const QList<SimulatedMountTable::Mount> mounts = SimulatedMountTable::read();
    EXPECT_EQ(mounts.size(), 8);
    // A set drops duplicates, so eight entries mean eight different ids. Two programs choosing an
    // id from the same state would leave fewer.
    QSet<quint32> identifiers;
    for (const SimulatedMountTable::Mount &mount : mounts)
        identifiers.insert(mount.fileSystemID);
    EXPECT_EQ(identifiers.size(), 8);
}

TEST(MountStandInPrograms, AutomountFollowsTheMasterMap)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the automounter runs as root";
    TemporarySystemRoot root;
    // Of the four entries only /net and /Network/Servers show up in the output expected below;
    // "+auto_master" and "/-" are not reported.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/auto_master"),
                               "# the automounter's master map\n"
                               "+auto_master\n"
                               "/net\t\t\t-hosts\t\t-nobrowse,hidefromfinder,nosuid\n"
                               "/Network/Servers\t-fstab\n"
                               "/-\t\t\t-static\n"));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/auto")));
    // An NFS mount that the automounter made, over its own trigger.
    SimulatedMountTable::Mount automounted;
    automounted.mountPoint = QStringLiteral("/Volumes/auto");
    automounted.source = QStringLiteral("server:/auto");
    automounted.type = QStringLiteral("nfs");
    automounted.flags = QRVActiveFileSystem::Automounted;
    automounted.fileSystemID = 40;
    // Written straight into the table, so that the mount carries the automounted flag and a fixed
    // id before the automounter first runs.
    ASSERT_TRUE(SimulatedMountTable::write({automounted}));

    const ProgramResult first = run(root, QStringLiteral("automount"), {QStringLiteral("-vc")});
    ASSERT_EQ(first.status, 0) << qPrintable(first.errors);
    EXPECT_EQ(first.output, QStringLiteral("automount: /net updated\nautomount: /Network/Servers updated\n"));
    // The map is looked up by its name without the dash that it has in the master map.
    EXPECT_EQ(QRVActiveFileSystem::mountPathForAutoFSMapWithName(QStringLiteral("fstab")), QStringLiteral("/Network/Servers"));
    // The test never made this folder, so the automounter has to create it for its trigger.
    EXPECT_TRUE(QFileInfo(root.path(QStringLiteral("/Network/Servers"))).isDir());
    // Only the NFS mount counts here. The two triggers are not NFS file systems, and without -u
    // the automounted mount is left alone.
    EXPECT_EQ(mountedNFSFileSystems().size(), 1);

    // A second run changes nothing; a line taken out of the map takes its trigger along, and -u
    // the automounted NFS mount.
    EXPECT_EQ(run(root, QStringLiteral("automount"), {QStringLiteral("-v")}).output, QString());
    // Replaces the whole map: /net stays, but without its options, and /Network/Servers is gone.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/auto_master"), "/net -hosts\n"));
    const ProgramResult second = run(root, QStringLiteral("automount"), {QStringLiteral("-u"), QStringLiteral("-v"),
                                                                          QStringLiteral("-t"), QStringLiteral("3600")});
    EXPECT_EQ(second.status, 0) << qPrintable(second.errors);
    // The trigger is reported first, then the NFS mount that -u removes. Nothing is said about
    // /net, although its line no longer has the options it had.
    EXPECT_EQ(second.output, QStringLiteral("automount: /Network/Servers unmounted\nautomount: /Volumes/auto unmounted\n"));
    EXPECT_TRUE(QRVActiveFileSystem::mountPathForAutoFSMapWithName(QStringLiteral("fstab")).isEmpty());
    EXPECT_EQ(QRVActiveFileSystem::mountPathForAutoFSMapWithName(QStringLiteral("hosts")), QStringLiteral("/net"));
    EXPECT_TRUE(mountedNFSFileSystems().isEmpty());

    // An operand, a timeout of 0 and an unknown option are each refused. Only a status other than
    // 0 is required, not a particular one.
    for (const QStringList &wrong : {QStringList{QStringLiteral("/net")}, QStringList{QStringLiteral("-t"), QStringLiteral("0")},
                                     QStringList{QStringLiteral("-x")}})
        EXPECT_NE(run(root, QStringLiteral("automount"), wrong).status, 0) << qPrintable(wrong.join(QLatin1Char(' ')));
}
