#include "foundation/QRVFileSystemLookupPass.h"

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVKernelMountTable.h"
#include "platform/PathUtilities.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"
#include "support/PrivateMountNamespace.h"
#include "support/TemporarySystemRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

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

// How many other folders lie beside the locations, how many of them a pass looks up first and
// how many lookups it was told to expect: alone, each location is looked at by itself; among many
// looked up, the pass reads the folder whole; among very many, it has read only a part of it when
// the location comes, a larger part where it expects many more lookups.
struct Neighbourhood
{
    const char *name;
    int siblings;
    int siblingsLookedUp;
    int lookupsExpected = 0;
};

constexpr Neighbourhood Alone{"Alone", 0, 0};
constexpr Neighbourhood AmongManyRead{"AmongManyRead", 40, 40};
constexpr Neighbourhood AmongMoreThanRead{"AmongMoreThanRead", 1000, 9};
constexpr Neighbourhood AmongMoreReadAhead{"AmongMoreReadAhead", 1000, 9, 1000};

using ResolutionRow = std::tuple<ResolutionCase, Neighbourhood>;

void PrintTo(const ResolutionCase &row, std::ostream *out)
{
    *out << row.name << " (" << row.systemPath << ')';
}

void PrintTo(const Neighbourhood &row, std::ostream *out)
{
    *out << row.name;
}

// What a pass's status holds of a file: where it lies and what kind it is.
void expectSameFile(const struct stat &status, const struct stat &expected)
{
    EXPECT_EQ(status.st_dev, expected.st_dev);
    EXPECT_EQ(status.st_ino, expected.st_ino);
    EXPECT_EQ(status.st_mode & S_IFMT, expected.st_mode & S_IFMT);
}

QString siblingPath(int index)
{
    return QStringLiteral("/srv/sibling%1").arg(index);
}

// Locations of every kind side by side in one folder, which a pass learns is plain by the
// first of them, so that the rest take its shortcut of looking at the last component alone.
class LookupPassResolution : public ::testing::TestWithParam<ResolutionRow>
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
        for (int index = 0; index < std::get<Neighbourhood>(GetParam()).siblings; ++index)
            ASSERT_TRUE(QDir().mkdir(root.path(siblingPath(index))));
    }

    TemporarySystemRoot root;
};

TEST_P(LookupPassResolution, InAPlainFolderEachLocationResolvesAsOutsideAPass)
{
    const auto &[row, neighbourhood] = GetParam();
    const QString location = root.path(QString::fromUtf8(row.systemPath));
    struct stat expectedStatus {};
    const QString expected = PathUtilities::canonicalPath(location, &expectedStatus);

    const QRVFileSystemLookupPass pass;
    QRVFileSystemLookupPass::expectLocations(neighbourhood.lookupsExpected);
    ASSERT_EQ(QRVFileSystemLookupPass::canonicalLocation(root.path(QStringLiteral("/srv/first"))),
              root.path(QStringLiteral("/srv/first")));
    for (int index = 0; index < neighbourhood.siblingsLookedUp; ++index) {
        struct stat status {};
        const QString sibling = root.path(siblingPath(index));
        ASSERT_EQ(QRVFileSystemLookupPass::canonicalLocation(sibling, &status), sibling);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
    }
    struct stat status {};
    EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(location, &status), expected);
    if (!expected.isEmpty())
        expectSameFile(status, expectedStatus);
    // Asked again, the pass gives the same answer.
    EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(location), expected);
}

