#include "foundation/MembershipServices.h"

#include "foundation/NameServiceDatabase.h"

#include <QByteArray>

#include <algorithm>
#include <array>

namespace {

using Prefix = std::array<uint8_t, 12>;

constexpr Prefix userPrefix{0xFF, 0xFF, 0xEE, 0xEE, 0xDD, 0xDD, 0xCC, 0xCC, 0xBB, 0xBB, 0xAA, 0xAA};
constexpr Prefix groupPrefix{0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF};

QUuid uuidWithPrefix(const Prefix &prefix, uint32_t id)
{
    QByteArray bytes(reinterpret_cast<const char *>(prefix.data()), qsizetype(prefix.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((id >> shift) & 0xFF));
    return QUuid::fromRfc4122(bytes);
}

bool hasPrefix(const QByteArray &bytes, const Prefix &prefix)
{
    return bytes.size() == 16 && std::equal(prefix.begin(), prefix.end(), reinterpret_cast<const uint8_t *>(bytes.constData()));
}

} // namespace

QUuid MembershipServices::uuidForUID(uint32_t uid)
{
    return uuidWithPrefix(userPrefix, uid);
}

QUuid MembershipServices::uuidForGID(uint32_t gid)
{
    return uuidWithPrefix(groupPrefix, gid);
}

bool MembershipServices::idForUUID(const QUuid &uuid, uint32_t *id, IDType *type)
{
    const QByteArray bytes = uuid.toRfc4122();
    IDType found;
    if (hasPrefix(bytes, userPrefix))
        found = UserIDType;
    else if (hasPrefix(bytes, groupPrefix))
        found = GroupIDType;
    else
        return false;
    uint32_t value = 0;
    for (int i = 12; i < 16; ++i)
        value = (value << 8) | uint8_t(bytes.at(i));
    if (id)
        *id = value;
    if (type)
        *type = found;
    return true;
}

bool MembershipServices::checkMembership(const QUuid &user, const QUuid &group, bool *isMember)
{
    uint32_t uid = 0;
    uint32_t gid = 0;
    IDType userType;
    IDType groupType;
    if (!idForUUID(user, &uid, &userType) || userType != UserIDType || !idForUUID(group, &gid, &groupType)
        || groupType != GroupIDType)
        return false;
    const NameServiceDatabase &database = NameServiceDatabase::shared();
    const std::optional<NameServiceDatabase::UserEntry> entry = database.userWithID(uid);
    if (!entry)
        return false;
    bool member = entry->gid == gid;
    if (!member) {
        const std::optional<QList<uint32_t>> groups = database.groupIDsOfUser(entry->name, entry->gid);
        if (!groups)
            return false;
        member = groups->contains(gid);
    }
    if (isMember)
        *isMember = member;
    return true;
}
