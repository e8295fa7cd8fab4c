/*
 * Checks the attributes, lookups, enumeration and members of group identities against the fixture
 * accounts, so a change to those accounts needs matching changes here. Lookup by GID gives an
 * identity even where no group has that number, while lookup by an unknown name gives none. GIDs
 * are unsigned in lookups but signed as identifications.
 */
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "support/CapturingLogSink.h"
#include "support/FixtureAccounts.h"

using QRVGroupIdentityTest = FixtureAccounts;

TEST_F(QRVGroupIdentityTest, AttributesComeFromTheGroupEntry)
{
    const struct
    {
        uint32_t gid;
        const char *name;
        const char *description;
    } cases[] = {
        {0, "wheel", "QRVGroupIdentity: 'wheel' (wheel, ID 0)\n"},
        {4294967294u, "nobody", "QRVGroupIdentity: 'nobody' (nobody, ID -2)\n"},
        {12345, "<GID: 12345>", "QRVGroupIdentity: '<GID: 12345>' (<GID: 12345>, ID 12345)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gid);
        // 12345 has no group entry, yet an identity comes back, with a placeholder name made from
        // the number.
        const auto group = QRVGroupIdentity::groupIdentityWithPosixGID(c.gid);
        ASSERT_TRUE(group);
        EXPECT_TRUE(group->isGroupIdentity());
        EXPECT_EQ(group->posixName(), QString::fromLatin1(c.name));
        EXPECT_EQ(group->fullName(), QString::fromLatin1(c.name));
        // The cast wraps the upper half of the range to negative numbers: 4294967294 - 4294967296
        // = -2.
        EXPECT_EQ(group->primaryPosixGID(), int32_t(c.gid));
        EXPECT_EQ(group->description(), QString::fromLatin1(c.description));
    }
}

TEST_F(QRVGroupIdentityTest, ByGroupName)
{
    const auto wheel = QRVGroupIdentity::groupIdentityWithPosixName(QStringLiteral("wheel"));
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->posixGID(), 0u);
    EXPECT_FALSE(QRVGroupIdentity::groupIdentityWithPosixName(QStringLiteral("nosuchgroup")));
    // Seven characters with a NUL after "wheel": cut there, the name would find the group that the
    // lookup above found.
    EXPECT_FALSE(QRVGroupIdentity::groupIdentityWithPosixName(QString::fromLatin1("wheel\0x", 7)));
}

TEST_F(QRVGroupIdentityTest, EnumerationListsEveryGIDOnceInDatabaseOrder)
{
    QList<int32_t> ids;
    for (const QRVGroupIdentity &group : QRVGroupIdentity::allGroupIdentities())
        ids.append(group.posixIdentification());
    // Not sorted by number: 20 stands before 12, and -2 before the run from 701 to 720. With that
    // run the list has 9 + 20 = 29 entries, and a GID listed twice would break the comparison.
    QList<int32_t> expected{0, 1, 20, 12, 99, 80, 503, 600, -2};
    for (int32_t gid = 701; gid <= 720; ++gid)
        expected.append(gid);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(QRVGroupIdentity::knownGroupIdentitiesForcingCompleteEnumeration(true).size(), expected.size());
}

TEST_F(QRVGroupIdentityTest, MembersAreListedUsersThenThoseWithItAsPrimaryGroup)
{
    const struct
    {
        uint32_t gid;
        QList<int32_t> uids;
    } cases[] = {
        {20, {0, 503, 501, 502}},
        // A listed name without an account is left out.
        {80, {0, 501}},
        {503, {503}},
        {4294967294u, {-2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gid);
        QList<int32_t> uids;
        for (const QRVIdentity &member : QRVGroupIdentity::groupIdentityWithPosixGID(c.gid)->members()) {
            EXPECT_TRUE(member.isUserIdentity());
            uids.append(member.posixIdentification());
        }
        // Order counts: for group 20, the listed users must precede those who only have it as
        // their primary group.
        EXPECT_EQ(uids, c.uids);
    }
}

TEST_F(QRVGroupIdentityTest, GroupWithoutMembersLogsTheEmptyResult)
{
    // Must exist before the query to catch its message. A group without members and a GID without
    // a group both give an empty list; only the log tells them apart.
    CapturingLogSink sink;
    EXPECT_TRUE(QRVGroupIdentity::groupIdentityWithPosixGID(600)->members().isEmpty());
    EXPECT_TRUE(sink.contains(LogLevel::Error,
                              QStringLiteral("Possible bug in membership APIs of this OS while querying group 600. Returning no results.")));

    // A GID without a group has nothing to query, so nothing is logged.
    sink.clear();
    EXPECT_TRUE(QRVGroupIdentity::groupIdentityWithPosixGID(12345)->members().isEmpty());
    EXPECT_TRUE(sink.records().isEmpty());
}