// The same kinds asked for by their system paths, as the checks of a share ask: each answer, and
// whether it is the path's own location, is what it is outside a pass, asked once or again, also
// where the pass looked at the location written as it stands before or after (which is not
// cleaned first: a ".." after a link leads elsewhere than in the system path).
TEST_P(LookupPassResolution, ByItsSystemPathEachResolvesAsOutsideAPass)
{
    const auto &[row, neighbourhood] = GetParam();
    const QString systemPath = QString::fromUtf8(row.systemPath);
    const QString asWritten = SystemLayout::root() + systemPath;
    struct stat expectedStatus {};
    const QString expected = PathUtilities::canonicalPath(SystemLayout::path(systemPath), &expectedStatus);
    const bool expectedOwn = !expected.isEmpty() && SystemLayout::isSystemPathOfLocation(systemPath, expected);
    const QString expectedAsWritten = PathUtilities::canonicalPath(asWritten);
    bool isOwn = !expectedOwn;
    EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocationOfSystemPath(systemPath, nullptr, &isOwn), expected);
    EXPECT_EQ(isOwn, expectedOwn);

    for (const bool asWrittenFirst : {false, true}) {
        SCOPED_TRACE(asWrittenFirst ? "written location first" : "system path first");
        const QRVFileSystemLookupPass pass;
        QRVFileSystemLookupPass::expectLocations(neighbourhood.lookupsExpected);
        ASSERT_EQ(QRVFileSystemLookupPass::canonicalLocation(root.path(QStringLiteral("/srv/first"))),
                  root.path(QStringLiteral("/srv/first")));
        for (int index = 0; index < neighbourhood.siblingsLookedUp; ++index)
            ASSERT_EQ(QRVFileSystemLookupPass::canonicalLocationOfSystemPath(siblingPath(index)),
                      root.path(siblingPath(index)));
        if (asWrittenFirst)
            EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(asWritten), expectedAsWritten);
        for (int time = 1; time <= 2; ++time) {
            struct stat status {};
            isOwn = !expectedOwn;
            EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocationOfSystemPath(systemPath, &status, &isOwn), expected)
                << "asked " << time << " times";
            EXPECT_EQ(isOwn, expectedOwn) << "asked " << time << " times";
            if (!expected.isEmpty())
                expectSameFile(status, expectedStatus);
        }
        if (!asWrittenFirst)
            EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(asWritten), expectedAsWritten);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LookupPassResolution,
                         ::testing::Combine(::testing::Values(ResolutionCase{"Folder", "/srv/folder"},
                                                              ResolutionCase{"FolderBelowAPlainOne", "/srv/folder/sub"},
                                                              ResolutionCase{"File", "/srv/file"},
                                                              ResolutionCase{"BelowAFile", "/srv/file/sub"},
                                                              ResolutionCase{"Missing", "/srv/missing"},
                                                              ResolutionCase{"Link", "/srv/link"},
                                                              ResolutionCase{"RelativeLink", "/srv/relative/target"},
                                                              ResolutionCase{"DanglingLink", "/srv/dangling"},
                                                              ResolutionCase{"LinkOutOfTheRoot", "/srv/out"},
                                                              ResolutionCase{"DotDot", "/srv/folder/../first"},
                                                              ResolutionCase{"DotDotAfterALink", "/srv/link/../first"},
                                                              ResolutionCase{"TrailingSlash", "/srv/folder/"},
                                                              ResolutionCase{"DoubleSlash", "/srv//folder"},
                                                              ResolutionCase{"TheRoot", "/"},
                                                              ResolutionCase{"Relative", "srv/folder"}),
                                            ::testing::Values(Alone, AmongManyRead, AmongMoreThanRead, AmongMoreReadAhead)),
                         [](const ::testing::TestParamInfo<ResolutionRow> &info) {
                             return std::string(std::get<ResolutionCase>(info.param).name)
                                 + std::get<Neighbourhood>(info.param).name;
                         });

// What lies in a share among many: the pass has read their folder and looks at each of these from
// it by the share's name and its own. Every kind resolves and stats as outside a pass.
class LookupPassBelowAListedFolder : public ::testing::TestWithParam<ResolutionCase>
{
protected:
    void SetUp() override
    {
        for (int index = 0; index < 40; ++index)
            ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/Data/share%1").arg(index)));
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/Data/share7/sub")));
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/elsewhere/target")));
        ASSERT_TRUE(root.writeFile(QStringLiteral("/Volumes/Data/share7/file"), "text"));
        ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/elsewhere/target")),
                                root.path(QStringLiteral("/Volumes/Data/share7/link"))));
        ASSERT_TRUE(QFile::link(QStringLiteral("../../../elsewhere"), root.path(QStringLiteral("/Volumes/Data/share7/relative"))));
        ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/none")), root.path(QStringLiteral("/Volumes/Data/share7/dangling"))));
    }

    TemporarySystemRoot root;
};

