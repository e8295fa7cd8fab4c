/*
 * Checks what a user identity reports from the account database: its attributes, lookup by login
 * name, enumeration, group list and membership. Expected values are those of the fixture accounts,
 * with UIDs passed in as unsigned numbers and compared as signed ones where the interface returns
 * them so. An ID without an account is tested throughout, as it yields an identity with a number
 * but no attributes.
 */
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "support/CapturingLogSink.h"
#include "support/FixtureAccounts.h"
#include "support/SettingsFolderScope.h"

#include <QSettings>
#include <QTemporaryDir>

namespace {

// Reduces the groups to their numbers and keeps the order, which the group list test depends on.
QList<uint32_t> gidsOf(const QList<QRVGroupIdentity> &groups)
{
    QList<uint32_t> gids;
    for (const QRVGroupIdentity &group : groups)
        gids.append(group.posixGID());
    return gids;
}

} // namespace

using QRVUserIdentityTest = FixtureAccounts;

TEST_F(QRVUserIdentityTest, AttributesComeFromThePasswordEntry)
{
    // An empty optional means that there is no account to take the value from, which differs from
    // a field that is present and empty. The primary GID is signed, so it is -1 without an account
    // and -2 for nobody.
    struct Case
    {
        uint32_t uid;
        const char *posixName;
        std::optional<QString> fullName;
        int32_t primaryGID;
        std::optional<QString> home;
        const char *description;
    };
    const Case cases[] = {
        {501, "alice", QStringLiteral("Alice Liddell"), 20, QStringLiteral("/Users/alice"),
         "QRVUserIdentity: 'alice' (Alice Liddell, ID 501)\n"},
        {4294967294u, "nobody", QStringLiteral("Unprivileged User"), -2, QStringLiteral("/var/empty"),
         "QRVUserIdentity: 'nobody' (Unprivileged User, ID -2)\n"},
        {99, "unknown", QStringLiteral("Unknown User"), 99, QStringLiteral("/var/empty"),
         "QRVUserIdentity: 'unknown' (Unknown User, ID 99)\n"},
        // An empty full-name field is a present, empty one.
        {1, "daemon", QString(), 1, QStringLiteral("/var/root"), "QRVUserIdentity: 'daemon' (, ID 1)\n"},
        // An ID without an account still has an identity, named by its number.
        {12345, "<UID: 12345>", std::nullopt, -1, std::nullopt, "QRVUserIdentity: '<UID: 12345>' ((null), ID 12345)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        const auto user = QRVUserIdentity::userIdentityWithPosixUID(c.uid);
        ASSERT_TRUE(user);
        EXPECT_TRUE(user->isUserIdentity());
        EXPECT_EQ(user->posixUID(), c.uid);
        EXPECT_EQ(user->posixName(), QString::fromLatin1(c.posixName));
        EXPECT_EQ(user->fullName(), c.fullName);
        EXPECT_EQ(user->primaryPosixGID(), c.primaryGID);
        EXPECT_EQ(user->homeDirectoryPath(), c.home);
        EXPECT_EQ(user->description(), QString::fromLatin1(c.description));
    }
    EXPECT_EQ(QRVUserIdentity::userIdentityWithPosixUID(501)->defaultShellPath(), QStringLiteral("/bin/zsh"));
}

TEST_F(QRVUserIdentityTest, ByLoginName)
{
    const auto nobody = QRVUserIdentity::userIdentityWithPosixName(QStringLiteral("nobody"));
    ASSERT_TRUE(nobody);
    // UID 4294967294 as a signed 32-bit number: 4294967294 - 4294967296 = -2.
    EXPECT_EQ(nobody->posixIdentification(), -2);
    EXPECT_EQ(*nobody, *QRVUserIdentity::userIdentityWithPosixUID(4294967294u));
    EXPECT_FALSE(QRVUserIdentity::userIdentityWithPosixName(QStringLiteral("mallory")));
    EXPECT_FALSE(QRVUserIdentity::userIdentityWithPosixName(QString()));
    // A name with an embedded NUL must not be looked up as its prefix.
    EXPECT_FALSE(QRVUserIdentity::userIdentityWithPosixName(QString::fromLatin1("root\0x", 6)));
}

TEST_F(QRVUserIdentityTest, EnumerationListsEveryUIDOnceInDatabaseOrder)
{
    QList<int32_t> ids;
    for (const QRVUserIdentity &user : QRVUserIdentity::allUserIdentities())
        ids.append(user.posixIdentification());
    // The second entry of UID 501 keeps the first one's place.
    const QList<int32_t> expected{0, 1, 99, 501, 502, 503, -2};
    EXPECT_EQ(ids, expected);

    QList<int32_t> known;
    // Passing false must still give the full list here, in the same order.
    for (const QRVUserIdentity &user : QRVUserIdentity::knownUserIdentitiesForcingCompleteEnumeration(false))
        known.append(user.posixIdentification());
    EXPECT_EQ(known, expected);
}

TEST_F(QRVUserIdentityTest, TracingLogsTheTimingOfTheFullEnumeration)
{
    const SettingsFolderScope settingsFolder;
    ASSERT_TRUE(settingsFolder.isValid());
    CapturingLogSink sink;

    // With the setting absent, the enumeration must log nothing at any level.
    QRVUserIdentity::allUserIdentities();
    EXPECT_TRUE(sink.records().isEmpty());

    QSettings().setValue(QStringLiteral("QRVTraceIdentityAccess"), true);
    QRVUserIdentity::allUserIdentities();
    // Removed right after the call, so that the setting does not stay on for later enumerations.
    QSettings().remove(QStringLiteral("QRVTraceIdentityAccess"));

    const QStringList lines = sink.messages(LogLevel::Default);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("QRVUserIdentity: Access to full user account list took ")))
        << lines.first().toStdString();
    // The actual number counts UIDs, not password entries: the second entry of UID 501 is left
    // out, which gives the 7 of the enumeration test.
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("Core Services estimated 0 accounts, actual number is 7.")))
        << lines.first().toStdString();
}

