/*
 * Checks how the statistics of a mount become numbers, flags and texts, and how a path is matched
 * to the file system that holds it. The first tests hand made-up records straight to
 * initWithBSDStatistics; the later ones look up paths and list mounts, below a TemporarySystemRoot
 * or on the real root. Simulated mounts are written to a table first and then show up in the
 * listing. The root set through SystemLayout is shared state, so the test that changes it must set
 * it back.
 */
#include "foundation/QRVActiveFileSystem.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"
#include "support/CapturingLogSink.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

namespace {

// A valid record that tests copy and then spoil in one or two members. Its values reappear in the
// expected texts below, so a change here must be carried over there.
QRVFileSystemStatistics statistics()
{
    QRVFileSystemStatistics stats;
    stats.f_bsize = 4096;
    stats.f_iosize = 1048576;
    stats.f_blocks = 1000;
    stats.f_bfree = 250;
    // Differs from the free count, so mixing up the two would show in the percentage or the
    // description.
    stats.f_bavail = 200;
    stats.f_files = 50;
    stats.f_ffree = 10;
    stats.f_fsid[0] = 0x1000013;
    // Negative on purpose. As an unsigned word it is 0xFFFFFFFE and fills the lower half of the ID
    // below 0x1000013; extended with its sign it would overwrite the upper half with ones.
    stats.f_fsid[1] = -2;
    stats.f_owner = 501;
    stats.f_type = 26;
    // Together these bits make the 10005001 shown in the description, and each of the four gives
    // one word of the flags text.
    stats.f_flags = 0x1 | 0x1000 | 0x4000 | 0x10000000;
    stats.f_fstypename = "apfs";
    stats.f_mntonname = "/";
    stats.f_mntfromname = "/dev/disk1s1";
    return stats;
}

SimulatedMountTable::Mount simulatedMount(const QString &mountPoint, const QString &source, const QString &type)
{
    SimulatedMountTable::Mount mount;
    mount.mountPoint = mountPoint;
    mount.source = source;
    mount.type = type;
    return mount;
}

} // namespace

TEST(QRVActiveFileSystem, SnapshotValuesAndTheirTexts)
{
    const QRVFileSystemStatistics stats = statistics();
    QRVActiveFileSystem::VolumeAttributes attributes;
    // Two bits are declared valid but only 0x2 is set below, which yields one known yes and one
    // known no.
    attributes.formatValids = 0x2 | 0x100;
    attributes.formatCapabilities = 0x2;
    attributes.interfaceValids = 0x4;
    attributes.interfaceCapabilities = 0x4;
    attributes.uuid = Uuid::fromString(QStringLiteral("12345678-9abc-def0-1234-56789abcdef0"));
    attributes.volumeName = QStringLiteral("Macintosh HD");
    attributes.quotaSize = 7;
    const auto fileSystem = QRVActiveFileSystem::initWithBSDStatistics(&stats, attributes);
    ASSERT_TRUE(fileSystem);

    // The second word of the ID is taken as unsigned.
    EXPECT_EQ(fileSystem->fileSystemID(), 0x01000013FFFFFFFEull);
    // 1000 blocks less 250 free ones. The percentage below uses the same free count, 250 of 1000,
    // and not the 200 left for users.
    EXPECT_EQ(fileSystem->usedBlockCount(), 750u);
    EXPECT_DOUBLE_EQ(fileSystem->percentageFree(), 25.0);
    EXPECT_EQ(fileSystem->mountFlagsDescription(), QStringLiteral("read-only, local, root, noatime"));
    // Family 0 reads the format masks. 0x2 is valid and set, 0x100 is valid but not set, and 0x4
    // is not valid there although the interface masks have it, so its answer is unknown. Family 2
    // does not exist.
    EXPECT_EQ(fileSystem->capability(0x2, 0), QRVActiveFileSystem::CapabilityYes);
    EXPECT_EQ(fileSystem->capability(0x100, 0), QRVActiveFileSystem::CapabilityNo);
    EXPECT_EQ(fileSystem->capability(0x4, 0), QRVActiveFileSystem::CapabilityUnknown);
    EXPECT_EQ(fileSystem->capability(0x4, 2), QRVActiveFileSystem::NoSuchFamily);
    // Holds only capabilities whose valid bit is set: two from the format masks and one from the
    // interface masks. A known no is listed as false, while an unknown one is left out.
    EXPECT_EQ(fileSystem->fileSystemCapabilities(),
              (QVariantMap{{QStringLiteral("canSupportSymbolicLinks"), true},
                           {QStringLiteral("isCaseSensitive"), false},
                           {QStringLiteral("canSupportNFSExport"), true}}));
    EXPECT_EQ(fileSystem->arbitrationUUIDString(), QStringLiteral("12345678-9ABC-DEF0-1234-56789ABCDEF0"));
    // The ID is printed in hexadecimal without padding, so the leading zero of the 64-bit value is
    // dropped.
    EXPECT_EQ(fileSystem->description(),
              QStringLiteral("QRVActiveFileSystem: /dev/disk1s1 on / (flags 10005001: read-only, local, root, noatime)\n"
                             "block size: 4096 (optimum: 1048576), blocks: 1000 (free: 250 (25.00 %), for users: 200, "
                             "used: 750), file nodes: 50 (free: 10)\n"
                             "ID: 1000013fffffffe, owned by 501, type 26 subtype 0 (apfs), "
                             "UUID: 12345678-9ABC-DEF0-1234-56789ABCDEF0 Volume: 'Macintosh HD', quota feature with size: 7\n"));
}

