#pragma once

#include "platform/Uuid.h"

#include <cstdint>

// The membership service: the UUID of every user and group ID and back, and group membership.
// Linux has no directory-assigned account UUIDs, so every ID gets the UUID that the membership
// service of the original platform gives an ID without a generated one: the fixed prefix
// FFFFEEEE-DDDD-CCCC-BBBB-AAAA (users) or ABCDEFAB-CDEF-ABCD-EFAB-CDEF (groups) followed by the
// ID as eight hexadecimal digits. The UUID is therefore the same on every run and every computer,
// and archives written there for such IDs keep naming the same accounts.
class MembershipServices
{
public:
    enum IDType { UserIDType = 0, GroupIDType = 1 };

    static Uuid uuidForUID(uint32_t uid);
    static Uuid uuidForGID(uint32_t gid);
    // The ID and its type for a UUID of one of the two forms; false for any other UUID.
    static bool idForUUID(const Uuid &uuid, uint32_t *id, IDType *type);
    // Whether the user is in the group, by its primary group or the group database. False when a
    // UUID names no account of the right type or the database cannot list the user's groups.
    static bool checkMembership(const Uuid &user, const Uuid &group, bool *isMember);
};
