#include "platform/DirectoryListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A folder of 300 folders, a file and a link, read in parts too small for all of it: every entry
// is found once read, with its type and inode, and only a complete listing says that a name is
// no entry.
TEST(DirectoryListing, ReadsAFolderInPartsWithEachEntrysTypeAndInode)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (int index = 0; index < 300; ++index)
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("share%1").arg(index)));
    QFile file(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("share0")), folder.filePath(QStringLiteral("link"))));

    DirectoryListing listing(folder.path());
    ASSERT_TRUE(listing.isOpen());
    struct stat own {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.path()).constData(), &own), 0);
    EXPECT_EQ(listing.status().st_ino, own.st_ino);
    EXPECT_EQ(listing.find("share0"), nullptr);
    int parts = 0;
    while (listing.readMore(1024))
        ++parts;
    EXPECT_GT(parts, 2);
    ASSERT_TRUE(listing.isComplete());
    EXPECT_FALSE(listing.readMore(1024));
    EXPECT_EQ(listing.count(), 302);
    EXPECT_EQ(listing.find("."), nullptr);
    EXPECT_EQ(listing.find(".."), nullptr);
    EXPECT_EQ(listing.find("share300"), nullptr);
    EXPECT_EQ(listing.find("share"), nullptr);
    for (const char *name : {"share0", "share299", "file", "link"}) {
        SCOPED_TRACE(name);
        const DirectoryListing::Entry *entry = listing.find(name);
        ASSERT_NE(entry, nullptr);
        struct stat status {};
        ASSERT_EQ(::fstatat(listing.descriptor(), name, &status, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(entry->inode, status.st_ino);
        // The file system may leave the type open; where it gives one, it is the entry's.
        if (entry->type != DT_UNKNOWN) {
            EXPECT_EQ(DTTOIF(entry->type), status.st_mode & S_IFMT);
        }
    }
    // Let go of, the folder is no longer open, and what was read stays.
    listing.close();
    EXPECT_FALSE(listing.isOpen());
    EXPECT_EQ(listing.descriptor(), -1);
    EXPECT_NE(listing.find("share299"), nullptr);
    EXPECT_EQ(listing.count(), 302);
}

TEST(DirectoryListing, OpensNoLinkNoFileAndNothingMissing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("real")));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("real")), folder.filePath(QStringLiteral("link"))));
    QFile file(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const char *name : {"link", "file", "missing"}) {
        SCOPED_TRACE(name);
        DirectoryListing listing(folder.filePath(QString::fromUtf8(name)));
        EXPECT_FALSE(listing.isOpen());
        EXPECT_FALSE(listing.readMore(4096));
        EXPECT_FALSE(listing.isComplete());
        EXPECT_EQ(listing.find("x"), nullptr);
    }
    DirectoryListing empty(folder.filePath(QStringLiteral("real")));
    ASSERT_TRUE(empty.isOpen());
    while (empty.readMore(4096)) {
    }
    EXPECT_TRUE(empty.isComplete());
    EXPECT_EQ(empty.count(), 0);
}

} // namespace