TEST_P(LookupPassBelowAListedFolder, EachLocationResolvesAsOutsideAPass)
{
    const QString location = root.path(QString::fromUtf8(GetParam().systemPath));
    struct stat expectedStatus {};
    const QString expected = PathUtilities::canonicalPath(location, &expectedStatus);

    const QRVFileSystemLookupPass pass;
    for (int index = 0; index < 40; ++index) {
        const QString share = root.path(QStringLiteral("/Volumes/Data/share%1").arg(index));
        ASSERT_EQ(QRVFileSystemLookupPass::canonicalLocation(share), share);
    }
    struct stat status {};
    EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(location, &status), expected);
    if (!expected.isEmpty())
        expectSameFile(status, expectedStatus);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LookupPassBelowAListedFolder,
                         ::testing::Values(ResolutionCase{"Folder", "/Volumes/Data/share7/sub"},
                                           ResolutionCase{"File", "/Volumes/Data/share7/file"},
                                           ResolutionCase{"BelowAFile", "/Volumes/Data/share7/file/sub"},
                                           ResolutionCase{"Missing", "/Volumes/Data/share7/missing"},
                                           ResolutionCase{"Link", "/Volumes/Data/share7/link"},
                                           ResolutionCase{"RelativeLink", "/Volumes/Data/share7/relative/target"},
                                           ResolutionCase{"DanglingLink", "/Volumes/Data/share7/dangling"},
                                           ResolutionCase{"DotDot", "/Volumes/Data/share7/sub/../file"},
                                           ResolutionCase{"TrailingSlash", "/Volumes/Data/share7/sub/"}),
                         [](const ::testing::TestParamInfo<ResolutionCase> &info) { return std::string(info.param.name); });

// The sub-folders of many shares, looked at from their shares' folder: one becomes a link and one
// goes between two passes, and the second pass sees both.
TEST(QRVFileSystemLookupPass, ASubFolderReplacedByALinkIsSeenByTheNextPass)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/target")));
    QStringList shares;
    QStringList subFolders;
    for (int index = 0; index < 30; ++index) {
        shares.append(root.path(QStringLiteral("/Volumes/Data/share%1").arg(index)));
        subFolders.append(shares.last() + QStringLiteral("/sub"));
        ASSERT_TRUE(QDir().mkpath(subFolders.last()));
    }
    const auto lookUpAll = [&] {
        QStringList found;
        for (const QString &share : std::as_const(shares))
            found.append(QRVFileSystemLookupPass::canonicalLocation(share));
        for (const QString &subFolder : std::as_const(subFolders))
            found.append(QRVFileSystemLookupPass::canonicalLocation(subFolder));
        return found;
    };
    {
        const QRVFileSystemLookupPass pass;
        EXPECT_EQ(lookUpAll(), shares + subFolders);
    }
    ASSERT_TRUE(QDir(subFolders[20]).removeRecursively());
    ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/target")), subFolders[20]));
    ASSERT_TRUE(QDir(subFolders[21]).removeRecursively());
    QStringList expected = shares + subFolders;
    expected[30 + 20] = root.path(QStringLiteral("/target"));
    expected[30 + 21] = QString();
    const QRVFileSystemLookupPass pass;
    EXPECT_EQ(lookUpAll(), expected);
    EXPECT_FALSE(QRVActiveFileSystem::isPath(QStringLiteral("/Volumes/Data/share21/sub"),
                                             QStringLiteral("/Volumes/Data/share21")));
    EXPECT_TRUE(QRVActiveFileSystem::isPath(QStringLiteral("/Volumes/Data/share22/sub"),
                                            QStringLiteral("/Volumes/Data/share22")));
}

// Many shares side by side, one of which becomes a link between two passes: the second pass,
// which reads their folder whole, sees the link and where it leads.
TEST(QRVFileSystemLookupPass, AFolderAmongManyReplacedByALinkIsSeenByTheNextPass)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/target")));
    QStringList shares;
    for (int index = 0; index < 30; ++index) {
        shares.append(root.path(QStringLiteral("/Volumes/Data/share%1").arg(index)));
        ASSERT_TRUE(QDir().mkpath(shares.last()));
    }
    const auto lookUpAll = [&] {
        QStringList found;
        for (const QString &share : shares)
            found.append(QRVFileSystemLookupPass::canonicalLocation(share));
        return found;
    };
    {
        const QRVFileSystemLookupPass pass;
        EXPECT_EQ(lookUpAll(), shares);
    }
    ASSERT_TRUE(QDir(shares[20]).removeRecursively());
    ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/target")), shares[20]));
    ASSERT_TRUE(QDir(shares[21]).removeRecursively());
    QStringList expected = shares;
    expected[20] = root.path(QStringLiteral("/target"));
    expected[21] = QString();
    {
        const QRVFileSystemLookupPass pass;
        EXPECT_EQ(lookUpAll(), expected);
        struct stat status {};
        struct stat target {};
        ASSERT_EQ(::stat(QFile::encodeName(root.path(QStringLiteral("/target"))).constData(), &target), 0);
        EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(shares[20], &status), expected[20]);
        EXPECT_EQ(status.st_ino, target.st_ino);
        EXPECT_FALSE(QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/Volumes/Data/share21")));
    }
}

