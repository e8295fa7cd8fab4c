// The presets of the share editor: each reads a summary of the share's fields and, when set,
// rewrites them to a predefined combination. Every change goes through the observed setters and
// lists, so bound controls and the share-definitions topic see it.

#include "model/NFSExport.h"

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"

#include <numeric>

namespace {

constexpr uint32_t RootPosixID = 0;
// The account and group "unknown" of the standard accounts.
constexpr uint32_t UnknownPosixID = 99;

// The security lists of minimumSecurity, by level.
const QList<QStringList> &securityLevels()
{
    static const QList<QStringList> levels = {
        {QStringLiteral("sys")},
        {QStringLiteral("sys"), QStringLiteral("krb5"), QStringLiteral("krb5i"), QStringLiteral("krb5p")},
        {QStringLiteral("krb5"), QStringLiteral("krb5i"), QStringLiteral("krb5p")},
        {QStringLiteral("krb5i"), QStringLiteral("krb5p")},
        {QStringLiteral("krb5p")},
        {QStringLiteral("sys"), QStringLiteral("krb5")},
    };
    return levels;
}

// The level that every list without a level of its own reads as.
constexpr qint64 OtherSecurityLevel = 5;

std::optional<QRVIPv4Address> networkNumber(const char *text)
{
    return QRVIPv4Address::initAsNetworkAddressWithString(QString::fromLatin1(text));
}

} // namespace

qint64 NFSExport::predefinedAccessMapping() const
{
    const QList<QRVIdentity> &identities = m_mappedIdentities.list();
    // A user with the group of its own ID is a preset whatever the mode says.
    if (identities.size() == 2 && identities[0].isUserIdentity() && identities[1].isGroupIdentity()
        && identities[0].posixIdentification() == identities[1].posixIdentification()) {
        const auto id = uint32_t(identities[0].posixIdentification());
        if (id == NobodyPosixID)
            return 1;
        if (id == RootPosixID)
            return 2;
    }
    return m_accessMapping == NoMapping && identities.isEmpty() ? 0 : 3;
}

void NFSExport::setPredefinedAccessMapping(qint64 value)
{
    m_mappedIdentities.clear();
    switch (value) {
    case 1:
        mapTo(AllUsersMapping, NobodyPosixID);
        break;
    case 2:
        mapTo(RootMapping, RootPosixID);
        break;
    case 3:
        mapTo(RootMapping, UnknownPosixID);
        break;
    default:
        setAccessMapping(NoMapping);
        break;
    }
}

void NFSExport::mapTo(int8_t mode, uint32_t id)
{
    // The preset names a group, and a group beside the no-groups flag is a mapping that validation
    // refuses; a flag left over from an earlier mapping would make the preset unusable.
    setBlocksGroupMapping(false);
    setAccessMapping(mode);
    const std::optional<QRVUserIdentity> user = QRVUserIdentity::userIdentityWithPosixUID(id);
    const std::optional<QRVGroupIdentity> group = QRVGroupIdentity::groupIdentityWithPosixGID(id);
    // Without both accounts the mode stays without identities, which validation reports, rather
    // than a mapping other than the one chosen.
    if (!user || !group)
        return;
    m_mappedIdentities.append(*user);
    m_mappedIdentities.append(*group);
}

void NFSExport::setPredefinedUserMapping(qint64 value)
{
    // Root is mapped to the account 99, all users to nobody.
    static const qint64 accessPresets[] = {0, 3, 1};
    if (value >= 0 && value < qint64(std::size(accessPresets)))
        setPredefinedAccessMapping(accessPresets[value]);
}

qint64 NFSExport::predefinedGroupMapping() const
{
    if (m_mappedIdentities.size() > 1)
        return 2;
    return m_blocksGroupMapping ? 1 : 0;
}

void NFSExport::setPredefinedGroupMapping(qint64 value)
{
    if ((value == 0 || value == 1) && m_mappedIdentities.size() > 1) {
        QList<qsizetype> groups(m_mappedIdentities.size() - 1);
        std::iota(groups.begin(), groups.end(), qsizetype(1));
        m_mappedIdentities.removeAt(groups);
    }
    setBlocksGroupMapping(value == 1);
}

qint64 NFSExport::predefinedClientAccess() const
{
    if (m_clientNetAddress)
        return 1;
    return m_clientList.isEmpty() ? 0 : 2;
}

