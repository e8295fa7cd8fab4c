#include "foundation/QRVFileSystemLookupPass.h"

#include "foundation/QRVActiveFileSystem.h"
#include "platform/PathUtilities.h"
#include "platform/SimulatedMountTable.h"
#include "support/TemporarySystemRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

SimulatedMountTable::Mount simulatedMount(const QString &mountPoint)
{
    SimulatedMountTable::Mount mount;
    mount.mountPoint = mountPoint;
    mount.source = QStringLiteral("server:/export");
    mount.type = QStringLiteral("nfs");
    return mount;
}

struct ResolutionCase
{
    const char *name;
    const char *systemPath;
};

void PrintTo(const ResolutionCase &row, std::ostream *out)
{
    *out << row.name << " (" << row.systemPath << ')';
}

// Locations of every kind side by side in one folder, which a pass learns is plain by the
// first of them, so that the rest take its shortcut of looking at the last component alone.
class LookupPassResolution : public ::testing::TestWithParam<ResolutionCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/first")));
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/folder/sub")));
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/elsewhere/target")));
        ASSERT_TRUE(root.writeFile(QStringLiteral("/srv/file"), "text"));
        ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/elsewhere/target")), root.path(QStringLiteral("/srv/link"))));
        ASSERT_TRUE(QFile::link(QStringLiteral("../elsewhere"), root.path(QStringLiteral("/srv/relative"))));
        ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/srv/none")), root.path(QStringLiteral("/srv/dangling"))));
        ASSERT_TRUE(QFile::link(QStringLiteral("/"), root.path(QStringLiteral("/srv/out"))));
    }

    TemporarySystemRoot root;
};

TEST_P(LookupPassResolution, InAPlainFolderEachLocationResolvesAsOutsideAPass)
{
    const QString location = root.path(QString::fromUtf8(GetParam().systemPath));
    struct stat expectedStatus {};
    const QString expected = PathUtilities::canonicalPath(location, &expectedStatus);

    const QRVFileSystemLookupPass pass;
    ASSERT_EQ(QRVFileSystemLookupPass::canonicalLocation(root.path(QStringLiteral("/srv/first"))),
              root.path(QStringLiteral("/srv/first")));
    struct stat status {};
    EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(location, &status), expected);
    if (!expected.isEmpty()) {
        EXPECT_EQ(status.st_dev, expectedStatus.st_dev);
        EXPECT_EQ(status.st_ino, expectedStatus.st_ino);
        EXPECT_EQ(S_ISDIR(status.st_mode), S_ISDIR(expectedStatus.st_mode));
    }
    // Asked again, the pass gives the same answer.
    EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(location), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LookupPassResolution,
                         ::testing::Values(ResolutionCase{"Folder", "/srv/folder"},
                                           ResolutionCase{"FolderBelowAPlainOne", "/srv/folder/sub"},
                                           ResolutionCase{"File", "/srv/file"},
                                           ResolutionCase{"BelowAFile", "/srv/file/sub"},
                                           ResolutionCase{"Missing", "/srv/missing"},
                                           ResolutionCase{"Link", "/srv/link"},
                                           ResolutionCase{"RelativeLink", "/srv/relative/target"},
                                           ResolutionCase{"DanglingLink", "/srv/dangling"},
                                           ResolutionCase{"LinkOutOfTheRoot", "/srv/out"},
                                           ResolutionCase{"DotDot", "/srv/folder/../first"},
                                           ResolutionCase{"TrailingSlash", "/srv/folder/"}),
                         [](const ::testing::TestParamInfo<ResolutionCase> &info) { return std::string(info.param.name); });

