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

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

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

// Whether a location is where a system path leads is answered as comparing systemPath's answer
// would, under a root and under the real root.
TEST(SystemLayout, SystemPathOfALocationIsAnsweredAsSystemPathAnswersIt)
{
    TemporarySystemRoot root;
    const QString base = root.location();
    const struct
    {
        QString path;
        QString location;
        bool underRoot;
    } cases[] = {
        {QStringLiteral("/etc/exports"), base + QStringLiteral("/etc/exports"), true},
        {QStringLiteral("/etc"), base + QStringLiteral("/etc/exports"), false},
        {QStringLiteral("/etc/exports"), base + QStringLiteral("/etc//exports"), true},
        {QStringLiteral("/etc/exports"), base + QStringLiteral("/etc/./exports/"), true},
        {QStringLiteral("/etc"), base + QStringLiteral("/etc/exports/.."), true},
        {QStringLiteral("/"), base, true},
        {QStringLiteral("/"), base + QStringLiteral("/"), true},
        // Outside the root the system path is empty.
        {QString(), base + QStringLiteral("-other/etc"), true},
        {QStringLiteral("/etc"), base + QStringLiteral("-other/etc"), false},
        {QStringLiteral("/etc"), QStringLiteral("/etc"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.path + QStringLiteral(" at ") + c.location).toStdString());
        EXPECT_EQ(SystemLayout::isSystemPathOfLocation(c.path, c.location), c.underRoot);
        EXPECT_EQ(SystemLayout::isSystemPathOfLocation(c.path, c.location), SystemLayout::systemPath(c.location) == c.path);
    }
    SystemLayout::setRoot(QStringLiteral("/"));
    EXPECT_TRUE(SystemLayout::isSystemPathOfLocation(QStringLiteral("/etc"), QStringLiteral("/etc")));
    EXPECT_TRUE(SystemLayout::isSystemPathOfLocation(QStringLiteral("/etc"), QStringLiteral("/etc/")));
    EXPECT_FALSE(SystemLayout::isSystemPathOfLocation(QStringLiteral("/etc"), QStringLiteral("/etc/exports")));
    SystemLayout::setRoot(QString());
}

// Whether a path needs no clean-up, for every text of up to seven units made of "/", ".", a
// letter, a unit that shares a byte with "/" and one with its high bit set, after each of the
// starts "", "/", "/a", "/ab" and "/abc": clean exactly where the path starts with "/" and,
// unless it is "/" alone, no part after a "/" is empty, "." or "..". Every lookup by system path
// takes a clean path's location as the root and the path.
TEST(SystemLayout, ACleanAbsolutePathIsOneWithNoEmptyDotOrDotDotPart)
{
    const char16_t alphabet[] = {u'/', u'.', u'a', char16_t(0x2F2F), char16_t(0xFFFF)};
    const auto isCleanByItsParts = [](const QString &path) {
        if (!path.startsWith(u'/'))
            return false;
        if (path.size() == 1)
            return true;
        const QStringList parts = path.sliced(1).split(u'/');
        return std::none_of(parts.cbegin(), parts.cend(), [](const QString &part) {
            return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
        });
    };
    qsizetype checked = 0;
    qsizetype clean = 0;
    for (const QString &start : {QString(), QStringLiteral("/"), QStringLiteral("/a"), QStringLiteral("/ab"),
                                 QStringLiteral("/abc")}) {
        for (int size = 0; size <= 7; ++size) {
            std::vector<int> digits(size_t(size), 0);
            for (;;) {
                QString path = start;
                for (int index = 0; index < size; ++index)
                    path.append(QChar(alphabet[digits[size_t(index)]]));
                const bool expected = isCleanByItsParts(path);
                ASSERT_EQ(SystemLayout::isCleanAbsolutePath(path), expected) << path.toStdString();
                ++checked;
                clean += expected;
                int place = 0;
                while (place < size && ++digits[size_t(place)] == int(std::size(alphabet)))
                    digits[size_t(place++)] = 0;
                if (place == size)
                    break;
            }
        }
    }
    EXPECT_GT(checked, 300000);
    EXPECT_GT(clean, 10000);
    // A long path with one of its parts empty, "." or "..", after starts of every length.
    const QStringList parts = {QStringLiteral("Volumes"), QStringLiteral("Data"), QStringLiteral("My Share"),
                               QStringLiteral("folder"), QStringLiteral("sub")};
    for (const QString &start : {QString(), QStringLiteral("/a"), QStringLiteral("/ab"), QStringLiteral("/abc")}) {
        EXPECT_TRUE(SystemLayout::isCleanAbsolutePath(start + u'/' + parts.join(u'/')));
        for (qsizetype index = 0; index < parts.size(); ++index) {
            for (const QString &part : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
                QStringList changed = parts;
                changed[index] = part;
                const QString path = start + u'/' + changed.join(u'/');
                EXPECT_FALSE(SystemLayout::isCleanAbsolutePath(path)) << path.toStdString();
            }
        }
    }
}

