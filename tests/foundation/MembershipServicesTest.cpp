/*
 * Checks the mapping between numeric account ids and UUIDs in both directions. The first test
 * turns user and group ids into UUIDs and back again, and the second feeds in UUIDs that must be
 * refused.
 */
#include "foundation/MembershipServices.h"

#include <gtest/gtest.h>

TEST(MembershipServices, EveryIDHasAStableUUIDThatLeadsBack)
{
    // A UUID here is a fixed prefix for the kind, then the id as eight hex digits: 501 is 0x1f5,
    // so user 501 ends in 000001f5.
    const struct
    {
        uint32_t id;
        MembershipServices::IDType type;
        const char *uuid;
    } cases[] = {
        {0, MembershipServices::UserIDType, "ffffeeee-dddd-cccc-bbbb-aaaa00000000"},
        {501, MembershipServices::UserIDType, "ffffeeee-dddd-cccc-bbbb-aaaa000001f5"},
        {4294967294u, MembershipServices::UserIDType, "ffffeeee-dddd-cccc-bbbb-aaaafffffffe"},
        {0, MembershipServices::GroupIDType, "abcdefab-cdef-abcd-efab-cdef00000000"},
        {20, MembershipServices::GroupIDType, "abcdefab-cdef-abcd-efab-cdef00000014"},
        {0x12345678, MembershipServices::GroupIDType, "abcdefab-cdef-abcd-efab-cdef12345678"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uuid);
        const Uuid uuid = c.type == MembershipServices::UserIDType ? MembershipServices::uuidForUID(c.id)
                                                                     : MembershipServices::uuidForGID(c.id);
        EXPECT_EQ(uuid.UUIDString(), QString::fromLatin1(c.uuid).toUpper());
        // Both outputs start wrong, with an id no row uses and the opposite kind, so a lookup that
        // succeeds without writing them fails below.
        uint32_t id = 1;
        MembershipServices::IDType type = c.type == MembershipServices::UserIDType ? MembershipServices::GroupIDType
                                                                                   : MembershipServices::UserIDType;
        ASSERT_TRUE(MembershipServices::idForUUID(uuid, &id, &type));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(type, c.type);
    }
}

TEST(MembershipServices, OtherUUIDsNameNoID)
{
    // The last row is one bit off the group prefix (cdee for cdef), so a match must compare the
    // prefix to its end.
    const char *uuids[] = {
        "00000000-0000-0000-0000-000000000000",
        "5f2c8a7e-1b3d-4e6f-8a9b-0c1d2e3f4a5b",
        "ffffeeee-dddd-cccc-bbbb-aaab00000000", // one bit off the user prefix
        "abcdefab-cdef-abcd-efab-cdee00000014",
    };
    // A failing lookup must also cope with null output pointers.
    EXPECT_FALSE(MembershipServices::idForUUID(Uuid(), nullptr, nullptr));
    for (const char *text : uuids) {
        uint32_t id = 0;
        MembershipServices::IDType type;
        EXPECT_FALSE(MembershipServices::idForUUID(Uuid::fromString(QString::fromLatin1(text)), &id, &type)) << text;
    }
}
