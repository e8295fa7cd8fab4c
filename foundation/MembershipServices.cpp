/*
 * Converts between account IDs and UUIDs by arithmetic alone: twelve fixed bytes tell the kind and
 * the last four hold the ID. A converted UUID therefore does not show that the account exists;
 * only checkMembership() consults the name service database.
 */
#include "foundation/MembershipServices.h"

#include "foundation/NameServiceDatabase.h"

#include <algorithm>
#include <array>

namespace {

using Prefix = std::array<uint8_t, 12>;

// The prefixes differ in their first byte, so no UUID matches both.
constexpr Prefix userPrefix{0xFF, 0xFF, 0xEE, 0xEE, 0xDD, 0xDD, 0xCC, 0xCC, 0xBB, 0xBB, 0xAA, 0xAA};
constexpr Prefix groupPrefix{0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF};

Uuid uuidWithPrefix(const Prefix &prefix, uint32_t id)
{
    Uuid::Bytes bytes{};
    std::copy(prefix.begin(), prefix.end(), bytes.begin());
    // The highest byte comes first: ID 501 is 0x000001F5 and is stored as 00 00 01 F5. idForUUID()
    // reads the bytes back in the same order.
    for (int i = 0; i < 4; ++i)
        bytes[size_t(12 + i)] = quint8(id >> (24 - 8 * i));
    return Uuid(bytes);
}

bool hasPrefix(const Uuid::Bytes &bytes, const Prefix &prefix)
{
    return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

Uuid MembershipServices::uuidForUID(uint32_t uid)
{
    return uuidWithPrefix(userPrefix, uid);
}

Uuid MembershipServices::uuidForGID(uint32_t gid)
{
    return uuidWithPrefix(groupPrefix, gid);
}

bool MembershipServices::idForUUID(const Uuid &uuid, uint32_t *id, IDType *type)
{
    if (!uuid.isValid())
        return false;
    const Uuid::Bytes &bytes = uuid.bytes();
    IDType found;
    if (hasPrefix(bytes, userPrefix))
        found = UserIDType;
    else if (hasPrefix(bytes, groupPrefix))
        found = GroupIDType;
    else
        return false;
    uint32_t value = 0;
    for (int i = 12; i < 16; ++i)
        value = (value << 8) | bytes[size_t(i)];
    // Either output may be null, and neither is written on failure.
    if (id)
        *id = value;
    if (type)
        *type = found;
    return true;
}

bool MembershipServices::checkMembership(const Uuid &user, const Uuid &group, bool *isMember)
{
    uint32_t uid = 0;
    uint32_t gid = 0;
    IDType userType;
    IDType groupType;
    // The types are uninitialised until idForUUID() succeeds, so each call must precede its
    // comparison.
    if (!idForUUID(user, &uid, &userType) || userType != UserIDType || !idForUUID(group, &gid, &groupType)
        || groupType != GroupIDType)
        return false;
    const NameServiceDatabase &database = NameServiceDatabase::shared();
    const std::optional<NameServiceDatabase::UserEntry> entry = database.userWithID(uid);
    if (!entry)
        return false;
    // A match with the primary group spares the group lookup.
    bool member = entry->gid == gid;
    if (!member) {
        const std::optional<QList<uint32_t>> groups = database.groupIDsOfUser(entry->name, entry->gid);
        if (!groups)
            return false;
        member = groups->contains(gid);
    }
    // Not being a member is a successful answer: the result is true with *isMember false.
    if (isMember)
        *isMember = member;
    return true;
}
