/*
 * Checks the lookup of identities by UUID, their order and the separation of users from groups.
 * The lookups run against the fixture accounts, and identities are handled mainly as the base
 * type, as code that does not know the kind would hold them. Equality looks at the kind and the
 * ID, while compare looks at the ID alone.
 */
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "support/FixtureAccounts.h"

#include <algorithm>

using QRVIdentityTest = FixtureAccounts;

TEST_F(QRVIdentityTest, UUIDsLeadBackToExistingAccounts)
{
    const struct
    {
        const char *uuid;
        bool isUser;
        // IDs are signed here, so the UUID ending in FFFFFFFE, UID 4294967294, is expected as -2.
        int32_t id;
    } found[] = {
        {"FFFFEEEE-DDDD-CCCC-BBBB-AAAA000001F5", true, 501},
        {"ffffeeee-dddd-cccc-bbbb-aaaafffffffe", true, -2},
        {"ABCDEFAB-CDEF-ABCD-EFAB-CDEF00000014", false, 20},
        {"abcdefab-cdef-abcd-efab-cdef00000000", false, 0},
    };
    for (const auto &c : found) {
        SCOPED_TRACE(c.uuid);
        // Upper and lower case must both be accepted, so the table mixes them.
        const auto identity = QRVIdentity::identityWithUUIDString(QString::fromLatin1(c.uuid));
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->isUserIdentity(), c.isUser);
        EXPECT_EQ(identity->isGroupIdentity(), !c.isUser);
        EXPECT_EQ(identity->posixIdentification(), c.id);
    }

    const char *notFound[] = {
        "FFFFEEEE-DDDD-CCCC-BBBB-AAAA00003039", // UID 12345 has no account
        "ABCDEFAB-CDEF-ABCD-EFAB-CDEF00003039", // nor has GID 12345
        "5F2C8A7E-1B3D-4E6F-8A9B-0C1D2E3F4A5B", // not a membership UUID
        "00000000-0000-0000-0000-000000000000",
        "not a uuid",
        "{ABCDEFAB-CDEF-ABCD-EFAB-CDEF00000014}", // only the bare form is a UUID text
    };
    for (const char *uuid : notFound)
        EXPECT_FALSE(QRVIdentity::identityWithUUIDString(QString::fromLatin1(uuid))) << uuid;
}

TEST_F(QRVIdentityTest, EveryIdentityFindsItselfByItsUUID)
{
    // A round trip over the whole database: the UUID of each account must lead back to the same
    // kind and number.
    for (const QRVUserIdentity &user : QRVUserIdentity::allUserIdentities())
        EXPECT_EQ(QRVIdentity::identityWithUUID(user.UUID()), user) << user.description().toStdString();
    for (const QRVGroupIdentity &group : QRVGroupIdentity::allGroupIdentities())
        EXPECT_EQ(QRVIdentity::identityWithUUID(group.UUID()), group) << group.description().toStdString();
}

TEST_F(QRVIdentityTest, ComparisonIsBySignedPOSIXID)
{
    // The default identity at the end has ID -1, so it sorts between nobody (-2) and root (0).
    QList<QRVIdentity> identities{*QRVUserIdentity::userIdentityWithPosixUID(501),
                                  *QRVUserIdentity::userIdentityWithPosixUID(0),
                                  *QRVUserIdentity::userIdentityWithPosixUID(4294967294u), QRVIdentity()};
    std::sort(identities.begin(), identities.end(),
              [](const QRVIdentity &a, const QRVIdentity &b) { return a.compare(b) < 0; });
    QList<int32_t> order;
    for (const QRVIdentity &identity : identities)
        order.append(identity.posixIdentification());
    EXPECT_EQ(order, (QList<int32_t>{-2, -1, 0, 501}));
    // Index 2 is UID 0. It compares as 0 with GID 0 because compare ignores the kind, so a result
    // of 0 does not mean the two are equal.
    EXPECT_EQ(identities[2].compare(*QRVGroupIdentity::groupIdentityWithPosixGID(0)), 0);
}

TEST_F(QRVIdentityTest, KindsStaySeparate)
{
    // The same number on both sides, so only the kind can make the two differ. UID 20 has no
    // account, which does not prevent an identity for it.
    const QRVIdentity user = *QRVUserIdentity::userIdentityWithPosixUID(20);
    const QRVIdentity group = *QRVGroupIdentity::groupIdentityWithPosixGID(20);
    EXPECT_NE(user, group);
    EXPECT_EQ(user, *QRVUserIdentity::userIdentityWithPosixUID(20));
    EXPECT_FALSE(QRVGroupIdentity::fromIdentity(user));
    EXPECT_FALSE(QRVUserIdentity::fromIdentity(group));
    // An identity kept as the base type turns back into its own kind unchanged.
    EXPECT_EQ(QRVGroupIdentity::fromIdentity(group)->posixName(), QStringLiteral("staff"));

    // A base identity that is neither user nor group answers with -1 and no name instead of
    // failing.
    const QRVIdentity abstract;
    EXPECT_EQ(abstract.posixIdentification(), -1);
    EXPECT_EQ(abstract.primaryPosixGID(), -1);
    EXPECT_FALSE(abstract.posixName());
    EXPECT_EQ(abstract.description(), QStringLiteral("QRVIdentity: '(null)' ((null), ID -1)\n"));
}
