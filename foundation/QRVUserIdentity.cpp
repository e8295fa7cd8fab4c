/*
 * Builds user identities from UIDs, login names, archives or generic identities, and answers
 * questions about the account behind them. Every route comes down to a UID, from which the
 * constructor derives the membership UUID. No password entry is kept: home folder, shell and
 * groups are looked up again on each call, so answers can change during an identity's life.
 */
#include "foundation/QRVUserIdentity.h"

#include "foundation/MembershipServices.h"
#include "foundation/NameServiceDatabase.h"
#include "foundation/QRVGroupIdentity.h"

#include <QSet>

QRVUserIdentity::QRVUserIdentity(uint32_t uid)
    : QRVIdentity(Kind::User, MembershipServices::uuidForUID(uid), uid)
{
}

std::optional<QRVUserIdentity> QRVUserIdentity::userIdentityWithPosixUID(uint32_t uid)
{
    return QRVUserIdentity(uid);
}

std::optional<QRVUserIdentity> QRVUserIdentity::userIdentityWithPosixName(const QString &name)
{
    const std::optional<NameServiceDatabase::UserEntry> entry = NameServiceDatabase::shared().userWithName(name);
    if (!entry)
        return std::nullopt;
    return userIdentityWithPosixUID(entry->uid);
}

std::optional<QRVUserIdentity> QRVUserIdentity::fromIdentity(const QRVIdentity &identity)
{
    // The kind comes first: a group's number would otherwise be taken for the UID of an unrelated
    // user.
    if (!identity.isUserIdentity())
        return std::nullopt;
    return QRVUserIdentity(uint32_t(identity.posixIdentification()));
}

std::shared_ptr<QRVUserIdentity> QRVUserIdentity::initWithCoder(KeyedUnarchiver &coder)
{
    const std::optional<uint32_t> id = decodePosixID(coder, Kind::User);
    if (!id)
        return nullptr;
    // Dereferenced unchecked because userIdentityWithPosixUID returns a value for every UID; if it
    // ever refuses one, this needs a check.
    return std::make_shared<QRVUserIdentity>(*userIdentityWithPosixUID(*id));
}

QList<QRVUserIdentity> QRVUserIdentity::knownUserIdentitiesForcingCompleteEnumeration(bool)
{
    return allUserIdentities();
}

QList<QRVUserIdentity> QRVUserIdentity::allUserIdentities()
{
    return enumerateAccounts<QRVUserIdentity>(
        QStringLiteral("QRVUserIdentity"), true,
        [] {
            // Entries sharing a UID leave repeats in this list; they are not dropped here.
            QList<uint32_t> ids;
            for (const NameServiceDatabase::UserEntry &entry : NameServiceDatabase::shared().allUsers())
                ids.append(entry.uid);
            return ids;
        },
        userIdentityWithPosixUID);
}

std::optional<QString> QRVUserIdentity::homeDirectoryPath() const
{
    if (const auto entry = NameServiceDatabase::shared().userWithID(posixUID()))
        return entry->homeDirectory.value_or(QStringLiteral("<NULL>"));
    return std::nullopt;
}

std::optional<QString> QRVUserIdentity::defaultShellPath() const
{
    if (const auto entry = NameServiceDatabase::shared().userWithID(posixUID()))
        return entry->shell.value_or(QStringLiteral("<NULL>"));
    return std::nullopt;
}

std::optional<QList<QRVGroupIdentity>> QRVUserIdentity::groupList() const
{
    const NameServiceDatabase &database = NameServiceDatabase::shared();
    const std::optional<NameServiceDatabase::UserEntry> entry = database.userWithID(posixUID());
    if (!entry)
        return std::nullopt;
    QList<QRVGroupIdentity> groups;
    const std::optional<QList<uint32_t>> gids = database.groupIDsOfUser(entry->name, entry->gid);
    // Even the primary group is left out here, so a partial membership is never passed off as the
    // whole.
    if (!gids)
        return groups;
    if (const auto primary = QRVGroupIdentity::groupIdentityWithPosixGID(entry->gid))
        groups.append(*primary);
    // Seeded with the primary GID, which the database's list may repeat: primary 100 with 100, 27,
    // 27, 4 gives 100, 27, 4.
    QSet<uint32_t> seen{entry->gid};
    for (uint32_t gid : *gids) {
        if (seen.contains(gid))
            continue;
        seen.insert(gid);
        if (const auto group = QRVGroupIdentity::groupIdentityWithPosixGID(gid))
            groups.append(*group);
    }
    return groups;
}
