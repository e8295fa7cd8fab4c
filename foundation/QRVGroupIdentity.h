#pragma once

#include "foundation/QRVIdentity.h"

// A group account, made from its GID.
class QRVGroupIdentity : public QRVIdentity
{
public:
    // Every GID has a membership UUID, so every GID gives an identity, also one without an entry
    // in the group database (its name is then "<GID: n>").
    static std::optional<QRVGroupIdentity> groupIdentityWithPosixGID(uint32_t gid);
    // The account of a group name; none for an unknown name.
    static std::optional<QRVGroupIdentity> groupIdentityWithPosixName(const QString &name);
    static std::optional<QRVGroupIdentity> fromIdentity(const QRVIdentity &identity);

    // The group accounts of the computer; as for users, the quick list and the complete one are
    // the same here.
    static QList<QRVGroupIdentity> knownGroupIdentitiesForcingCompleteEnumeration(bool forceCompleteEnumeration);
    static QList<QRVGroupIdentity> allGroupIdentities();

    // Recreates an archived group; nullptr when the archive names an account this computer
    // does not have (see QRVIdentity).
    static std::shared_ptr<QRVGroupIdentity> initWithCoder(KeyedUnarchiver &coder);

    uint32_t posixGID() const { return posixID(); }

    // The users listed as members, then the users whose primary group it is, each once. Empty for
    // a GID without a group entry; an existing group without members logs that and is empty too.
    QList<QRVIdentity> members() const;

private:
    explicit QRVGroupIdentity(uint32_t gid);
};

Q_DECLARE_METATYPE(QRVGroupIdentity)
