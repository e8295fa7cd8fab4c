#include "platform/PathUtilities.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <QDir>

TEST(PathUtilities, StandardizedPaths)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/var/db")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/private/var/db")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/private/only")));
    struct Case
    {
        QString path;
        QString standardized;
    };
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
