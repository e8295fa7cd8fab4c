#include "foundation/QRVIdentity.h"

#include "foundation/CollaborationIdentity.h"
#include "foundation/MembershipServices.h"
#include "foundation/NameServiceDatabase.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "platform/KeyedArchiver.h"
#include "platform/Log.h"

#include <QSettings>

#include <atomic>

namespace {

std::atomic<bool> codingUsesPOSIXIDs{false};

QString textOrNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("(null)");
}

} // namespace

std::optional<QRVIdentity> QRVIdentity::identityWithUUID(const Uuid &uuid)
{
    uint32_t id = 0;
    MembershipServices::IDType type;
    if (!MembershipServices::idForUUID(uuid, &id, &type))
        return std::nullopt;
    const NameServiceDatabase &database = NameServiceDatabase::shared();
    if (type == MembershipServices::UserIDType && database.userWithID(id))
        return QRVUserIdentity::userIdentityWithPosixUID(id);
    if (type == MembershipServices::GroupIDType && database.groupWithID(id))
        return QRVGroupIdentity::groupIdentityWithPosixGID(id);
    return std::nullopt;
}

std::optional<QRVIdentity> QRVIdentity::identityWithUUIDString(const QString &uuidString)
{
    return identityWithUUID(Uuid::fromString(uuidString));
}

QString QRVIdentity::className() const
{
    switch (m_kind) {
    case Kind::User:
        return QStringLiteral("QRVUserIdentity");
    case Kind::Group:
        return QStringLiteral("QRVGroupIdentity");
    case Kind::None:
        break;
    }
    return QStringLiteral("QRVIdentity");
}

QString QRVIdentity::UUIDString() const
{
    return m_uuid.UUIDString();
}

int32_t QRVIdentity::posixIdentification() const
{
    return m_kind == Kind::None ? -1 : int32_t(m_posixID);
}

int32_t QRVIdentity::primaryPosixGID() const
{
    switch (m_kind) {
    case Kind::User:
        if (const auto entry = NameServiceDatabase::shared().userWithID(m_posixID))
            return int32_t(entry->gid);
        return -1;
    case Kind::Group:
        return int32_t(m_posixID);
    case Kind::None:
        break;
    }
    return -1;
}

std::optional<QString> QRVIdentity::posixName() const
{
    switch (m_kind) {
    case Kind::User:
        if (const auto entry = NameServiceDatabase::shared().userWithID(m_posixID))
            return entry->name;
        return QStringLiteral("<UID: %1>").arg(int32_t(m_posixID));
    case Kind::Group:
        if (const auto entry = NameServiceDatabase::shared().groupWithID(m_posixID))
            return entry->name;
        return QStringLiteral("<GID: %1>").arg(int32_t(m_posixID));
    case Kind::None:
        break;
    }
    return std::nullopt;
}

std::optional<QString> QRVIdentity::fullName() const
{
    switch (m_kind) {
    case Kind::User:
        if (const auto entry = NameServiceDatabase::shared().userWithID(m_posixID))
            return entry->fullName.value_or(QStringLiteral("<NULL>"));
        return std::nullopt;
    case Kind::Group:
        return posixName();
    case Kind::None:
        break;
    }
    return std::nullopt;
}

bool QRVIdentity::isMemberOfGroup(const QRVIdentity &group) const
{
    bool isMember = false;
    return MembershipServices::checkMembership(m_uuid, group.m_uuid, &isMember) && isMember;
}

int QRVIdentity::compare(const QRVIdentity &other) const
{
    const int32_t mine = posixIdentification();
    const int32_t theirs = other.posixIdentification();
    return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
}

QString QRVIdentity::description() const
{
    return QStringLiteral("%1: '%2' (%3, ID %4)\n")
        .arg(className(), textOrNull(posixName()), textOrNull(fullName()), QString::number(posixIdentification()));
}

QStringList QRVIdentity::archiveClassNames() const
{
    if (m_kind == Kind::None)
        return QStringList{QStringLiteral("QRVIdentity")} + ArchivableObject::archiveClassNames();
    return QStringList{className(), QStringLiteral("QRVIdentity")} + ArchivableObject::archiveClassNames();
}

void QRVIdentity::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeObject(m_uuid.isValid() ? QVariant::fromValue(m_uuid) : QVariant(), QStringLiteral("UUID"));
    if (!shouldNSCodingUsePOSIXIDs())
        return;
    // IDs are written as the signed 32-bit values they are shown as, so nobody is -2.
    if (m_kind == Kind::User)
        coder.encodeInt32(qint32(m_posixID), QStringLiteral("UID"));
    else if (m_kind == Kind::Group)
        coder.encodeInt32(qint32(m_posixID), QStringLiteral("GID"));
}