void NFSExport::setPredefinedClientAccess(qint64 value)
{
    m_clientList.clear();
    setClientNetAddress(std::nullopt);
    setClientNetMask(std::nullopt);
    if (value == 1) {
        setClientNetAddress(networkNumber("127.0.0.0"));
        setClientNetMask(networkNumber("255.0.0.0"));
    } else if (value == 2) {
        m_clientList.append(NFSClient::clientWithSpecifier(QStringLiteral("localhost")));
    }
}

qint64 NFSExport::predefinedSubPathsMode() const
{
    if (!m_exportSubPaths.isEmpty())
        return 2;
    return m_allowsMountToAllDirs ? 1 : 0;
}

void NFSExport::setPredefinedSubPathsMode(qint64 value)
{
    m_exportSubPaths.clear();
    setAllowsMountToAllDirs(value == 1);
}

qint64 NFSExport::minimumSecurity() const
{
    const QSet<QString> listed(m_securityMechanisms.begin(), m_securityMechanisms.end());
    for (qint64 level = 0; level < OtherSecurityLevel; ++level) {
        const QStringList &mechanisms = securityLevels()[level];
        if (listed == QSet<QString>(mechanisms.cbegin(), mechanisms.cend()))
            return level;
    }
    return OtherSecurityLevel;
}

void NFSExport::setMinimumSecurity(qint64 value)
{
    setSecurityMechanisms(securityLevels().value(value));
}

void NFSExport::setSpecifiesAccessNetMask(bool value)
{
    setClientNetMask(value ? networkNumber("255.0.0.0") : std::nullopt);
}

void NFSExport::setSpecifiesEnforcedMountPath(bool value)
{
    setEnforcedMountPath(value ? std::optional<QString>(m_exportPath) : std::nullopt);
}

void NFSExport::setSpecifiesEnforcedUUID(bool value)
{
    Uuid uuid;
    if (value) {
        if (const std::optional<QRVActiveFileSystem> fileSystem = QRVActiveFileSystem::fileSystemAtPath(m_exportPath))
            uuid = fileSystem->arbitrationUUID();
    }
    setEnforcedUUID(uuid);
}

void NFSExport::setSupports(bool value, const QString &systemSecurityWithKey)
{
    // A check box may be set to what it shows; that must not list the mechanism twice.
    if (!value)
        m_securityMechanisms.removeAll(systemSecurityWithKey);
    else if (!supports(systemSecurityWithKey))
        m_securityMechanisms.append(systemSecurityWithKey);
}

std::optional<QRVIdentity> NFSExport::mappedUserIdentity() const
{
    if (m_mappedIdentities.isEmpty())
        return std::nullopt;
    return m_mappedIdentities.first();
}

void NFSExport::setMappedUserIdentity(const std::optional<QRVIdentity> &identity)
{
    if (!identity)
        m_mappedIdentities.clear();
    else if (m_mappedIdentities.isEmpty())
        m_mappedIdentities.append(*identity);
    else
        m_mappedIdentities.replace(0, *identity);
}

QList<QRVIdentity> NFSExport::mappedGroupIdentities() const
{
    return m_mappedIdentities.list().mid(1);
}

qsizetype NFSExport::countOfMappedGroupIdentities() const
{
    return std::max(m_mappedIdentities.size() - 1, qsizetype(0));
}

std::optional<QRVIdentity> NFSExport::objectInMappedGroupIdentitiesAtIndex(qsizetype index) const
{
    if (index < 0 || index >= countOfMappedGroupIdentities())
        return std::nullopt;
    return m_mappedIdentities.at(index + 1);
}

void NFSExport::insertObject(const QRVIdentity &identity, qsizetype inMappedGroupIdentitiesAtIndex)
{
    // Groups mean nothing without the user they are given to.
    if (m_mappedIdentities.isEmpty() || inMappedGroupIdentitiesAtIndex < 0
        || inMappedGroupIdentitiesAtIndex > countOfMappedGroupIdentities())
        return;
    m_mappedIdentities.insert(inMappedGroupIdentitiesAtIndex + 1, identity);
}

void NFSExport::removeObjectFromMappedGroupIdentitiesAtIndex(qsizetype index)
{
    if (index >= 0 && index < countOfMappedGroupIdentities())
        m_mappedIdentities.removeAt(index + 1);
}