namespace {

// Two existing folders to set as roots, by their names with links resolved.
struct TwoRoots
{
    QTemporaryDir first;
    QTemporaryDir second;
    QString firstRoot = QFileInfo(first.path()).canonicalFilePath();
    QString secondRoot = QFileInfo(second.path()).canonicalFilePath();
};

} // namespace

// A thread that has asked for the root hears of every later setting of it.
TEST(SystemLayout, AThreadSeesTheRootSetAfterItAsked)
{
    const TwoRoots roots;
    ASSERT_TRUE(roots.first.isValid() && roots.second.isValid());
    const QString &firstRoot = roots.firstRoot;
    const QString &secondRoot = roots.secondRoot;
    SystemLayout::setRoot(firstRoot);

    std::promise<QString> before;
    std::promise<void> changed;
    std::promise<QString> after;
    // Whether the root is the copy the thread kept, before and after the change, and a text equal
    // to the new root that shares nothing with it.
    bool wasKept = false;
    bool isStillKept = true;
    bool isNewText = false;
    std::thread reader([&] {
        const QString kept = SystemLayout::root();
        wasKept = SystemLayout::isRoot(kept);
        before.set_value(kept);
        changed.get_future().wait();
        isStillKept = SystemLayout::isRoot(kept);
        isNewText = SystemLayout::isRoot(QString(secondRoot.constData(), secondRoot.size()));
        after.set_value(SystemLayout::root());
    });
    EXPECT_EQ(before.get_future().get(), firstRoot);
    SystemLayout::setRoot(secondRoot);
    changed.set_value();
    EXPECT_EQ(after.get_future().get(), secondRoot);
    reader.join();
    EXPECT_TRUE(wasKept);
    EXPECT_FALSE(isStillKept);
    EXPECT_TRUE(isNewText);
    EXPECT_EQ(SystemLayout::root(), secondRoot);
    EXPECT_FALSE(SystemLayout::isRoot(firstRoot));
    SystemLayout::setRoot(QString());
    // The environment's root, which no thread keeps.
    EXPECT_TRUE(SystemLayout::isRoot(SystemLayout::root()));
    EXPECT_FALSE(SystemLayout::isRoot(secondRoot));
}

// A kept copy of the root is told whether it still is the root; after the same root was set anew it
// is made to share the layout's new text, and a text of another root is left as it was.
TEST(SystemLayout, AKeptRootTakesTheTextOfTheSameRootSetAgain)
{
    const TwoRoots roots;
    ASSERT_TRUE(roots.first.isValid() && roots.second.isValid());
    const QString &firstRoot = roots.firstRoot;
    const QString &secondRoot = roots.secondRoot;
    SystemLayout::setRoot(firstRoot);
    QString kept = SystemLayout::root();
    EXPECT_TRUE(SystemLayout::isRootKeeping(kept));

    SystemLayout::setRoot(firstRoot);
    const QString setAgain = SystemLayout::root();
    EXPECT_NE(setAgain.constData(), kept.constData());
    EXPECT_TRUE(SystemLayout::isRootKeeping(kept));
    EXPECT_EQ(kept.constData(), setAgain.constData());
    EXPECT_EQ(kept, firstRoot);

    SystemLayout::setRoot(secondRoot);
    EXPECT_FALSE(SystemLayout::isRootKeeping(kept));
    EXPECT_EQ(kept, firstRoot);
    QString other = secondRoot;
    EXPECT_TRUE(SystemLayout::isRootKeeping(other));

    // The environment's root, which no thread keeps as set.
    SystemLayout::setRoot(QString());
    QString environment = SystemLayout::root();
    EXPECT_TRUE(SystemLayout::isRootKeeping(environment));
    EXPECT_FALSE(SystemLayout::isRootKeeping(kept));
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