TEST(QRVActiveFileSystem, EdgeValues)
{
    QRVFileSystemStatistics stats = statistics();
    // More free blocks than blocks in total: an unsigned 0 - 10 would wrap to a huge used count,
    // and the percentage would divide by zero. Both must come out as zero.
    stats.f_blocks = 0;
    stats.f_bfree = 10;
    stats.f_flags = 0;
    const auto empty = QRVActiveFileSystem::initWithBSDStatistics(&stats);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->usedBlockCount(), 0u);
    EXPECT_EQ(empty->percentageFree(), 0.0);
    EXPECT_EQ(empty->mountFlagsDescription(), QString());
    EXPECT_TRUE(empty->fileSystemCapabilities().isEmpty()); // no valid bits declared
    EXPECT_FALSE(empty->hasArbitrationUUID());
    // Status 0 gives an invalid value, which callers can tell apart from the false that status 1
    // gives.
    EXPECT_FALSE(QRVActiveFileSystem::valueForFileSystemCapabilityStatus(0).isValid());
    EXPECT_EQ(QRVActiveFileSystem::valueForFileSystemCapabilityStatus(1), QVariant(false));
}

TEST(QRVActiveFileSystem, InvalidRecordsAreSkippedWithANotice)
{
    // Must exist before the calls below, so that it can catch their messages.
    CapturingLogSink sink;
    EXPECT_FALSE(QRVActiveFileSystem::initWithBSDStatistics(nullptr));
    QRVFileSystemStatistics stats = statistics();
    stats.f_mntonname.clear();
    EXPECT_FALSE(QRVActiveFileSystem::initWithBSDStatistics(&stats));
    // Two calls failed but one notice is expected: the null pointer leaves none at this level, and
    // the record without a mount point is named by both words of its ID.
    EXPECT_EQ(sink.messages(LogLevel::Default),
              QStringList{QStringLiteral("[Notice] Received invalid file system description with ID 0x1000013-0xfffffffe.")});
}

TEST(QRVActiveFileSystem, TheRootsOwnFileSystemPlaysTheRootVolume)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/System/Volumes/Data/Users")));
    // The path is meant inside the temporary root, where the folder was just made, and not on the
    // host.
    const auto fileSystem = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/System/Volumes/Data/Users"));
    ASSERT_TRUE(fileSystem);
    EXPECT_EQ(fileSystem->mountPointPath(), QStringLiteral("/"));
    EXPECT_TRUE(fileSystem->mountFlags() & QRVActiveFileSystem::RootFileSystem);
    EXPECT_TRUE(QRVActiveFileSystem::isPath(QStringLiteral("/System"), QStringLiteral("/")));
    EXPECT_FALSE(QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/does/not/exist")));
    EXPECT_FALSE(QRVActiveFileSystem::fileSystemAtPath(QString()));

    // Listing the root gives its own file system as "/" and nothing from outside it.
    const QList<QRVActiveFileSystem> all = QRVActiveFileSystem::mountedFileSystemsEnforcingUpdate(false);
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.first().mountPointPath(), QStringLiteral("/"));
    for (const QRVActiveFileSystem &each : all)
        EXPECT_NE(each.mountPointPath(), QStringLiteral("/proc"));
}