// A name the pass's reading of its folder did not hold is looked at by itself before it is
// answered missing: the folder may have got it since it was read, and a folder that ignores case
// holds it under another spelling.
TEST(QRVFileSystemLookupPass, AFolderMadeAfterItsNeighboursWereReadIsFound)
{
    TemporarySystemRoot root;
    QStringList shares;
    for (int index = 0; index < 30; ++index) {
        shares.append(root.path(QStringLiteral("/Volumes/Data/share%1").arg(index)));
        ASSERT_TRUE(QDir().mkpath(shares.last()));
    }
    const QString later = root.path(QStringLiteral("/Volumes/Data/later"));
    const QRVFileSystemLookupPass pass;
    for (const QString &share : shares)
        ASSERT_EQ(QRVFileSystemLookupPass::canonicalLocation(share), share);
    EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(later), QString());
    ASSERT_TRUE(QDir().mkpath(later));
    const QString alsoLater = root.path(QStringLiteral("/Volumes/Data/also-later"));
    ASSERT_TRUE(QDir().mkpath(alsoLater));
    struct stat status {};
    EXPECT_EQ(QRVFileSystemLookupPass::canonicalLocation(alsoLater, &status), alsoLater);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
}

// A share among many that something is mounted on lies on the mounted file system, not on its
// folder's, and one that a neighbour is bound onto has that mount for its own. In a child with a mount namespace of its own, so that the machine's table never
// changes.
TEST(QRVFileSystemLookupPass, AMountPointAmongManySharesHasItsOwnFileSystem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TemporarySystemRoot root;
    QStringList shares;
    for (int index = 0; index < 30; ++index) {
        shares.append(QStringLiteral("/Volumes/Data/share%1").arg(index));
        ASSERT_TRUE(root.makeFolder(shares.last()));
    }
    const QByteArray mountPoint = QFile::encodeName(root.path(shares[17]));
    // Another share has one of its neighbours bound onto it: the same device, mounted twice.
    const QByteArray boundPoint = QFile::encodeName(root.path(shares[9]));
    const QByteArray boundSource = QFile::encodeName(root.path(shares[3]));
    const auto mountPointOf = [&](const QString &share) {
        return share == shares[17] || share == shares[9] ? share : QStringLiteral("/");
    };
    const std::optional<int> failure = exitCodeInPrivateMountNamespace([&] {
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0
            || ::mount(boundSource.constData(), boundPoint.constData(), nullptr, MS_BIND, nullptr) != 0)
            return MountingRefused;
        struct stat mounted {};
        if (::stat(mountPoint.constData(), &mounted) != 0)
            return 32;
        int failure = 0;
        const QRVFileSystemLookupPass pass;
        for (const QString &share : shares) {
            struct stat status {};
            if (QRVFileSystemLookupPass::canonicalLocation(root.path(share), &status) != root.path(share))
                failure |= 1;
            else if (share == shares[17] && status.st_dev != mounted.st_dev)
                failure |= 2;
            const auto fileSystem = QRVActiveFileSystem::fileSystemAtPath(share);
            if (!fileSystem)
                failure |= 4;
            else if (fileSystem->mountPointPath() != mountPointOf(share))
                failure |= 8;
        }
        if (QRVActiveFileSystem::isPath(shares[17], QStringLiteral("/Volumes/Data"))
            || !QRVActiveFileSystem::isPath(shares[16], QStringLiteral("/Volumes/Data")))
            failure |= 16;
        return failure;
    });
    if (!failure)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(*failure, 0) << "1: a share did not resolve to itself, 2: the mount point had its folder's "
                                         "device, 4: a share had no file system, 8: a share had another's file system, "
                                         "16: the mount point was taken for its folder's file system, 32: the mount point could not be stated";
}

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

