#pragma once

#include "foundation/QRVIdentity.h"

class QRVGroupIdentity;

// A user account, made from its UID.
class QRVUserIdentity : public QRVIdentity
{
public:
    // Every UID has a membership UUID, so every UID gives an identity, also one without an entry
    // in the password database (its name is then "<UID: n>").
    static std::optional<QRVUserIdentity> userIdentityWithPosixUID(uint32_t uid);
    // The account of a login name; none for an unknown name.
    static std::optional<QRVUserIdentity> userIdentityWithPosixName(const QString &name);
    // The identity as a user, when it is one.
    static std::optional<QRVUserIdentity> fromIdentity(const QRVIdentity &identity);

    // The user accounts of the computer. There is one account source here, the name-service
    // switch, so the quick list and the complete one are the same.
    static QList<QRVUserIdentity> knownUserIdentitiesForcingCompleteEnumeration(bool forceCompleteEnumeration);
    // Every account of the password database once, in the database's order; when several entries
    // share a UID, the first one's place is kept.
    static QList<QRVUserIdentity> allUserIdentities();

    // Recreates an archived user; nullptr when the archive names an account this computer
    // does not have (see QRVIdentity).
    static std::shared_ptr<QRVUserIdentity> initWithCoder(KeyedUnarchiver &coder);

    uint32_t posixUID() const { return posixID(); }

    // The password entry's home folder and shell ("<NULL>" for an absent field, none without an
    // entry).
    std::optional<QString> homeDirectoryPath() const;
    std::optional<QString> defaultShellPath() const;

    // The user's groups, the primary group first and then the others in the database's order,
    // each once; GIDs whose identity cannot be made are left out. None without a password entry;
    // empty when the database cannot give the complete list.
    std::optional<QList<QRVGroupIdentity>> groupList() const;

private:
    explicit QRVUserIdentity(uint32_t uid);
};

Q_DECLARE_METATYPE(QRVUserIdentity)
