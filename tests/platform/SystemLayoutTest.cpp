#include "platform/Error.h"
#include "platform/SystemLayout.h"
#include "platform/SystemVersionFile.h"
#include "support/TemporarySystemRoot.h"

#include "support/EnvironmentVariableScope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(SystemLayout, MapsSystemPathsUnderTheRoot)
{
    TemporarySystemRoot root;
    const QString base = root.location();
    EXPECT_EQ(SystemLayout::root(), base);
    EXPECT_EQ(SystemLayout::path(QStringLiteral("/etc/exports")), base + QStringLiteral("/etc/exports"));
    EXPECT_EQ(SystemLayout::path(QStringLiteral("/")), base);
    // ".." never climbs above the root.
    EXPECT_EQ(SystemLayout::path(QStringLiteral("/../../etc/passwd")), base + QStringLiteral("/etc/passwd"));
    EXPECT_EQ(SystemLayout::path(QStringLiteral("relative/file")), QStringLiteral("relative/file"));
    // Paths that are already clean pass unchanged; every other form is cleaned first.
    const struct
    {
        const char *systemPath;
        const char *cleaned;
    } forms[] = {
        {"/etc/exports", "/etc/exports"}, {"/.hidden/..x/...", "/.hidden/..x/..."}, {"/etc/", "/etc"},
        {"/etc//exports", "/etc/exports"}, {"/etc/./exports", "/etc/exports"}, {"/etc/..", "/"},
        {"/etc/.", "/etc"},                {"//", "/"},
    };
    for (const auto &form : forms) {
        const QString cleaned = QString::fromLatin1(form.cleaned);
        EXPECT_EQ(SystemLayout::path(QString::fromLatin1(form.systemPath)), cleaned == QLatin1String("/") ? base : base + cleaned)
            << form.systemPath;
    }
    EXPECT_EQ(SystemLayout::systemPath(base + QStringLiteral("/etc/exports")), QStringLiteral("/etc/exports"));
    EXPECT_EQ(SystemLayout::systemPath(base + QStringLiteral("-other/etc")), QString());
}

TEST(SystemLayout, RealRootLeavesPathsAsTheyAre)
{
    SystemLayout::setRoot(QStringLiteral("/"));
    EXPECT_EQ(SystemLayout::path(QStringLiteral("/etc//exports")), QStringLiteral("/etc/exports"));
    SystemLayout::setRoot(QString());
}

// A root reached through a link is the folder the link leads to, as the kernel names it: the
// mount points and resolved paths it reports lie inside that name, never inside the link's.
TEST(SystemLayout, RootThroughALinkIsWhereTheLinkLeads)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString real = QFileInfo(folder.path()).canonicalFilePath() + QStringLiteral("/root");
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/etc")));
    const QString link = folder.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(real, link));

    for (const bool fromEnvironment : {false, true}) {
        SCOPED_TRACE(fromEnvironment ? "environment" : "set");
        EnvironmentVariableScope environment(SystemLayout::RootVariable,
            fromEnvironment ? std::optional<QByteArray>(QFile::encodeName(link)) : std::nullopt);
        if (!fromEnvironment)
            SystemLayout::setRoot(link + QStringLiteral("/./"));
        EXPECT_EQ(SystemLayout::root(), real);
        EXPECT_EQ(SystemLayout::path(QStringLiteral("/etc/exports")), real + QStringLiteral("/etc/exports"));
        EXPECT_EQ(SystemLayout::systemPath(real + QStringLiteral("/etc")), QStringLiteral("/etc"));
        SystemLayout::setRoot(QString());
    }

    // A root that does not exist yet is taken as written, and resolved once it exists.
    const QString later = folder.path() + QStringLiteral("/later");
    EnvironmentVariableScope environment(SystemLayout::RootVariable, QFile::encodeName(later));
    EXPECT_EQ(SystemLayout::root(), later);
    ASSERT_TRUE(QFile::link(real, later));
    EXPECT_EQ(SystemLayout::root(), real);
}

TEST(SystemVersionFile, ReadsTheProductVersionOfTheRoot)
{
    TemporarySystemRoot root(QStringLiteral("10.15.7"));
    Error error;
    EXPECT_EQ(SystemVersionFile::productVersion(&error), QStringLiteral("10.15.7"));
    EXPECT_TRUE(error.isNull());
}

TEST(SystemVersionFile, MissingOrMalformedFilesGiveErrors)
{
    struct Case
    {
        const char *name;
        QByteArray contents; // null: no file at all
        qint64 code;
    };
    const QByteArray xmlHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    const Case cases[] = {
        {"missing", QByteArray(), Error::FileReadNoSuchFileError},
        {"garbage", "not a property list", Error::FileReadCorruptFileError},
        {"truncated", xmlHead + "<dict><key>ProductVersion</key><str", Error::FileReadCorruptFileError},
        {"no key", xmlHead + "<dict/></plist>", Error::FileReadCorruptFileError},
        {"wrong type", xmlHead + "<dict><key>ProductVersion</key><integer>10</integer></dict></plist>",
         Error::FileReadCorruptFileError},
        {"not a version", xmlHead + "<dict><key>ProductVersion</key><string>ten</string></dict></plist>",
         Error::FileReadCorruptFileError},
        {"array", xmlHead + "<array/></plist>", Error::FileReadCorruptFileError},
    };
    for (const Case &c : cases) {
        TemporarySystemRoot root{QString()};
        if (!c.contents.isNull()) {
            ASSERT_TRUE(root.writeFile(SystemVersionFile::Path, c.contents));
        }
        Error error;
        EXPECT_EQ(SystemVersionFile::productVersion(&error), QString()) << c.name;
        EXPECT_EQ(error.domain(), Error::CocoaDomain) << c.name;
        EXPECT_EQ(error.code(), c.code) << c.name;
        // The error names the file as the system knows it, not where the test root put it.
        EXPECT_EQ(error.filePath(), SystemVersionFile::Path) << c.name;
    }
}
