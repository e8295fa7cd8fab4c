/*
 * Checks that the simulated mount table survives being written and read back, that unusable
 * entries are dropped one by one, and that a reader never gets an outdated table after a write.
 * Each test works on the table file of its own temporary root, reached through the static read and
 * write, so the root has to be made first.
 */
#include "platform/SimulatedMountTable.h"
#include "platform/Error.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

TEST(SimulatedMountTable, RoundTripsAndKeepsKeysOfOtherReaders)
{
    TemporarySystemRoot root;
    EXPECT_TRUE(SimulatedMountTable::read().isEmpty()); // no file yet
    SimulatedMountTable::Mount mount;
    mount.mountPoint = QStringLiteral("/Volumes/share");
    mount.source = QStringLiteral("server:/export");
    mount.type = QStringLiteral("nfs");
    mount.flags = 0x18;
    mount.blocks = 12345;
    // A key the table has no field for must come back through otherProperties with its bytes
    // unchanged, or a rewrite would lose what other readers stored there.
    mount.otherProperties.insert(QStringLiteral("MountArguments"), QByteArray("\x01\x02", 2));
    ASSERT_TRUE(SimulatedMountTable::write({mount}));
    const QList<SimulatedMountTable::Mount> back = SimulatedMountTable::read();
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].mountPoint, mount.mountPoint);
    EXPECT_EQ(back[0].flags, 0x18u);
    EXPECT_EQ(back[0].blocks, 12345u);
    EXPECT_EQ(back[0].otherProperties.value(QStringLiteral("MountArguments")).toByteArray(), QByteArray("\x01\x02", 2));
}

TEST(SimulatedMountTable, SkipsEntriesWithoutTheirRequiredTexts)
{
    TemporarySystemRoot root;
    // Only the first entry has mount point, source and type. The second lacks its source and the
    // third is no dictionary; both are left out without losing the first.
    ASSERT_TRUE(root.writeFile(SimulatedMountTable::Path,
                               "<plist><array>"
                               "<dict><key>MountPoint</key><string>/a</string><key>Source</key><string>s:/a</string>"
                               "<key>Type</key><string>nfs</string><key>Flags</key><integer>-4</integer></dict>"
                               "<dict><key>MountPoint</key><string>/b</string><key>Type</key><string>nfs</string></dict>"
                               "<string>not a mount</string>"
                               "</array></plist>"));
    const QList<SimulatedMountTable::Mount> mounts = SimulatedMountTable::read();
    ASSERT_EQ(mounts.size(), 1);
    EXPECT_EQ(mounts[0].flags, 0u);        // a negative number is no flag word
    EXPECT_EQ(mounts[0].fileSystemID, 1u); // default: position + 1
    ASSERT_TRUE(root.writeFile(SimulatedMountTable::Path, "garbage"));
    Error error;
    // An empty list alone could also mean that there are no mounts; the error is what marks the
    // file as unreadable.
    EXPECT_TRUE(SimulatedMountTable::read(&error).isEmpty());
    EXPECT_FALSE(error.isNull());
}

// The table is kept between reads while its file stays the same; every write replaces the file,
// so a table of the same size written a moment later is read anew.
TEST(SimulatedMountTable, ReadsTheTableAgainAfterEveryWrite)
{
    TemporarySystemRoot root;
    SimulatedMountTable::Mount mount;
    mount.source = QStringLiteral("server:/export");
    mount.type = QStringLiteral("nfs");
    // The three names have the same length, so the file's size cannot give the change away. The
    // second read of each round must give the same table as the first.
    for (const char *point : {"/Volumes/shareA", "/Volumes/shareB", "/Volumes/shareC"}) {
        mount.mountPoint = QString::fromLatin1(point);
        ASSERT_TRUE(SimulatedMountTable::write({mount}));
        for (int read = 0; read < 2; ++read) {
            const QList<SimulatedMountTable::Mount> back = SimulatedMountTable::read();
            ASSERT_EQ(back.size(), 1);
            EXPECT_EQ(back[0].mountPoint, mount.mountPoint);
        }
    }
    // Writing no mounts must also displace the kept table, or shareC would still be listed.
    ASSERT_TRUE(SimulatedMountTable::write({}));
    EXPECT_TRUE(SimulatedMountTable::read().isEmpty());
}