TEST(QRVFileSystemLookupPass, WhatAPassKeptIsForgottenWhenItEnds)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/Data/share")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/Data/other")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/target")));
    const QString share = root.path(QStringLiteral("/Volumes/Data/share"));
    {
        const QRVFileSystemLookupPass pass;
        EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(share), share);
        const auto fileSystem = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/Volumes/Data/share"));
        ASSERT_TRUE(fileSystem);
        EXPECT_EQ(fileSystem->mountPointPath(), QStringLiteral("/"));

        // Within the pass, the folder it looked at is taken as it was then.
        ASSERT_TRUE(QDir(share).removeRecursively());
        ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/target")), share));
        ASSERT_TRUE(SimulatedMountTable::write({simulatedMount(QStringLiteral("/Volumes/Data/share"))}));
        EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(share), share);
        const auto kept = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/Volumes/Data/share"));
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->mountPointPath(), QStringLiteral("/"));
    }
    // The next pass sees the link and the mount, also where its folder is already known as
    // plain, and so does a lookup outside any pass.
    {
        const QRVFileSystemLookupPass pass;
        EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(root.path(QStringLiteral("/Volumes/Data/other"))),
                  root.path(QStringLiteral("/Volumes/Data/other")));
        EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(share), root.path(QStringLiteral("/target")));
        // The link leads out of the mount that now lies at its place.
        const auto fileSystem = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/Volumes/Data/share"));
        ASSERT_TRUE(fileSystem);
        EXPECT_EQ(fileSystem->mountPointPath(), QStringLiteral("/"));
    }
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/Data/mounted")));
    ASSERT_TRUE(SimulatedMountTable::write({simulatedMount(QStringLiteral("/Volumes/Data/mounted"))}));
    {
        const QRVFileSystemLookupPass pass;
        const auto mounted = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/Volumes/Data/mounted"));
        ASSERT_TRUE(mounted);
        EXPECT_EQ(mounted->mountPointPath(), QStringLiteral("/Volumes/Data/mounted"));
        EXPECT_FALSE(QRVActiveFileSystem::isPath(QStringLiteral("/Volumes/Data/mounted"), QStringLiteral("/Volumes/Data")));
    }
    EXPECT_EQ(QRVFileSystemLookupPass::current(), nullptr);
    EXPECT_EQ(PathUtilities::canonicalPath(share), root.path(QStringLiteral("/target")));
}

TEST(QRVFileSystemLookupPass, APassBegunInsideAnotherIsPartOfIt)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/b")));
    EXPECT_EQ(QRVFileSystemLookupPass::current(), nullptr);
    const QString a = root.path(QStringLiteral("/srv/a"));
    {
        const QRVFileSystemLookupPass outer;
        EXPECT_EQ(QRVFileSystemLookupPass::current(), &outer);
        {
            const QRVFileSystemLookupPass inner;
            EXPECT_EQ(QRVFileSystemLookupPass::current(), &outer);
            EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(a), a);
        }
        // What the inner part looked up stays for the rest of the outer pass.
        EXPECT_EQ(QRVFileSystemLookupPass::current(), &outer);
        ASSERT_TRUE(QDir(a).removeRecursively());
        ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/srv/b")), a));
        EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(a), a);
    }
    EXPECT_EQ(QRVFileSystemLookupPass::current(), nullptr);
    EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(a), root.path(QStringLiteral("/srv/b")));
}

TEST(QRVFileSystemLookupPass, APassForgetsWhatItKeptForAnotherRoot)
{
    TemporarySystemRoot first;
    ASSERT_TRUE(first.makeFolder(QStringLiteral("/Volumes/share")));
    const QRVFileSystemLookupPass pass;
    const auto before = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/Volumes/share"));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->mountPointPath(), QStringLiteral("/"));
    {
        TemporarySystemRoot second;
        ASSERT_TRUE(second.makeFolder(QStringLiteral("/Volumes/share")));
        ASSERT_TRUE(SimulatedMountTable::write({simulatedMount(QStringLiteral("/Volumes/share"))}));
        const auto mounted = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/Volumes/share"));
        ASSERT_TRUE(mounted);
        EXPECT_EQ(mounted->mountPointPath(), QStringLiteral("/Volumes/share"));
    }
}

} // namespace
