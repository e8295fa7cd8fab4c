/*
 * Checks the reader of the kernel's mount table, first on a fixed text and then on the running
 * system. The fixed text covers escapes, optional fields, lines to be skipped and the choice of
 * the mount that holds a path. The last test mounts and unmounts a tmpfs in a private mount
 * namespace and looks at the table between the steps; it needs root.
 */
#include "foundation/QRVKernelMountTable.h"

#include <QFile>
#include <QTemporaryDir>

#include "support/PrivateMountNamespace.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The number of optional fields before the lone "-" varies: none for /proc, one for "/", two for
// /mnt/bound, so the fields behind it cannot be found by a fixed position. Blanks and backslashes
// inside a field are written in octal, as \040 and \134.
const QByteArray Fixture =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
    "40 28 254:0 /srv/data /mnt/bound rw,relatime shared:1 master:3 - ext4 /dev/vda rw\n"
    "41 28 0:50 / /mnt/with\\040blank ro,nosuid - tmpfs my\\134tmp rw,size=4k\n"
    "42 28 0:51 / /mnt/a rw - tmpfs tmpfs rw\n"
    "43 42 0:52 / /mnt/a rw - tmpfs second rw\n"
    "this line is not a mount\n"
    "44 28 x:1 / /bad rw - tmpfs tmpfs rw\n"
    "45 28 0:53 / /mnt/ab rw - tmpfs tmpfs\n"
    "\n";

} // namespace

TEST(QRVKernelMountTable, ParsesFieldsEscapesAndOptionalFields)
{
    const QList<QRVKernelMountTable::Entry> entries = QRVKernelMountTable::parse(Fixture);
    // The checks below index the list, so a wrong count must end the test here.
    ASSERT_EQ(entries.size(), 6); // the prose line, the bad device number and the short line are skipped
    EXPECT_EQ(entries[1].mountPoint, QStringLiteral("/"));
    EXPECT_EQ(entries[1].type, QStringLiteral("ext4"));
    EXPECT_EQ(entries[1].source, QStringLiteral("/dev/vda"));
    EXPECT_EQ(entries[1].major, 254u);
    EXPECT_EQ(entries[2].root, QStringLiteral("/srv/data")); // a bind mount of a folder
    EXPECT_EQ(entries[2].superOptions, QStringLiteral("rw"));
    EXPECT_EQ(entries[3].mountPoint, QStringLiteral("/mnt/with blank"));
    EXPECT_EQ(entries[3].source, QStringLiteral("my\\tmp"));
    EXPECT_TRUE(entries[3].hasMountOption(QStringLiteral("nosuid")));
    // Options are compared as whole words; a search for a substring would find "nosu" inside
    // "nosuid".
    EXPECT_FALSE(entries[3].hasMountOption(QStringLiteral("nosu")));
}

TEST(QRVKernelMountTable, FindsTheLongestMountPointOnComponentBoundaries)
{
    const QList<QRVKernelMountTable::Entry> entries = QRVKernelMountTable::parse(Fixture);
    const struct
    {
        const char *path;
        const char *mountPoint;
        const char *source;
    } cases[] = {
        {"/etc/exports", "/", "/dev/vda"},
        {"/mnt/bound/x", "/mnt/bound", "/dev/vda"},
        {"/mnt/with blank", "/mnt/with blank", "my\\tmp"},
        {"/mnt/abc", "/", "/dev/vda"},       // "/mnt/ab" is no prefix of "/mnt/abc"
        {"/mnt/a/file", "/mnt/a", "second"}, // the later of two mounts on one point hides the first
        {"/proc/1", "/proc", "proc"},
    };
    // The path "/mnt/a/file" matches "/", and "/mnt/a" twice: the longest mount point wins, and
    // between equal ones the later line, whose source is "second".
    for (const auto &c : cases) {
        const QRVKernelMountTable::Entry *entry = QRVKernelMountTable::entryForPath(entries, QString::fromUtf8(c.path));
        ASSERT_NE(entry, nullptr) << c.path;
        EXPECT_EQ(entry->mountPoint, QString::fromUtf8(c.mountPoint)) << c.path;
        EXPECT_EQ(entry->source, QString::fromUtf8(c.source)) << c.path;
    }
    // Without any entries even "/" has no mount, so callers must be ready for a null pointer.
    EXPECT_EQ(QRVKernelMountTable::entryForPath({}, QStringLiteral("/")), nullptr);
}

TEST(QRVKernelMountTable, ReadsThisMachinesTable)
{
    const QList<QRVKernelMountTable::Entry> entries = QRVKernelMountTable::current();
    const QRVKernelMountTable::Entry *root = QRVKernelMountTable::entryForPath(entries, QStringLiteral("/"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->mountPoint, QStringLiteral("/"));
}

TEST(QRVKernelMountTable, SeesMountsAndUnmountsSinceItsLastLook)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    QTemporaryDir folder;
    const QByteArray target = QFile::encodeName(folder.path());
    // Asks for the current table anew on each call, so a table kept from an earlier look would
    // show up as a missed change.
    const auto mounted = [&] {
        for (const QRVKernelMountTable::Entry &entry : QRVKernelMountTable::current()) {
            if (entry.mountPoint == folder.path())
                return true;
        }
        return false;
    };
    const std::optional<int> failure = exitCodeInPrivateMountNamespace([&] {
        // The result is a sum of bits, so one number can report several faults: 5 would mean that
        // the mount was seen before it was made and again after it was removed.
        int failure = mounted() ? 1 : 0;
        if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=1m") != 0)
            return MountingRefused;
        failure |= mounted() ? 0 : 2;
        ::umount(target.constData());
        failure |= mounted() ? 4 : 0;
        return failure;
    });
    // An empty result means that the steps gave no verdict, so it must be tested before the value
    // is read below.
    if (!failure)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(*failure, 0) << "1: seen before mounting, 2: missed the mount, 4: missed the unmount";
}
