/*
 * Checks how a mount request starts out, reads and writes its option words, validates itself and
 * turns into a property list and back. The tests that check the default mount point first put up a
 * TemporarySystemRoot with a chosen version, because that default depends on it. The flag tests
 * rely on a new request having nosuid and ro set and the other flags clear. The option and
 * validation tests run tables of cases and build a new request for each row, so that no state
 * passes from one row to the next.
 */
#include "model/QRVMountRequest.h"
#include "model/QRVTarnwickError.h"
#include "platform/Error.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

namespace {

// Blanks in a row give no empty words, and an empty text gives an empty list instead of one empty
// word, so the "" row of ReadsOptionWords really passes no words.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TEST(QRVMountRequest, NewRequestAndReset)
{
    // The mount point expected below is the default from 10.15 on, so the root with that version
    // has to exist before the request is made.
    TemporarySystemRoot root(QStringLiteral("10.15.7"));
    QRVMountRequest request;
    EXPECT_EQ(request.mountSpecifier(), QStringLiteral("server:/share"));
    EXPECT_EQ(request.mountPoint(), QStringLiteral("/System/Volumes/Data/Users/Shared/mnt"));
    EXPECT_EQ(request.optionList(), words("nosuid ro"));
    EXPECT_EQ(request.description(),
              QStringLiteral("QRVMountRequest: server:/share on /System/Volumes/Data/Users/Shared/mnt (nosuid, ro)\n"));

    request.resetAllOptions();
    EXPECT_EQ(request.optionList(), QStringList());
    EXPECT_EQ(request.mountSpecifier(), QStringLiteral("server:/share"));

    request.prepareEmptyObject();
    EXPECT_EQ(request.mountSpecifier(), QString());
    EXPECT_EQ(request.mountPoint(), QString());
    // An emptied request still puts a value of string type under the key, not an invalid QVariant.
    EXPECT_EQ(request.propertyList().value(QStringLiteral("MountSpecifier")).typeId(), QMetaType::QString);
}

TEST(QRVMountRequest, DefaultMountPointFollowsTheSystemVersion)
{
    const struct {
        const char *version;
        const char *mountPoint;
    } cases[] = {
        {"", "/mnt"}, // no system-version file
        {"10.14.6", "/mnt"},
        {"10.15", "/System/Volumes/Data/Users/Shared/mnt"},
        {"10.16", "/System/Volumes/Data/Users/Shared/mnt"},
    };
    for (const auto &entry : cases) {
        // Each root lives for one pass of the loop, so the path is asked for while that row's
        // version is in place. The rows put the boundary at 10.15: 10.14.6 still gives /mnt.
        TemporarySystemRoot root(QString::fromLatin1(entry.version));
        EXPECT_EQ(QRVMountRequest::defaultMountPointPath(), QString::fromLatin1(entry.mountPoint)) << entry.version;
    }
}

TEST(QRVMountRequest, WritesEveryFlagInTableOrder)
{
    QRVMountRequest request;
    // Picks the flags by the type of their current value, which leaves out text settings such as
    // the mount point. nobrowse and browse end up set together; the option list writes both, and
    // it is isValidGetError that refuses the pair.
    for (const QString &key : request.settingKeys()) {
        if (request.valueForKey(key).typeId() == QMetaType::Bool) {
            ASSERT_TRUE(request.setValueForKey(true, key)) << key.toStdString();
        }
    }
    EXPECT_EQ(request.optionList(), words("noasync nodev noexec noowners nosuid ro sync union noatime nobrowse browse"));
}

TEST(QRVMountRequest, ReadsOptionWords)
{
    const struct {
        const char *list;
        bool result;
        // Counts the words that were recognised, also those that change neither flag checked here:
        // in "ro async force unknown" the first three count, and the last is passed over without
        // failing the call. Case matters, so "RO NOASYNC" counts 0. A word and its opposite in one
        // list make the result false, yet both count and the later one decides the flag: "async
        // noasync" ends with avoidsAsynchronousIO true.
        qsizetype processed;
        bool avoidsAsynchronousIO;
        bool isReadOnly;
    } cases[] = {
        {"ro async force unknown", true, 3, false, true},
        {"noasync async", false, 2, false, false},
        {"async noasync", false, 2, true, false},
        {"noauto update noasync", true, 3, true, false},
        {"RO NOASYNC", true, 0, false, false},
        {"", true, 0, false, false},
    };
    for (const auto &entry : cases) {
        QRVMountRequest request;
        // Without this, the ro flag of a new request would make isReadOnly true in rows that do
        // not name it.
        request.resetAllOptions();
        // Starts at a value no row expects, so a call that left the count unwritten would show.
        qsizetype processed = -1;
        EXPECT_EQ(request.setOptionsFromList(words(entry.list), &processed), entry.result) << entry.list;
        EXPECT_EQ(processed, entry.processed) << entry.list;
        EXPECT_EQ(request.avoidsAsynchronousIO(), entry.avoidsAsynchronousIO) << entry.list;
        EXPECT_EQ(request.isReadOnly(), entry.isReadOnly) << entry.list;
    }

    // Flags that the list does not name keep their values.
    QRVMountRequest request;
    EXPECT_TRUE(request.setOptionsFromList(words("sync")));
    EXPECT_EQ(request.optionList(), words("nosuid ro sync"));
}

TEST(QRVMountRequest, Validation)
{
    const struct {
        const char *specifier;
        const char *mountPoint;
        // Goes into both the hiding and the showing flag, which contradict each other and give
        // code 261 when set together.
        bool hideAndShow;
        qint64 code; // 0: valid
    } cases[] = {
        {"/dev/disk2", "/mnt", false, 0},
        {"host:/export", "/Volumes/x", false, 0},
        {"host:export", "/mnt", false, 258},
        {"", "/mnt", false, 251},
        {"host:/export", "mnt", false, 258},
        {"host:/export", "", false, 251},
        {"host:/export", "/mnt", true, 261},
        // A leading dash would make the mount command read the text as one of its options.
        {"-oremount:/x", "/mnt", false, 258},
        {"-/dev/disk2", "/mnt", false, 258},
        {"host:/export", "-o", false, 258},
    };
    for (const auto &entry : cases) {
        QRVMountRequest request;
        request.setMountSpecifier(QString::fromLatin1(entry.specifier));
        request.setMountPoint(QString::fromLatin1(entry.mountPoint));
        request.setHidesInFileBrowsers(entry.hideAndShow);
        request.setEnforcesDisplay(entry.hideAndShow);
        // New for each row, because a valid request has to leave the code at 0.
        Error error;
        EXPECT_EQ(request.isValidGetError(&error), entry.code == 0) << entry.specifier << " " << entry.mountPoint;
        EXPECT_EQ(error.code(), entry.code) << entry.specifier << " " << entry.mountPoint;
        if (entry.code) {
            EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
            EXPECT_FALSE(error.localizedFailureReason().isEmpty());
            EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
        }
        EXPECT_EQ(request.isValidGetError(nullptr), entry.code == 0);
        EXPECT_FALSE(request.hasWarningGetError(&error));
    }

    QRVMountRequest request;
    request.setMountPoint(QString());
    Error error;
    ASSERT_FALSE(request.isValidGetError(&error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("No mount point has been specified."));
}

TEST(QRVMountRequest, EqualityIsTheSpecifier)
{
    QRVMountRequest first;
    QRVMountRequest second;
    second.setMountPoint(QStringLiteral("/elsewhere"));
    second.setUsesSynchronousIO(true);
    // The mount point and a flag differ here, and the two requests still count as equal.
    EXPECT_TRUE(first.isEqual(&second));
    second.setMountSpecifier(QStringLiteral("server:/other"));
    EXPECT_FALSE(first == second);
    EXPECT_FALSE(first.isEqual(nullptr));
}

TEST(QRVMountRequest, PropertyListForm)
{
    QRVMountRequest request;
    request.setMountSpecifier(QStringLiteral("host:/export"));
    request.setMountPoint(QStringLiteral("/Volumes/export"));
    request.setBlocksSIDFlags(false);
    request.setCreatesUnion(true);
    const QVariantMap plist = request.propertyList();
    // The 11 flags plus the specifier and the mount point.
    EXPECT_EQ(plist.size(), 13);
    EXPECT_EQ(plist.value(QStringLiteral("MountSpecifier")), QVariant(QStringLiteral("host:/export")));
    EXPECT_EQ(plist.value(QStringLiteral("NoSUID")), QVariant(false));
    EXPECT_EQ(plist.value(QStringLiteral("Union")), QVariant(true));

    const auto back = QRVMountRequest::initFromPropertyList(plist);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->propertyList(), plist);

    // Missing keys keep the values of a new request, wrong kinds are skipped, any number is a flag.
    const auto partial = QRVMountRequest::initFromPropertyList(QVariantMap{
        {QStringLiteral("MountSpecifier"), 7},
        {QStringLiteral("MountPoint"), QStringLiteral("/x")},
        {QStringLiteral("ReadOnly"), QStringLiteral("no")},
        {QStringLiteral("Sync"), 2.5},
        {QStringLiteral("NoExec"), qint64(0)},
    });
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->mountSpecifier(), QStringLiteral("server:/share"));
    EXPECT_EQ(partial->mountPoint(), QStringLiteral("/x"));
    EXPECT_TRUE(partial->blocksSIDFlags());
    EXPECT_TRUE(partial->isReadOnly());
    EXPECT_TRUE(partial->usesSynchronousIO());
    EXPECT_FALSE(partial->blocksExecution());

    // A variant that holds no map yields no request at all, unlike a map with wrong values in it.
    EXPECT_FALSE(QRVMountRequest::initFromPropertyList(QVariant()));
    EXPECT_FALSE(QRVMountRequest::initFromPropertyList(QVariantList{}));
    EXPECT_EQ(QRVMountRequest::mountSpecifierKeyForPersistence(), QStringLiteral("MountSpecifier"));
}

TEST(QRVMountRequest, DependentKeys)
{
    const QSet<QString> marker = QRVMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("modificationMarker"));
    // The marker depends on all 13 settings, the option list on the 11 flags only, so a new
    // setting changes these counts.
    EXPECT_EQ(marker.size(), 13);
    EXPECT_TRUE(marker.contains(QStringLiteral("mountPoint")));
    const QSet<QString> options = QRVMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("optionList"));
    EXPECT_EQ(options.size(), 11);
    EXPECT_FALSE(options.contains(QStringLiteral("mountSpecifier")));
    EXPECT_EQ(QRVMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("shareURL")),
              QSet<QString>{QStringLiteral("mountSpecifier")});
    EXPECT_TRUE(QRVMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("mountPoint")).isEmpty());
}