QHash<QString, KeyedUnarchiver::Factory> QRVIdentity::archiveFactories()
{
    return {
        {QStringLiteral("QRVUserIdentity"), [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return QRVUserIdentity::initWithCoder(coder); }},
        {QStringLiteral("QRVGroupIdentity"), [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return QRVGroupIdentity::initWithCoder(coder); }},
        {QStringLiteral("CBUserIdentity"), [](KeyedUnarchiver &) -> ArchivableObjectPtr { return std::make_shared<CollaborationIdentity>(true); }},
        {QStringLiteral("CBGroupIdentity"), [](KeyedUnarchiver &) -> ArchivableObjectPtr { return std::make_shared<CollaborationIdentity>(false); }},
    };
}

std::optional<uint32_t> QRVIdentity::decodePosixID(KeyedUnarchiver &coder, Kind kind)
{
    const bool ofUser = kind == Kind::User;
    const QString idKey = ofUser ? QStringLiteral("UID") : QStringLiteral("GID");
    // Every ID has a membership UUID here, so an archived ID always gives its account. An archive
    // written without IDs is read by its UUID even with the switch set: taking the missing ID as 0
    // would turn every mapped account of such a document into root or wheel.
    if (shouldNSCodingUsePOSIXIDs() && coder.containsValueForKey(idKey))
        return uint32_t(coder.decodeInt32(idKey));

    const Uuid uuid = coder.decodeValueOfType<Uuid>(QStringLiteral("UUID"));
    if (coder.hasFailed())
        return std::nullopt;
    // A UUID made from an ID names that ID whether or not this computer has an account for it:
    // an ID is what the exports file and the server use, and an account mapped by its number
    // (nobody is -2, an ID no account has here) must come back as that number, not be dropped,
    // which would leave the share without its mapping and so open it wider.
    uint32_t id = 0;
    MembershipServices::IDType type;
    if (MembershipServices::idForUUID(uuid, &id, &type)) {
        if (ofUser && type == MembershipServices::UserIDType)
            return id;
        if (!ofUser && type == MembershipServices::GroupIDType)
            return id;
    }
    const QString uuidText = uuid.isValid() ? uuid.UUIDString() : Uuid(Uuid::Bytes{}).UUIDString();
    Log::defaultLog().notice(
        ofUser ? QStringLiteral("QRVUserIdentity: persistent representation refers to UUID %1 which is not present in this "
                                "operating system. This entry won't be recreated.")
                     .arg(uuidText)
               : QStringLiteral("QRVGroupIdentity: persistent representation refers to UUID %1 which is not present in this "
                                "OS. This entry won't be recreated.")
                     .arg(uuidText));
    return std::nullopt;
}

QString QRVIdentity::pasteboardType()
{
    return QStringLiteral("QRVIdentity");
}

QString QRVIdentity::imageNameForAbstractType(int accountKind)
{
    switch (accountKind) {
    case UserAccountKind:
        return QStringLiteral("QRVUser");
    case GroupAccountKind:
        return QStringLiteral("QRVUserGroup");
    case EveryoneAccountKind:
        return QStringLiteral("QRVEveryone");
    case NetworkAccountKind:
        return QStringLiteral("QRVNetwork");
    }
    return QString();
}

QString QRVIdentity::imageNameForIdentity(const QRVIdentity *identity)
{
    if (!identity)
        return imageNameForAbstractType(EveryoneAccountKind);
    if (identity->isUserIdentity())
        return imageNameForAbstractType(UserAccountKind);
    if (identity->isGroupIdentity())
        return imageNameForAbstractType(GroupAccountKind);
    return QString();
}

void QRVIdentity::setShouldNSCodingUsePOSIXIDs(bool usePOSIXIDs)
{
    codingUsesPOSIXIDs.store(usePOSIXIDs);
}

bool QRVIdentity::shouldNSCodingUsePOSIXIDs()
{
    return codingUsesPOSIXIDs.load();
}

bool QRVIdentity::shouldTraceAccountQueries()
{
    return QSettings().value(QStringLiteral("QRVTraceIdentityAccess")).toBool();
}

void QRVIdentity::traceFullEnumeration(const QString &className, bool ofUsers, double seconds, qsizetype count)
{
    // The line keeps the figures of the directory's identity query, which a computer with an
    // identity authority of its own answers separately. Here the name-service switch is the only
    // source, so the whole time is the database's and the query estimates nothing.
    const QByteArray name = className.toUtf8();
    Log::defaultLog().notice(QString::asprintf(
        "%s: Access to full %s account list took %g seconds (Core Services: %g s UNIX: %g s). Core Services estimated "
        "%llu accounts, actual number is %llu.",
        name.constData(), ofUsers ? "user" : "group", seconds, 0.0, seconds, 0ull, (unsigned long long)count));
}