TEST_F(QRVUserIdentityTest, GroupListStartsWithThePrimaryGroup)
{
    // The primary group 503 comes first, then 20 and the twenty groups 701 to 720, 22 in all.
    // Group 503 must not appear a second time.
    QList<uint32_t> carolExpected{503, 20};
    for (uint32_t gid = 701; gid <= 720; ++gid)
        carolExpected.append(gid);
    const struct
    {
        uint32_t uid;
        QList<uint32_t> gids;
    } cases[] = {
        {501, {20, 80}},
        // Only the primary group.
        {502, {20}},
        // More groups than the first buffer holds, and the primary group listed again by name.
        {503, carolExpected},
        {4294967294u, {4294967294u}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uid);
        const auto groups = QRVUserIdentity::userIdentityWithPosixUID(c.uid)->groupList();
        ASSERT_TRUE(groups);
        // Compares order as well as content, so the primary group has to be first.
        EXPECT_EQ(gidsOf(*groups), c.gids);
    }
    // Without an account there is no list at all, which callers can tell from an empty list.
    EXPECT_FALSE(QRVUserIdentity::userIdentityWithPosixUID(12345)->groupList());
}

TEST_F(QRVUserIdentityTest, MembershipByPrimaryGroupAndGroupDatabase)
{
    // Either way of belonging is enough: 20 is alice's primary group, while 80 only lists her. The
    // pair 503 and 720 takes the last of the many groups, and 12345 has no account, so it belongs
    // nowhere.
    const struct
    {
        uint32_t uid;
        uint32_t gid;
        bool member;
    } cases[] = {
        {501, 20, true},  // primary group
        {501, 80, true},  // listed as member
        {501, 0, false},
        {0, 0, true},
        {502, 80, false},
        {503, 720, true},
        {12345, 20, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.uid << " in " << c.gid);
        const auto user = QRVUserIdentity::userIdentityWithPosixUID(c.uid);
        const auto group = QRVGroupIdentity::groupIdentityWithPosixGID(c.gid);
        EXPECT_EQ(user->isMemberOfGroup(*group), c.member);
    }
    // Only users are members; a group is not a member of a group.
    const auto staff = QRVGroupIdentity::groupIdentityWithPosixGID(20);
    EXPECT_FALSE(staff->isMemberOfGroup(*staff));
    // A user passed as the group is no group.
    EXPECT_FALSE(QRVUserIdentity::userIdentityWithPosixUID(501)->isMemberOfGroup(*QRVUserIdentity::userIdentityWithPosixUID(20)));
}
