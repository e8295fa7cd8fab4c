/*
 * Builds group identities from numeric GIDs and lists the users of a group. Lookup by name,
 * unarchiving and enumeration each reduce their input to a GID and hand it to
 * groupIdentityWithPosixGID, while conversion from a general identity calls the constructor
 * directly. The constructor passes the base class only the GID and the UUID derived from it, so
 * members() has to look up the group entry anew on each call.
 */
#include "foundation/QRVGroupIdentity.h"

#include "foundation/MembershipServices.h"
#include "foundation/NameServiceDatabase.h"
#include "foundation/QRVUserIdentity.h"
#include "platform/Log.h"

#include <QSet>

QRVGroupIdentity::QRVGroupIdentity(uint32_t gid)
    : QRVIdentity(Kind::Group, MembershipServices::uuidForGID(gid), gid)
{
}

std::optional<QRVGroupIdentity> QRVGroupIdentity::groupIdentityWithPosixGID(uint32_t gid)
{
    // The optional holds a value for every GID. initWithCoder relies on that and dereferences the
    // result unchecked, so returning none here would mean changing that caller too.
    return QRVGroupIdentity(gid);
}

std::optional<QRVGroupIdentity> QRVGroupIdentity::groupIdentityWithPosixName(const QString &name)
{
    const std::optional<NameServiceDatabase::GroupEntry> entry = NameServiceDatabase::shared().groupWithName(name);
    if (!entry)
        return std::nullopt;
    return groupIdentityWithPosixGID(entry->gid);
}

std::optional<QRVGroupIdentity> QRVGroupIdentity::fromIdentity(const QRVIdentity &identity)
{
    if (!identity.isGroupIdentity())
        return std::nullopt;
    // The kind check has to come first, because a user's number would otherwise be taken for a
    // GID. The UUID is derived anew from the number, not copied from the identity.
    return QRVGroupIdentity(uint32_t(identity.posixIdentification()));
}

std::shared_ptr<QRVGroupIdentity> QRVGroupIdentity::initWithCoder(KeyedUnarchiver &coder)
{
    const std::optional<uint32_t> id = decodePosixID(coder, Kind::Group);
    if (!id)
        return nullptr;
    return std::make_shared<QRVGroupIdentity>(*groupIdentityWithPosixGID(*id));
}

QList<QRVGroupIdentity> QRVGroupIdentity::knownGroupIdentitiesForcingCompleteEnumeration(bool)
{
    return allGroupIdentities();
}

QList<QRVGroupIdentity> QRVGroupIdentity::allGroupIdentities()
{
    return enumerateAccounts<QRVGroupIdentity>(
        QStringLiteral("QRVGroupIdentity"), false,
        [] {
            QList<uint32_t> ids;
            for (const NameServiceDatabase::GroupEntry &entry : NameServiceDatabase::shared().allGroups())
                ids.append(entry.gid);
            return ids;
        },
        groupIdentityWithPosixGID);
}

QList<QRVIdentity> QRVGroupIdentity::members() const
{
    const NameServiceDatabase &database = NameServiceDatabase::shared();
    const std::optional<NameServiceDatabase::GroupEntry> group = database.groupWithID(posixGID());
    if (!group)
        return {};
    QList<QRVIdentity> members;
    QSet<uint32_t> seen;
    auto add = [&](uint32_t uid) {
        if (seen.contains(uid))
            return;
        // Marking the UID before the identity lookup means that one without an identity is tried
        // only once, even when both loops below find it.
        seen.insert(uid);
        if (const auto user = QRVUserIdentity::userIdentityWithPosixUID(uid))
            members.append(*user);
    };
    // Member names that no longer have an account are dropped, like IDs without an identity.
    for (const QString &name : group->memberNames) {
        if (const auto user = database.userWithName(name))
            add(user->uid);
    }
    for (const NameServiceDatabase::UserEntry &user : database.allUsers()) {
        if (user.gid == posixGID())
            add(user.uid);
    }
    if (members.isEmpty())
        Log::defaultLog().error(
            QStringLiteral("Possible bug in membership APIs of this OS while querying group %1. Returning no results.")
                .arg(posixIdentification()));
    return members;
}