// The checks of a share ask about its folder by the same text one after another, and the pass
// answers a text it was just asked for without looking it up again. A text asked for again is
// answered for what it says now: a copy changed in place, and text over a buffer of the caller's
// (raw data) that now says something else, of the same length and at the same place.
TEST(QRVFileSystemLookupPass, ATextAskedForAgainIsAnsweredForWhatItSaysNow)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/dir1")));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/srv/fil1"), "text"));
    ASSERT_TRUE(QFile::link(root.path(QStringLiteral("/srv/dir1")), root.path(QStringLiteral("/srv/lnk1"))));
    const QRVFileSystemLookupPass pass;
    const auto expectAnswer = [&](const QString &systemPath, const char *leadsTo, bool own, mode_t type) {
        SCOPED_TRACE(systemPath.toStdString());
        struct stat status {};
        bool isOwn = !own;
        const QString answer = QRVFileSystemLookupPass::canonicalLocationOfSystemPath(systemPath, &status, &isOwn);
        if (!leadsTo) {
            EXPECT_TRUE(answer.isEmpty());
            return;
        }
        EXPECT_EQ(answer, root.path(QString::fromUtf8(leadsTo)));
        EXPECT_EQ(isOwn, own);
        EXPECT_EQ(status.st_mode & S_IFMT, type);
    };

    char16_t units[] = u"/srv/dir1";
    const QString raw = QString::fromRawData(reinterpret_cast<const QChar *>(units), 9);
    expectAnswer(raw, "/srv/dir1", true, S_IFDIR);
    expectAnswer(raw, "/srv/dir1", true, S_IFDIR);
    std::copy_n(u"/srv/fil1", 9, units);
    expectAnswer(raw, "/srv/fil1", true, S_IFREG);
    std::copy_n(u"/srv/mis1", 9, units);
    expectAnswer(raw, nullptr, false, 0);
    std::copy_n(u"/srv/lnk1", 9, units);
    expectAnswer(raw, "/srv/dir1", false, S_IFDIR);

    QString text = QStringLiteral("/srv/dir1");
    text.detach();
    expectAnswer(text, "/srv/dir1", true, S_IFDIR);
    text[5] = u'f';
    text[6] = u'i';
    text[7] = u'l';
    expectAnswer(text, "/srv/fil1", true, S_IFREG);
    // Two texts in turn, then a third between them.
    const QString folder = QStringLiteral("/srv/dir1");
    const QString link = QStringLiteral("/srv//lnk1");
    for (int time = 0; time < 3; ++time) {
        expectAnswer(folder, "/srv/dir1", true, S_IFDIR);
        expectAnswer(link, "/srv/dir1", false, S_IFDIR);
        expectAnswer(text, "/srv/fil1", true, S_IFREG);
    }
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

// Descriptors of this process open now.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// A pass reads the folders that hold many shares, but whatever the number of such folders, read
// whole or in part, it keeps only a few of them open: the application's other work goes on
// opening files while a long exports file is checked. Every location still resolves as outside a
// pass.
TEST(QRVFileSystemLookupPass, APassOverManyFoldersKeepsFewOfThemOpen)
{
    struct Case
    {
        const char *name;
        int folders;
        int entriesEach;
        int lookedUpEach;
    };
    const Case cases[] = {
        {"folders read whole", 60, 10, 10},
        {"folders read in part", 40, 200, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TemporarySystemRoot root;
        QStringList locations;
        for (int folder = 0; folder < c.folders; ++folder) {
            ASSERT_TRUE(QDir().mkpath(root.path(QStringLiteral("/srv/f%1").arg(folder))));
            for (int entry = 0; entry < c.entriesEach; ++entry) {
                const QString location = root.path(QStringLiteral("/srv/f%1/s%2").arg(folder).arg(entry));
                ASSERT_EQ(::mkdir(QFile::encodeName(location).constData(), 0755), 0);
                if (entry < c.lookedUpEach)
                    locations.append(location);
            }
        }
        // The kernel's mount table stays open for the process once read, whether a pass reads it
        // or not.
        QRVKernelMountTable::current(nullptr);
        const int before = openDescriptors();
        int most = before;
        {
            const QRVFileSystemLookupPass pass;
            for (const QString &location : std::as_const(locations)) {
                struct stat status {};
                ASSERT_EQ(QRVFileSystemLookupPass::canonicalLocation(location, &status), location);
                ASSERT_TRUE(S_ISDIR(status.st_mode));
                most = std::max(most, openDescriptors());
            }
        }
        EXPECT_LE(most - before, 20);
        EXPECT_EQ(openDescriptors(), before);
    }
}

} // namespace