TEST(QRVActiveFileSystem, OnTheRealRootProcIsNoLocalStorage)
{
    SystemLayout::setRoot(QStringLiteral("/"));
    const auto proc = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/proc/self"));
    const auto top = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/"));
    // Set back before the checks, because a failing ASSERT leaves the test at once and later tests
    // would then run on the real root.
    SystemLayout::setRoot(QString());
    ASSERT_TRUE(proc);
    ASSERT_TRUE(top);
    EXPECT_EQ(proc->fileSystemTypeName(), QStringLiteral("proc"));
    EXPECT_EQ(proc->mountPointPath(), QStringLiteral("/proc"));
    EXPECT_FALSE(proc->mountFlags() & QRVActiveFileSystem::Local);
    EXPECT_TRUE(top->mountFlags() & QRVActiveFileSystem::RootFileSystem);
    EXPECT_NE(proc->fileSystemID(), top->fileSystemID());
}

TEST(QRVActiveFileSystem, SimulatedMountsAreListedAndHoldTheirFolders)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/share/sub")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Network/Servers")));
    SimulatedMountTable::Mount nfs = simulatedMount(QStringLiteral("/Volumes/share"), QStringLiteral("server:/export"),
                                                    QStringLiteral("nfs"));
    // The only flag set, so the flags text is expected to be this one word.
    nfs.flags = QRVActiveFileSystem::NoSUID;
    nfs.blocks = 100;
    ASSERT_TRUE(SimulatedMountTable::write(
        {nfs, simulatedMount(QStringLiteral("/Network/Servers"), QStringLiteral("map -fstab"), QStringLiteral("autofs")),
         simulatedMount(QStringLiteral("/Network/Other"), QStringLiteral("map -hosts"), QStringLiteral("nfs"))}));

    // The simulated mounts stand last, in the order they were written, behind at least the root's
    // own file system. Hence the first of the three is at size - 3.
    const QList<QRVActiveFileSystem> all = QRVActiveFileSystem::mountedFileSystemsEnforcingUpdate(true);
    ASSERT_GE(all.size(), 4);
    EXPECT_EQ(all.at(all.size() - 3).mountPointPath(), QStringLiteral("/Volumes/share"));
    EXPECT_EQ(all.at(all.size() - 3).mountSourcePath(), QStringLiteral("server:/export"));

    // Both the root and the share lie above this folder; the deeper mount point has to win.
    const auto held = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/Volumes/share/sub"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->mountPointPath(), QStringLiteral("/Volumes/share"));
    EXPECT_EQ(held->mountFlagsDescription(), QStringLiteral("nosuid"));
    // The folder lies under /Volumes, but the mount at /Volumes/share holds it, so a matching path
    // prefix is not enough.
    EXPECT_FALSE(QRVActiveFileSystem::isPath(QStringLiteral("/Volumes/share/sub"), QStringLiteral("/Volumes")));
    // A map keeps one entry for each key, so equal sizes prove that no two file systems share an
    // ID.
    EXPECT_EQ(QRVActiveFileSystem::mountedFileSystemsByID().size(), all.size());

    // The bare map name is matched with the source "map -fstab". An unknown or empty name gives an
    // empty path.
    EXPECT_EQ(QRVActiveFileSystem::mountPathForAutoFSMapWithName(QStringLiteral("fstab")), QStringLiteral("/Network/Servers"));
    EXPECT_EQ(QRVActiveFileSystem::mountPathForAutoFSMapWithName(QStringLiteral("hosts")), QString()); // not autofs
    EXPECT_EQ(QRVActiveFileSystem::mountPathForAutoFSMapWithName(QStringLiteral("static")), QString());
    EXPECT_EQ(QRVActiveFileSystem::mountPathForAutoFSMapWithName(QString()), QString());
}
