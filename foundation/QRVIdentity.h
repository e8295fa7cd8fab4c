#pragma once

#include "platform/ArchivableObject.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Uuid.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// A user or group account of the computer, keyed by its membership UUID and carrying its POSIX
// ID. Identities are values: the user and group classes add operations but no data, so an
// identity kept as a QRVIdentity (as in a share's list of mapped accounts) loses nothing and can
// be turned back with QRVUserIdentity::fromIdentity() or QRVGroupIdentity::fromIdentity().
// A default-constructed identity is the abstract one: no account, no UUID.
//
// In archives an identity is its UUID ("UUID") and, when shouldNSCodingUsePOSIXIDs() is set, its
// POSIX ID ("UID" or "GID"); which of the two it is read by decides whether a document moves
// between computers by account ID or by membership UUID.
class QRVIdentity : public ArchivableObject
{
public:
    // The account kinds that have images of their own.
    enum AccountKind { UserAccountKind = 0, GroupAccountKind = 1, EveryoneAccountKind = 2, NetworkAccountKind = 3 };

    QRVIdentity() = default;

    // The account of a membership UUID: a user identity when the UUID is a user's and the
    // password database has the UID, a group identity likewise; none otherwise.
    static std::optional<QRVIdentity> identityWithUUID(const Uuid &uuid);
    static std::optional<QRVIdentity> identityWithUUIDString(const QString &uuidString);

    bool isUserIdentity() const { return m_kind == Kind::User; }
    bool isGroupIdentity() const { return m_kind == Kind::Group; }
    // The name of the identity's class, as descriptions and log lines show it.
    QString className() const;

    const Uuid &UUID() const { return m_uuid; }
    // The platform's text form: upper case, without braces.
    QString UUIDString() const;

    // The UID of a user, the GID of a group, -1 for the abstract identity. IDs are shown and
    // compared as signed 32-bit values, so nobody (4294967294) is -2.
    int32_t posixIdentification() const;
    // A user's primary group from the password database (-1 when the UID has no entry), a group's
    // own GID, -1 for the abstract identity.
    int32_t primaryPosixGID() const;

    // The login or group name, or "<UID: n>" / "<GID: n>" for an ID without an entry; none for the
    // abstract identity.
    std::optional<QString> posixName() const;
    // A user's full-name field ("<NULL>" when the entry has none; none without an entry); a
    // group's name, as groups have no full name of their own here; none for the abstract identity.
    std::optional<QString> fullName() const;

    // Whether this user is a member of the group, by primary group or the group database.
    bool isMemberOfGroup(const QRVIdentity &group) const;

    // Orders by posixIdentification as signed values: -1, 0 or 1.
    int compare(const QRVIdentity &other) const;

    // "QRVUserIdentity: 'name' (full name, ID n)\n".
    QString description() const;

    // Equal when of the same kind with the same UUID: a user and a group never compare equal.
    bool operator==(const QRVIdentity &other) const { return m_kind == other.m_kind && m_uuid == other.m_uuid; }
    bool operator!=(const QRVIdentity &other) const { return !(*this == other); }

    QStringList archiveClassNames() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;
    // The archive classes of accounts, for the unarchiver's allow-list: the user and group
    // identities, and the identity classes of older versions (CollaborationIdentity).
    static QHash<QString, KeyedUnarchiver::Factory> archiveFactories();

    static QString pasteboardType();

    // The names of the application's images for an account kind ("QRVUser", "QRVUserGroup",
    // "QRVEveryone", "QRVNetwork"; empty for other kinds), and for an identity: the everyone image
    // for none, otherwise the user or group image by its kind. Accounts here have no pictures of
    // their own, so the choice never depends on the instance.
    static QString imageNameForAbstractType(int accountKind);
    static QString imageNameForIdentity(const QRVIdentity *identity);

    // Whether archives carry and are read by POSIX IDs ("UID"/"GID") rather than by UUID. The
    // application sets it once at start, before any document is read.
    static void setShouldNSCodingUsePOSIXIDs(bool usePOSIXIDs);
    static bool shouldNSCodingUsePOSIXIDs();

    // The user default "QRVTraceIdentityAccess": the full enumerations log their timing.
    static bool shouldTraceAccountQueries();

protected:
    enum class Kind { None, User, Group };

    QRVIdentity(Kind kind, const Uuid &uuid, uint32_t posixID)
        : m_kind(kind)
        , m_uuid(uuid)
        , m_posixID(posixID)
    {
    }

    uint32_t posixID() const { return m_posixID; }

    // The POSIX ID that an archived user (or group) is to be recreated with, by the archive switch;
    // none, logged, when the archive names an account this computer does not have.
    static std::optional<uint32_t> decodePosixID(KeyedUnarchiver &coder, Kind kind);

    // One identity for each ID of a database walk, in the walk's order (a later entry of the same
    // ID keeps the first one's place), with the timing line when tracing is on.
    template<typename Identity, typename Walk, typename Make>
    static QList<Identity> enumerateAccounts(const QString &className, bool ofUsers, Walk walk, Make make)
    {
        const bool tracing = shouldTraceAccountQueries();
        QElapsedTimer timer;
        timer.start();
        QList<Identity> identities;
        QSet<uint32_t> seen;
        for (uint32_t id : walk()) {
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (const std::optional<Identity> identity = make(id))
                identities.append(*identity);
        }
        if (tracing)
            traceFullEnumeration(className, ofUsers, double(timer.nsecsElapsed()) / 1e9, identities.size());
        return identities;
    }

private:
    static void traceFullEnumeration(const QString &className, bool ofUsers, double seconds, qsizetype count);

    Kind m_kind = Kind::None;
    Uuid m_uuid;
    uint32_t m_posixID = 0;
};

inline size_t qHash(const QRVIdentity &identity, size_t seed = 0)
{
    return qHash(identity.UUID(), seed);
}

Q_DECLARE_METATYPE(QRVIdentity)
