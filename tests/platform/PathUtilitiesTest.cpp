/*
 * Path strings are rewritten and compared with fixed answers, then real folders and links are made
 * on disk and resolved. Standardizing depends on what exists under the system root, so that test
 * makes its own root first. The resolution test takes QFileInfo as its measure, and later changes
 * the tree between calls to show that an answer follows the disk.
 */
#include "platform/PathUtilities.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

TEST(PathUtilities, StandardizedPaths)
{
    // The root has to stand before any path is standardized. "/var/db" exists in it both with and
    // without "/private"; "/private/only" has no "/only" beside it, so its prefix must stay.
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/var/db")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/private/var/db")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/private/only")));
    struct Case
    {
        QString path;
        QString standardized;
    };
    // An absolute path cannot climb above "/", so "/../../a" drops both "..", while the relative
    // "a/../../b" uses one up on "a" and keeps the other. A tilde means the home folder only at
    // the start.
    const Case cases[] = {
        {QStringLiteral("/Users/../Users"), QStringLiteral("/Users")},
        {QStringLiteral("//Users/./a//b/"), QStringLiteral("/Users/a/b")},
        {QStringLiteral("/.."), QStringLiteral("/")},
        {QStringLiteral("/../../a"), QStringLiteral("/a")},
        {QStringLiteral("a/../../b"), QStringLiteral("../b")},
        {QStringLiteral("~"), QDir::homePath()},
        {QStringLiteral("~/x/"), QDir::homePath() + QStringLiteral("/x")},
        {QStringLiteral("/a/~"), QStringLiteral("/a/~")},
        // "/private" goes only when the shorter path leads somewhere under the system root.
        {QStringLiteral("/private/var/db"), QStringLiteral("/var/db")},
        {QStringLiteral("/private/only"), QStringLiteral("/private/only")},
        {QStringLiteral("/private"), QStringLiteral("/private")},
        {QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(PathUtilities::stringByStandardizingPath(c.path), c.standardized);
    }
}

// The parts are joined by a single slash, whichever of them brings one, and an empty base leaves
// the component relative.
TEST(PathUtilities, AppendedComponents)
{
    EXPECT_EQ(
        PathUtilities::stringByAppendingPathComponent(QStringLiteral("/System/Volumes/Data"), QStringLiteral("/Users")),
        QStringLiteral("/System/Volumes/Data/Users"));
    EXPECT_EQ(PathUtilities::stringByAppendingPathComponent(QStringLiteral("/a/"), QStringLiteral("b/")),
        QStringLiteral("/a/b"));
    EXPECT_EQ(
        PathUtilities::stringByAppendingPathComponent(QStringLiteral("/"), QStringLiteral("b")), QStringLiteral("/b"));
    EXPECT_EQ(PathUtilities::stringByAppendingPathComponent(QString(), QStringLiteral("b")), QStringLiteral("b"));
}

// The resolution of a plainly written path is taken from the kernel's word that no link lies on
// the way; it must still agree with a full resolution for every other path, and follow a folder
// replaced by a link at once.
TEST(PathUtilities, CanonicalPathsFollowLinksAsTheyAreNow)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The temporary folder may itself lie behind a link. Resolving it first lets base +
    // "/real/sub" stand as a fully resolved answer below.
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/real/sub")));
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/other/sub")));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/real"), base + QStringLiteral("/link")));
    QFile file(base + QStringLiteral("/real/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString paths[] = {
        base + QStringLiteral("/real/sub"),
        base + QStringLiteral("/link/sub"),
        base + QStringLiteral("/link"),
        base + QStringLiteral("/real/./sub"),
        base + QStringLiteral("/real/../other/sub/"),
        base + QStringLiteral("//real/sub"),
        base + QStringLiteral("/real/missing"),
        base + QStringLiteral("/link/missing"),
        base + QStringLiteral("/real/file/below"),
        base + QStringLiteral("/real/file"),
        QStringLiteral("/"),
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // QFileInfo answers an empty string for a path that does not exist, so this one comparison
        // covers the missing entries too.
        EXPECT_EQ(PathUtilities::canonicalPath(path), QFileInfo(path).canonicalFilePath());
    }
    EXPECT_EQ(PathUtilities::canonicalPath(base + QStringLiteral("/link/sub")), base + QStringLiteral("/real/sub"));
    EXPECT_EQ(PathUtilities::canonicalPath(base + QStringLiteral("/real/missing")), QString());
    EXPECT_EQ(PathUtilities::canonicalPath(QString()), QString());

    // The folder a share names becomes a link to another one, and then the link goes.
    const QString shared = base + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/sub")));
    // Resolved once while it is still a folder, so that a remembered answer would show up as wrong
    // below.
    EXPECT_EQ(PathUtilities::canonicalPath(shared + QStringLiteral("/sub")), shared + QStringLiteral("/sub"));
    // The folder must go first, as a link cannot be made over an existing name.
    ASSERT_TRUE(QDir(shared).removeRecursively());
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/other"), shared));
    EXPECT_EQ(PathUtilities::canonicalPath(shared + QStringLiteral("/sub")), base + QStringLiteral("/other/sub"));
    // This removes the link and not its target: "/other/sub" still exists, yet nothing leads there
    // through "/shared".
    ASSERT_TRUE(QFile::remove(shared));
    EXPECT_EQ(PathUtilities::canonicalPath(shared + QStringLiteral("/sub")), QString());
}
