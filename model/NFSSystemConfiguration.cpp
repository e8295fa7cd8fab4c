/*
 * Holds the NFS client, server and automounter settings and converts them to and from property
 * lists, archives and the text of two configuration files. Each table row gives a setting's names,
 * type, default and limit; the loops walk that table and switch on the type. Numbers and switches
 * share one array indexed like the table, while the domain, the option lists and the variables
 * have fields of their own. Parsing a file returns a map for updateContentsWithPropertyList, but
 * puts lists and variables straight into the object. isValidGetError has to run before the data
 * methods, which do not look for line breaks themselves.
 */
#include "model/NFSSystemConfiguration.h"

#include "model/NFSMountRequest.h"
#include "model/QRVMountSettings.h"
#include "model/QRVTarnwickError.h"
#include "platform/Error.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/Log.h"
#include "platform/SystemLayout.h"

#include <QFile>
#include <QStringDecoder>

#include <limits>

using Type = NFSSystemSetting::Type;
using Group = NFSSystemSetting::Group;
using Setting = NFSSystemConfiguration::Setting;
using enum NFSSystemConfiguration::Setting;

namespace {

const QString ClassName = QStringLiteral("NFSSystemConfiguration");

// The settings table, in the order of the property-list and archive keys, which is also the
// order in which a property list is applied.
const std::array<NFSSystemSetting, NFSSystemConfiguration::SettingCount> Settings{{
    {"allowsAsyncClientMode", "nfs.client.allow_async", Type::Bool, Group::Client},
    {"maximumClientThreads", "nfs.client.nfsiod_thread_max", Type::Unsigned, Group::Client, 16},
    {"defaultMountOptions", "nfs.client.mount.options", Type::OptionList, Group::Client},
    {"permCacheTimeout", "nfs.client.access_cache_timeout", Type::Unsigned, Group::Client, 60},
    {"serverWarningTimeout", "nfs.client.initialdowndelay", Type::Unsigned, Group::Client, 12},
    {"serverWarningNextTimeout", "nfs.client.nextdowndelay", Type::Unsigned, Group::Client, 30},
    {"statBufferSize", "nfs.client.iosize", Type::Unsigned, Group::Client, 1048576},
    {"maximumStatRate", "nfs.client.statfs_rate_limit", Type::Unsigned, Group::Client, 10},
    {"usesAccessForGetAttr", "nfs.client.access_for_getattr", Type::Bool, Group::Client},
    {"callbackPortNumber", "nfs.client.callback_port", Type::Unsigned, Group::Client, 0, 65535},
    {"clientOptimizationMode", "nfs.client.is_mobile", Type::Signed, Group::Client},
    {"nfs4DefaultDomain", "nfs.client.default_nfs4domain", Type::Text, Group::Client, 0, 0, "nfs.client.default_nfs4domain"},
    {"automountTimeout", "AUTOMOUNT_TIMEOUT", Type::Unsigned, Group::Automounter, 3600, 0, "AUTOMOUNT_TIMEOUT"},
    {"isAutomountVerbose", "AUTOMOUNT_VERBOSE", Type::Bool, Group::Automounter, 0, 0, "AUTOMOUNT_TIMEOUT"},
    {"isAutomountDVerbose", "AUTOMOUNTD_VERBOSE", Type::Bool, Group::Automounter, 0, 0, "AUTOMOUNT_TIMEOUT"},
    {"isHidingAutomounts", "AUTOMOUNTD_NOBROWSE", Type::Bool, Group::Automounter, 0, 0, "AUTOMOUNT_TIMEOUT"},
    {"isEnforcingNOSUID", "AUTOMOUNTD_NOSUID", Type::Bool, Group::Automounter, 1},
    {"automountDTraceLevel", "AUTOMOUNTD_TRACE", Type::Unsigned, Group::Automounter, 0, 0, "AUTOMOUNT_TIMEOUT"},
    {"defaultAutomountOptions", "AUTOMOUNTD_MNTOPTS", Type::OptionList, Group::Automounter, 0, 0, "AUTOMOUNT_TIMEOUT"},
    {"automounterVariables", "AUTOMOUNTD_ENV", Type::Variables, Group::Automounter, 0, 0, "AUTOMOUNT_TIMEOUT"},
    {"statDaemonPortNumber", "nfs.statd.port", Type::Unsigned, Group::Server, 0, 65535},
    {"statDaemonDebugLevel", "nfs.statd.verbose", Type::Unsigned, Group::Server},
    {"statDaemonSendsViaTCP", "nfs.statd.send_using_tcp", Type::Bool, Group::Server},
    {"statDaemonAllowsTCP", "nfs.statd.tcp", Type::Bool, Group::Server, 1, 0, "nfs.statd.tcp"},
    {"statDaemonAllowsUDP", "nfs.statd.udp", Type::Bool, Group::Server, 1, 0, "nfs.statd.tcp"},
    {"lockingGracePeriod", "nfs.lockd.grace_period", Type::Unsigned, Group::Server, 45},
    {"lockMonitorTimeout", "nfs.lockd.host_monitor_cache_timeout", Type::Unsigned, Group::Server, 60},
    {"lockShutdownDelayClient", "nfs.lockd.shutdown_delay_client", Type::Unsigned, Group::Server, 180},
    {"lockShutdownDelayServer", "nfs.lockd.shutdown_delay_server", Type::Unsigned, Group::Server, 180},
    {"lockDaemonPortNumber", "nfs.lockd.port", Type::Unsigned, Group::Server, 0, 65535},
    {"lockDaemonDebugLevel", "nfs.lockd.verbose", Type::Unsigned, Group::Server},
    {"lockDaemonSendsViaTCP", "nfs.lockd.send_using_tcp", Type::Bool, Group::Server},
    {"lockDaemonSendsMatching", "nfs.lockd.send_using_mnt_transport", Type::Bool, Group::Server},
    {"lockDaemonAllowsTCP", "nfs.lockd.tcp", Type::Bool, Group::Server, 1, 0, "nfs.lockd.tcp"},
    {"lockDaemonAllowsUDP", "nfs.lockd.udp", Type::Bool, Group::Server, 1, 0, "nfs.lockd.tcp"},
    {"quotaDaemonAllowsTCP", "nfs.rquota.tcp", Type::Bool, Group::Server, 1, 0, "nfs.rquota.tcp"},
    {"quotaDaemonAllowsUDP", "nfs.rquota.udp", Type::Bool, Group::Server, 1, 0, "nfs.rquota.tcp"},
    {"allowsAsyncServerMode", "nfs.server.async", Type::Bool, Group::Server},
    {"advertisesWithBonjour", "nfs.server.bonjour", Type::Bool, Group::Server, 1},
    {"advertisesLocallyOnly", "nfs.server.bonjour.local_domain_only", Type::Bool, Group::Server},
    {"generatesFSEvents", "nfs.server.fsevents", Type::Bool, Group::Server, 1},
    {"allowsFileMounts", "nfs.server.mount.regular_files", Type::Bool, Group::Server},
    {"requiresReservedMountPort", "nfs.server.mount.require_resv_port", Type::Bool, Group::Server, 1},
    {"requiresReservedNFSPort", "nfs.server.require_resv_port", Type::Bool, Group::Server},
    {"supportsTCP", "nfs.server.tcp", Type::Bool, Group::Server, 1},
    {"supportsUDP", "nfs.server.udp", Type::Bool, Group::Server, 1},
    {"maintainsUserStats", "nfs.server.user_stats", Type::Bool, Group::Server, 1},
    {"allowsStatusCrashRequest", "nfs.statd.simu_crash_allowed", Type::Bool, Group::Server},
    {"serverDebugLevel", "nfs.server.verbose", Type::Unsigned, Group::Server},
    {"serverMountPortNumber", "nfs.server.mount.port", Type::Unsigned, Group::Server, 0, 65535},
    {"serverNFSPortNumber", "nfs.server.port", Type::Unsigned, Group::Server, 2049, 65535},
    {"serverQuotaPortNumber", "nfs.server.rquota.port", Type::Unsigned, Group::Server, 0, 65535},
    {"numberOfServiceThreads", "nfs.server.nfsd_threads", Type::Unsigned, Group::Server, 8},
    {"requestCacheSize", "nfs.server.reqcache_size", Type::Unsigned, Group::Server, 64},
    {"requestQueueLength", "nfs.server.request_queue_length", Type::Unsigned, Group::Server, 128},
    {"writeGatherDelayNFSv2", "nfs.server.wg_delay", Type::Unsigned, Group::Server, 1000},
    {"writeGatherDelayNFSv3", "nfs.server.wg_delay_v3", Type::Unsigned, Group::Server},
    {"exportHashTableSize", "nfs.server.export_hash_size", Type::Unsigned, Group::Server, 64, 0, "nfs.server.export_hash_size"},
}};

// The order of the lines in "/etc/nfs.conf". It is the order in which the settings came into the
// file over time; the daemons do not care, but keeping it makes regenerated files compare
// line by line with the ones earlier versions wrote.
const std::array<Setting, 50> ConfigurationFileOrder{{
    AllowsAsyncClientMode,
    MaximumClientThreads,
    DefaultMountOptions,
    PermCacheTimeout,
    ServerWarningTimeout,
    ServerWarningNextTimeout,
    StatBufferSize,
    MaximumStatRate,
    StatDaemonPortNumber,
    StatDaemonDebugLevel,
    LockingGracePeriod,
    LockMonitorTimeout,
    LockShutdownDelayClient,
    LockShutdownDelayServer,
    LockDaemonPortNumber,
    LockDaemonDebugLevel,
    AllowsAsyncServerMode,
    AdvertisesWithBonjour,
    GeneratesFSEvents,
    AllowsFileMounts,
    RequiresReservedMountPort,
    RequiresReservedNFSPort,
    SupportsTCP,
    SupportsUDP,
    MaintainsUserStats,
    ServerDebugLevel,
    ServerMountPortNumber,
    ServerNFSPortNumber,
    ServerQuotaPortNumber,
    NumberOfServiceThreads,
    RequestCacheSize,
    RequestQueueLength,
    WriteGatherDelayNFSv2,
    WriteGatherDelayNFSv3,
    AdvertisesLocallyOnly,
    AllowsStatusCrashRequest,
    ExportHashTableSize,
    UsesAccessForGetAttr,
    CallbackPortNumber,
    StatDaemonSendsViaTCP,
    StatDaemonAllowsTCP,
    StatDaemonAllowsUDP,
    LockDaemonSendsViaTCP,
    LockDaemonAllowsTCP,
    LockDaemonAllowsUDP,
    QuotaDaemonAllowsTCP,
    QuotaDaemonAllowsUDP,
    ClientOptimizationMode,
    LockDaemonSendsMatching,
    Nfs4DefaultDomain,
}};

// These two are property names, not file keys. optionListForKey picks a list by them and
// description() passes the table's property names to the same lookup, so they have to match the
// property column of Settings.
const QString DefaultMountOptionsProperty = QStringLiteral("defaultMountOptions");
const QString DefaultAutomountOptionsProperty = QStringLiteral("defaultAutomountOptions");

// The derived keys and the stored switches each of them is computed from.
struct DerivedKey
{
    // The name under which valueForKey and setValueForKey know the mode. Both compare it with
    // literals of their own, so a new row here also needs a branch in each of them.
    const char *property;
    // The two switches the mode depends on. A mode that rests on a single switch names it twice,
    // as statusDaemonSendMode does, because the dependency entry is built from both fields.
    Setting first;
    Setting second;
};
const std::array<DerivedKey, 6> DerivedKeys{{
    {"serverProtocolMode", SupportsTCP, SupportsUDP},
    {"statusDaemonProtocolMode", StatDaemonAllowsTCP, StatDaemonAllowsUDP},
    {"lockDaemonProtocolMode", LockDaemonAllowsTCP, LockDaemonAllowsUDP},
    {"quotaDaemonProtocolMode", QuotaDaemonAllowsTCP, QuotaDaemonAllowsUDP},
    {"statusDaemonSendMode", StatDaemonSendsViaTCP, StatDaemonSendsViaTCP},
    {"lockDaemonSendMode", LockDaemonSendsViaTCP, LockDaemonSendsMatching},
}};

// modificationMarker changes with every stored setting, and each derived key with its switches.
const ObservableObject::KeyDependencies &dependencies()
{
    using KeyDependencies = ObservableObject::KeyDependencies;
    // Built on the first call and shared by all instances from then on. The initialisation of a
    // local static runs once even when several threads arrive together.
    static const KeyDependencies table = [] {
        QStringList stored;
        for (const NFSSystemSetting &setting : Settings)
            stored.append(QString::fromLatin1(setting.property));
        // The marker's entry lists every property of the table, so a new row in Settings is
        // covered without a change here.
        KeyDependencies result(KeyDependencies(), {{ObservableObject::ModificationMarkerKey, stored}});
        for (const DerivedKey &derived : DerivedKeys) {
            // A table is extended by building a new one on top of the previous one, so each pass
            // wraps the result of the pass before and adds one derived key.
            result = KeyDependencies(result, {{QString::fromLatin1(derived.property),
                                               {NFSSystemConfiguration::property(derived.first),
                                                NFSSystemConfiguration::property(derived.second)}}});
        }
        return result;
    }();
    return table;
}

// Tells the computed modes apart from stored properties and unknown names. The result points into
// the constant table, so it stays valid for the life of the program; null means that the name is
// not a derived key.
const DerivedKey *derivedKey(QStringView property)
{
    for (const DerivedKey &derived : DerivedKeys) {
        if (property == QLatin1String(derived.property))
            return &derived;
    }
    return nullptr;
}

// Both files are written as root and read line by line, so a line break in a value would add
// settings of its own, and a NUL would cut the line short for the daemons.
bool isUsableInLine(const QString &text)
{
    return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) && !text.contains(QChar(0));
}

// Accepts the ASCII digits alone. QChar::isDigit would also take digits of other scripts, for
// which subtracting '0' in integerReading gives no sensible number.
bool isDecimalDigit(QChar character)
{
    return character >= QLatin1Char('0') && character <= QLatin1Char('9');
}

// The integer reading of a value: decimal with an optional sign, up to the first other character,
// 0 without digits. Readings beyond 64 bits saturate rather than wrap into another value.
qint64 integerReading(QStringView text)
{
    // Examples: "12abc" gives 12, "-5" gives -5, and "abc" or a lone "-" gives 0. Spaces are not
    // skipped, so callers pass trimmed text.
    qsizetype position = 0;
    bool isNegative = false;
    // At most one sign is taken. In "--5" the second sign is already a character that is no digit,
    // so the reading ends there with 0.
    if (position < text.size() && (text[position] == QLatin1Char('-') || text[position] == QLatin1Char('+')))
        isNegative = text[position++] == QLatin1Char('-');
    // This is 2^63, the magnitude of the smallest qint64 and one more than the largest, so both
    // signs can be checked against the same bound.
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max()) + 1;
    quint64 magnitude = 0;
    for (; position < text.size() && isDecimalDigit(text[position]); ++position) {
        magnitude = magnitude * 10 + quint64(text[position].unicode() - '0');
        if (magnitude >= limit) {
            magnitude = limit;
            while (position + 1 < text.size() && isDecimalDigit(text[position + 1]))
                ++position;
        }
    }
    // A magnitude of 2^63 has no positive qint64 to negate, which is why the minimum is returned
    // directly instead of being computed.
    if (isNegative)
        return magnitude >= limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return magnitude >= limit ? std::numeric_limits<qint64>::max() : qint64(magnitude);
}

// The date in the generated-by comments, in UTC so that it reads the same everywhere.
QString generationDate(const QDateTime &now)
{
    // The offset is appended as fixed text, which is correct because the time has been converted
    // to UTC just before.
    return now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Returned when every setting of the file has its default. It carries no date, so repeated writes
// of an all-default configuration give the same bytes.
const char *const EmptyConfigurationFileText = "#\n# nfs.conf: the NFS configuration file\n#\n";

} // namespace

// Gives every setting its default, the state on which all the ways of reading build: whatever a
// source does not mention stays as it is set here. The domain starts as an empty string that is
// not null, as the setter and the decoder also leave it.
NFSSystemConfiguration::NFSSystemConfiguration()
    : m_nfs4DefaultDomain(QStringLiteral(""))
{
    // The table has no column for list defaults, so the one list that does not start empty is
    // filled here.
    m_defaultAutomountOptions.setList({QStringLiteral("nosuid"), QStringLiteral("nodev")});
    // The array has a cell for every row, including the text and list rows. Their cells are filled
    // too but hold no value of the setting, which keeps one index good for both table and array.
    for (int index = 0; index < SettingCount; ++index)
        m_numbers[size_t(index)] = Settings[size_t(index)].defaultValue;
}

NFSSystemConfiguration::~NFSSystemConfiguration() = default;

// Starts from the defaults, so keys missing from the list keep them. A value that is not a map
// gives an object with defaults only, not a null pointer.
std::unique_ptr<NFSSystemConfiguration> NFSSystemConfiguration::initFromPropertyList(const QVariant &plist)
{
    auto configuration = std::make_unique<NFSSystemConfiguration>();
    configuration->updateContentsWithPropertyList(plist);
    return configuration;
}

// Reads both files into one object. A file that cannot be opened adds nothing and is not reported,
// so two missing files give the defaults; null comes back only for an empty path.
std::unique_ptr<NFSSystemConfiguration> NFSSystemConfiguration::initWithContentsOfFile(const QString &path,
                                                                                       const QString &autoFSFile)
{
    if (path.isEmpty() || autoFSFile.isEmpty())
        return nullptr;
    auto configuration = std::make_unique<NFSSystemConfiguration>();
    // The parser has to be called on the object being built, because it stores option lists and
    // variables there itself. The map it returns holds the remaining settings and is applied
    // afterwards.
    configuration->updateContentsWithPropertyList(configuration->propertiesFromConfigurationFileAtPath(path));
    // The same parser serves both files and does not check which keys belong to which. A key that
    // appears in both therefore ends with the value of this second file.
    configuration->updateContentsWithPropertyList(configuration->propertiesFromConfigurationFileAtPath(autoFSFile));
    return configuration;
}

// Restores the object row by row from the keys that encodeWithCoder writes, which are the
// configuration file keys and not the property names.
std::shared_ptr<NFSSystemConfiguration> NFSSystemConfiguration::initWithCoder(KeyedUnarchiver &coder)
{
    auto configuration = std::make_shared<NFSSystemConfiguration>();
    for (int index = 0; index < SettingCount; ++index) {
        const NFSSystemSetting &row = Settings[size_t(index)];
        // A gate is a key whose absence shows that the archive lacks a whole group of settings.
        // Without "nfs.lockd.tcp", for example, both lockDaemonAllowsTCP and lockDaemonAllowsUDP
        // keep their default of 1 instead of being decoded as off.
        if (row.archiveGate && !coder.containsValueForKey(QString::fromLatin1(row.archiveGate)))
            continue;
        const QString key = QString::fromLatin1(row.key);
        // Nobody observes an object that is still being made, so the values are stored directly.
        switch (row.type) {
        case Type::Bool:
            configuration->m_numbers[size_t(index)] = coder.decodeBool(key) ? 1 : 0;
            break;
        case Type::Unsigned:
        case Type::Signed:
            // Going through qint64 extends the sign, so a negative 32-bit number fills the cell
            // with the pattern of the same negative 64-bit number: -1 becomes all one bits and
            // still reads as -1 when taken as signed.
            configuration->m_numbers[size_t(index)] = quint64(qint64(coder.decodeInt32(key)));
            break;
        case Type::Text: {
            const QVariant domain = coder.decodeObject(key);
            // Anything but a string, a missing object included, becomes the empty domain, which
            // stands for no domain set.
            configuration->m_nfs4DefaultDomain = domain.typeId() == QMetaType::QString ? domain.toString()
                                                                                       : QStringLiteral("");
            break;
        }
        // Once a row is past its gate, an unusable value empties the list. For the automount
        // options this replaces the "nosuid" and "nodev" that the constructor put there.
        case Type::OptionList:
            (index == DefaultMountOptions ? configuration->m_defaultMountOptions
                                          : configuration->m_defaultAutomountOptions)
                .setList(optionListFromValue(coder.decodeObject(key)).value_or(QStringList()));
            break;
        case Type::Variables:
            // Entries without a string name and a string value are dropped one by one by
            // variablesFromValue; the others are still restored.
            configuration->m_automounterVariables.setList(
                variablesFromValue(coder.decodeObject(key)).value_or(QList<AutomounterVariable>()));
            break;
        }
    }
    return configuration;
}

// The own name comes first and the names of the base class follow, so the list runs from the most
// specific class to the most general.
QStringList NFSSystemConfiguration::archiveClassNames() const
{
    return QStringList{ClassName} + ArchivableObject::archiveClassNames();
}

// Writes every row, defaults included. Each gate key is itself the key of a row, so an archive
// made here passes all the gates in initWithCoder.
void NFSSystemConfiguration::encodeWithCoder(KeyedArchiver &coder) const
{
    for (int index = 0; index < SettingCount; ++index) {
        const auto setting = Setting(index);
        switch (Settings[size_t(index)].type) {
        case Type::Bool:
            // Switches go out as booleans although they live in the numeric array, matching the
            // decodeBool call of the decoder. The kind of value has to stay the same on both sides
            // for each type.
            coder.encodeBool(flag(setting), key(setting));
            break;
        case Type::Unsigned:
        case Type::Signed:
            // The archive keeps 32 bits of every number; larger values come back changed.
            coder.encodeInt32(qint32(quint32(m_numbers[size_t(index)])), key(setting));
            break;
        case Type::Text:
        case Type::OptionList:
        case Type::Variables:
            // The objects have the same shape as in a property list: a string, a list of strings,
            // or a list of name and value maps. The decoder can therefore use the same conversion
            // helpers as the setters.
            coder.encodeObject(valueOfSetting(setting), key(setting));
            break;
        }
    }
}

std::span<const NFSSystemSetting> NFSSystemConfiguration::settings()
{
    return Settings;
}

// Returns the position in Settings, which callers cast to Setting, so the enumerators have to
// stand in the same order as the rows. The search looks at property names; a file key such as
// "nfs.server.port" gives -1.
int NFSSystemConfiguration::indexOfProperty(QStringView property)
{
    for (int index = 0; index < SettingCount; ++index) {
        if (property == QLatin1String(Settings[size_t(index)].property))
            return index;
    }
    return -1;
}

// Collects the settings of one area under their file keys, with default values included. An area
// that is none of the three known values gives an empty map.
QVariantMap NFSSystemConfiguration::propertyListForArea(qint64 area) const
{
    QVariantMap plist;
    if (area != BothAreas && area != ClientArea && area != ServerArea)
        return plist;
    for (int index = 0; index < SettingCount; ++index) {
        const auto setting = Setting(index);
        if (area == BothAreas || Settings[size_t(index)].area() == area)
            plist.insert(key(setting), valueOfSetting(setting));
    }
    return plist;
}

// Applies the entries of a map keyed by file keys. The loop runs over the table and not over the
// map, so unknown keys are ignored and settings without an entry keep their values.
void NFSSystemConfiguration::updateContentsWithPropertyList(const QVariant &plist)
{
    if (plist.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap values = plist.toMap();
    for (int index = 0; index < SettingCount; ++index) {
        const auto setting = Setting(index);
        const auto found = values.constFind(key(setting));
        if (found == values.constEnd())
            continue;
        // The client's mount options are added to what the object holds; this is only used on
        // fresh objects, whose list is empty.
        if (setting == DefaultMountOptions) {
            // The file parser leaves this key out of its map after storing the list itself, so
            // applying that map does not append the options a second time. With a list of ["ro"]
            // held and ["nosuid"] given, the result is ["ro", "nosuid"].
            if (const auto options = optionListFromValue(*found))
                setDefaultMountOptions(defaultMountOptions() + *options);
            continue;
        }
        // A text where a number belongs (or the reverse) is refused by the setter's type check
        // and leaves the setting as it is.
        if (Settings[size_t(index)].type == Type::Text && found->typeId() != QMetaType::QString)
            continue;
        // The result is not looked at: a refused value leaves its setting unchanged and the
        // remaining entries are still applied.
        setValueOfSetting(setting, *found);
    }
}

// Replaces this object's settings in the given area by those of the other. Lists and variables are
// replaced too, not merged as the mount options are in updateContentsWithPropertyList.
void NFSSystemConfiguration::overrideWithConfiguration(const NFSSystemConfiguration *other, qint64 area)
{
    if (!other || (area != BothAreas && area != ClientArea && area != ServerArea))
        return;
    for (int index = 0; index < SettingCount; ++index) {
        if (area == BothAreas || Settings[size_t(index)].area() == area)
            copySetting(Setting(index), *other);
    }
}

// Copies through the setters and not into the fields, so a configuration that is already being
// observed goes through the usual change handling. No type check is needed, because both sides use
// the same row.
void NFSSystemConfiguration::copySetting(Setting setting, const NFSSystemConfiguration &other)
{
    switch (Settings[size_t(setting)].type) {
    case Type::Bool:
        setFlag(setting, other.flag(setting));
        break;
    case Type::Unsigned:
        setUnsignedValue(setting, other.unsignedValue(setting));
        break;
    case Type::Signed:
        setSignedValue(setting, other.signedValue(setting));
        break;
    case Type::Text:
        setNfs4DefaultDomain(other.m_nfs4DefaultDomain);
        break;
    case Type::OptionList:
        if (setting == DefaultMountOptions)
            setDefaultMountOptions(other.defaultMountOptions());
        else
            setDefaultAutomountOptions(other.defaultAutomountOptions());
        break;
    case Type::Variables:
        setAutomounterVariables(other.automounterVariables());
        break;
    }
}

// Gives the property list form of a setting, used for property lists, archives and valueForKey
// alike. setValueOfSetting accepts each form returned here, so a value can be read and set again
// without conversion.
QVariant NFSSystemConfiguration::valueOfSetting(Setting setting) const
{
    switch (Settings[size_t(setting)].type) {
    case Type::Bool:
        return flag(setting);
    case Type::Unsigned:
        // The width and sign are fixed explicitly so that the variant's type depends on the row
        // alone and not on the size of the number.
        return QVariant::fromValue<quint64>(unsignedValue(setting));
    case Type::Signed:
        return QVariant::fromValue<qint64>(signedValue(setting));
    case Type::Text:
        return m_nfs4DefaultDomain;
    case Type::OptionList:
        // The list is turned from a QStringList into a QVariantList, the general list form, whose
        // elements are checked again one by one when it is read back.
        return valueFromOptionList(setting == DefaultMountOptions ? defaultMountOptions() : defaultAutomountOptions());
    case Type::Variables:
        return valueFromVariables(automounterVariables());
    }
    return {};
}

// Returns whether the value had a usable type, not whether it is in range. A port of 70000 is
// stored as it is; the maximum is applied by isValidGetError or validateValueForKey.
bool NFSSystemConfiguration::setValueOfSetting(Setting setting, const QVariant &value)
{
    switch (Settings[size_t(setting)].type) {
    case Type::Bool:
        // The conversion yields nothing for a value it does not accept, and in that case the
        // setting is not touched. The two numeric cases below follow the same pattern.
        if (const auto number = QRVMountSettings::boolFromNumber(value)) {
            setFlag(setting, *number);
            return true;
        }
        return false;
    case Type::Unsigned:
        if (const auto number = QRVMountSettings::unsignedFromNumber(value)) {
            setUnsignedValue(setting, *number);
            return true;
        }
        return false;
    case Type::Signed:
        if (const auto number = QRVMountSettings::signedFromNumber(value)) {
            setSignedValue(setting, *number);
            return true;
        }
        return false;
    case Type::Text:
        // An invalid variant is taken as "no domain" and clears the setting: its toString() is a
        // null string, which setNfs4DefaultDomain turns into an empty one.
        if (!value.isValid() || value.typeId() == QMetaType::QString) {
            setNfs4DefaultDomain(value.toString());
            return true;
        }
        return false;
    case Type::OptionList:
        // An empty list is a usable value and clears the options. Only a value that is no list at
        // all is refused.
        if (const auto options = optionListFromValue(value)) {
            if (setting == DefaultMountOptions)
                setDefaultMountOptions(*options);
            else
                setDefaultAutomountOptions(*options);
            return true;
        }
        return false;
    case Type::Variables:
        if (const auto variables = variablesFromValue(value)) {
            setAutomounterVariables(*variables);
            return true;
        }
        return false;
    }
    return false;
}

// Distinguishes "not a list" (no result) from "an empty list", so that callers can refuse the
// first and store the second.
std::optional<QStringList> NFSSystemConfiguration::optionListFromValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList options;
    for (const QVariant &element : value.toList()) {
        // Elements of other types are left out without refusing the rest: ["ro", 5, "nosuid"]
        // becomes ["ro", "nosuid"].
        if (element.typeId() == QMetaType::QString)
            options.append(element.toString());
    }
    return options;
}

// Reads a list of maps that each carry a name and a value. The order is kept and repeated names
// are not merged, so every usable entry becomes one variable.
std::optional<QList<NFSSystemConfiguration::AutomounterVariable>>
NFSSystemConfiguration::variablesFromValue(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<AutomounterVariable> variables;
    for (const QVariant &element : value.toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap dictionary = element.toMap();
        const QVariant name = dictionary.value(VariableNameKey);
        const QVariant variableValue = dictionary.value(VariableValueKey);
        // Both entries have to be strings. A missing one is an invalid variant and fails the same
        // check, so such a map is skipped as a whole.
        if (name.typeId() == QMetaType::QString && variableValue.typeId() == QMetaType::QString)
            variables.append({name.toString(), variableValue.toString()});
    }
    return variables;
}

QVariantList NFSSystemConfiguration::valueFromOptionList(const QStringList &options)
{
    QVariantList list;
    for (const QString &option : options)
        list.append(option);
    return list;
}

QVariantList NFSSystemConfiguration::valueFromVariables(const QList<AutomounterVariable> &variables)
{
    QVariantList list;
    // Writes exactly the two keys that variablesFromValue looks up, so the lists convert back
    // without loss.
    for (const AutomounterVariable &variable : variables)
        list.append(QVariantMap{{VariableNameKey, variable.name}, {VariableValueKey, variable.value}});
    return list;
}

// MARK: - The two configuration files

QVariantMap NFSSystemConfiguration::propertiesFromConfigurationFileAtPath(const QString &path)
{
    // The path is passed through SystemLayout before it is opened, so the name given here need not
    // be the one used on disk.
    QFile file(SystemLayout::path(path));
    // An unreadable file looks the same to the caller as an empty one: an empty map, with the
    // object's lists and variables left alone.
    if (!file.open(QIODevice::ReadOnly))
        return QVariantMap();
    return propertiesFromConfigurationData(file.readAll());
}

// Parses the text of either file. The result is the map of single values under their file keys;
// mount options and environment variables are stored in this object as their lines are met, so the
// map alone is not the whole file.
QVariantMap NFSSystemConfiguration::propertiesFromConfigurationData(const QByteArray &data)
{
    QVariantMap properties;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(data);
    // Invalid UTF-8 anywhere rejects the whole file before a line is looked at, so no setting is
    // taken from a partly damaged text.
    if (data.isEmpty() || decoder.hasError())
        return properties;

    const Log &log = Log::defaultLog();
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return of files with CRLF line ends, since the text
        // is split at the line feed alone.
        const QString content = line.trimmed();
        // Only a "#" at the start makes a line a comment. In "nfs.server.port = 2050 # test" the
        // value is "2050 # test", which integerReading still reads as 2050.
        if (content.isEmpty() || content.startsWith(QLatin1Char('#')))
            continue;
        // The first "=" separates key and value, so "AUTOMOUNTD_ENV=OPTS=a=b" gives the key
        // AUTOMOUNTD_ENV and the value "OPTS=a=b".
        const qsizetype equals = content.indexOf(QLatin1Char('='));
        if (equals == 0) {
            log.error(QStringLiteral("Syntax error detected: '=' is missing in line: '%1'").arg(line));
            continue;
        }
        // A line without "=" gets an empty value and is dropped by the next check, together with
        // lines such as "nfs.server.port =".
        const QString value = equals < 0 ? QString() : content.mid(equals + 1).trimmed();
        if (value.isEmpty()) {
            log.error(QStringLiteral("Syntax error detected: value is missing in line: '%1'").arg(line));
            continue;
        }
        // At this point equals is at least 1. With -1, left() would return the entire line as the
        // key.
        const QString key = content.left(equals).trimmed();

        if (key == QLatin1String("AUTOMOUNT_VERBOSE") || key == QLatin1String("AUTOMOUNTD_VERBOSE")
            || key == QLatin1String("AUTOMOUNTD_NOBROWSE") || key == QLatin1String("AUTOMOUNTD_NOSUID")) {
            // These automounter switches are written as words, unlike the nfs.conf switches, which
            // are numbers. Any other word leaves the key out of the map, so the setting keeps its
            // value.
            if (const auto flag = boolValueFromAutoFSConfigurationString(value))
                properties.insert(key, *flag);
        } else if (key == QLatin1String("nfs.client.mount.options")) {
            // Replaces the list, so of several such lines the last one counts.
            setDefaultMountOptionsWithKey(DefaultMountOptionsProperty, value);
        } else if (key == QLatin1String("AUTOMOUNTD_MNTOPTS")) {
            setDefaultMountOptionsWithKey(DefaultAutomountOptionsProperty, value);
        } else if (key == QLatin1String("AUTOMOUNTD_ENV")) {
            // Appends, so every AUTOMOUNTD_ENV line adds a variable. Parsing the same data twice
            // into one object would therefore hold each variable twice.
            addAutomountEnvironmentVariableFromString(value);
        } else if (key == QLatin1String("nfs.client.is_mobile")) {
            // The file says whether the client is mobile; the model keeps a third state for "not
            // said", so that an absent line stays absent.
            properties.insert(key, QVariant::fromValue<qint64>(integerReading(value) != 0 ? 2 : 1));
        } else if (key == QLatin1String("nfs.client.default_nfs4domain")) {
            // Kept as text, because the integer reading used for the remaining keys would turn a
            // domain name into a number.
            properties.insert(key, value);
        } else {
            // All other keys end here, numbers and nfs.conf switches as well as unknown names.
            // Unknown ones do no harm, because updateContentsWithPropertyList looks up only the
            // keys of its table.
            const qint64 number = integerReading(value);
            // The settings read here are switches or unsigned numbers, and a negative value would
            // turn into a huge one as quint64.
            if (number < 0) {
                log.error(QStringLiteral("Ignoring negative value %1 in line: '%2'").arg(QString::number(number), line));
                continue;
            }
            // A key that occurs twice keeps the value of its last usable line, since insert()
            // overwrites.
            properties.insert(key, QVariant::fromValue<qint64>(number));
        }
    }
    return properties;
}

// Writes only what differs from the default, so a missing line stands for the default. Reading the
// result into a new object therefore has to start from the same defaults, and changing a default
// in the table changes the meaning of files already written.
QByteArray NFSSystemConfiguration::dataForConfigurationFile(const QDateTime &now) const
{
    QString lines;
    for (const Setting setting : ConfigurationFileOrder) {
        const NFSSystemSetting &row = Settings[size_t(setting)];
        switch (row.type) {
        case Type::Bool:
        case Type::Unsigned:
            // With the default of 2049, a serverNFSPortNumber of 2049 gives no line and 2050 gives
            // "nfs.server.port = 2050". Switches are written the same way, as 0 or 1.
            if (m_numbers[size_t(setting)] != row.defaultValue)
                lines += configurationLineForKey(key(setting), m_numbers[size_t(setting)]);
            break;
        case Type::Signed:
            // The inverse of the mapping in the parser: 0 writes nothing, 1 writes "= 0" and 2
            // writes "= 1", and the parser turns these two back into 1 and 2.
            if (clientOptimizationMode() != 0)
                lines += configurationLineForKey(key(setting), quint64(clientOptimizationMode() == 1 ? 0 : 1));
            break;
        case Type::Text:
            if (!m_nfs4DefaultDomain.isEmpty())
                lines += configurationLineForKey(key(setting), m_nfs4DefaultDomain);
            break;
        case Type::OptionList:
            // The one option list in ConfigurationFileOrder is DefaultMountOptions, so the row's
            // type is enough to choose the field. The automount options belong to the other file.
            if (!m_defaultMountOptions.isEmpty()) {
                const QString options = defaultMountOptionsAsStringForKey(DefaultMountOptionsProperty);
                // A list can be filled and still have an empty text form, for example [""] or
                // ["5"]. The line builder asserts that its value is not empty, hence the second
                // check.
                if (!options.isEmpty())
                    lines += configurationLineForKey(key(setting), options);
            }
            break;
        // The variables have no place in this file; the case is here so that the switch covers
        // every type.
        case Type::Variables:
            break;
        }
    }
    // Checked before the header is added, so the dated header appears only above at least one
    // setting.
    if (lines.isEmpty())
        return QByteArray(EmptyConfigurationFileText);
    return (QStringLiteral("# Generated automatically by Tarnwick ") + generationDate(now) + QLatin1Char('\n') + lines)
        .toUtf8();
}

// Unlike nfs.conf, this file states every number and switch even at its default, each below its
// explanation. An empty list or an empty set of variables is shown as a commented-out line, which
// the parser skips.
QByteArray NFSSystemConfiguration::dataForAutoFSConfigurationFile(const QDateTime &now) const
{
    QString text = QStringLiteral("#\n# This file is used to configure the automounter\n#\n# Generated by Tarnwick ")
        + generationDate(now) + QLatin1Char('\n');
    text += QStringLiteral("\n# The number of seconds after which an automounted file system will\n"
                           "# be unmounted if it hasn't been referred to within that period of\n"
                           "# time.  The default is 10 minutes (600 seconds).\n"
                           "# This is equivalent to the -t option in automount(8).\n");
    // The key comes from the table, the same string the parser looks for. The overload is picked
    // by the argument's type: a number is written in digits, a bool as TRUE or FALSE.
    text += autoFSConfigurationLineForKey(key(AutomountTimeout), automountTimeout());
    text += QStringLiteral("\n# If TRUE, automount(8) will print more detailed\n"
                           "# information about the actions it takes.\n"
                           "# This is equivalent to the -v option to automount(8).\n");
    text += autoFSConfigurationLineForKey(key(IsAutomountVerbose), isAutomountVerbose());
    text += QStringLiteral("\n# If TRUE, automountd(8) will log to syslogd(8) more\n"
                           "# detailed information about the actions it takes.\n"
                           "# This is equivalent to the -v option to automountd(8).\n");
    text += autoFSConfigurationLineForKey(key(IsAutomountDVerbose), isAutomountDVerbose());
    text += QStringLiteral("\n# If TRUE, automountd(8) will disable browsing of all maps.\n"
                           "# This is equivalent to the -n option to automountd(8).\n");
    text += autoFSConfigurationLineForKey(key(IsHidingAutomounts), isHidingAutomounts());
    text += QStringLiteral("\n# The trace level for logging information about requests received\n"
                           "# by automountd(8) from autofs, processing done for those requests,\n"
                           "# and replies sent to autofs.  The default level of 0 causes no\n"
                           "# information to be logged; each higher value causes more information\n"
                           "# to be logged.  This controls the same trace level that the -T option\n"
                           "# to automountd(8) controls.\n");
    text += autoFSConfigurationLineForKey(key(AutomountDTraceLevel), automountDTraceLevel());
    text += QStringLiteral("\n# Mount options.\n"
                           "# A string containing a comma-separated list of mount options\n"
                           "# that will be applied, by default, to all mounts done by automountd(8).\n"
                           "# The options for a particular mount can override these options.\n"
                           "# This controls the same default mount options that the -o option to\n"
                           "# automountd(8) controls.\n");
    // A list whose words all drop out of the text form would give a line without a value, which
    // the reader refuses; it is written like the empty list instead.
    const QString automountOptions = defaultMountOptionsAsStringForKey(DefaultAutomountOptionsProperty);
    if (automountOptions.isEmpty())
        text += QLatin1Char('#') + key(DefaultAutomountOptions) + QStringLiteral("=\n");
    else
        text += key(DefaultAutomountOptions) + QLatin1Char('=') + automountOptions + QLatin1Char('\n');
    text += QStringLiteral("\n# Force nosuid\n"
                           "# If TRUE automountd will force all mounts to be \"nosuid\".\n"
                           "# The default will be \"nosuid\" and any \"suid\" mount option\n"
                           "# will be ignored.\n");
    text += autoFSConfigurationLineForKey(key(IsEnforcingNOSUID), isEnforcingNOSUID());
    text += QStringLiteral("\n# Environment variables.  The format is AUTOMOUNTD_ENV=ENV=value.\n"
                           "# There should be one line per environment variable to be set and\n"
                           "# there can be as many of these lines as are required.\n");
    // A variable OPTS with the value "a=b" is written as "AUTOMOUNTD_ENV=OPTS=a=b". The parser
    // splits off the key at the first "=" and the name at the next, which is why isValidGetError
    // refuses "=" in names but allows it in values.
    for (const AutomounterVariable &variable : m_automounterVariables)
        text += key(AutomounterVariables) + QLatin1Char('=') + variable.name + QLatin1Char('=') + variable.value
            + QLatin1Char('\n');
    if (m_automounterVariables.isEmpty())
        text += QLatin1Char('#') + key(AutomounterVariables) + QStringLiteral("=\n");
    text += QLatin1Char('\n');
    return text.toUtf8();
}

// Builds an nfs.conf line with spaces around "=", where the automounter's file has none. The
// parser trims both sides and reads either form.
QString NFSSystemConfiguration::configurationLineForKey(const QString &key, quint64 numericValue)
{
    Q_ASSERT_X(!key.isEmpty(), "NFSSystemConfiguration", "key is empty");
    return key + QStringLiteral(" = ") + QString::number(numericValue) + QLatin1Char('\n');
}

QString NFSSystemConfiguration::configurationLineForKey(const QString &key, const QString &stringValue)
{
    // The assertion is active in debug builds only, so callers have to leave out empty values
    // themselves. The parser would drop a line without a value.
    Q_ASSERT_X(!key.isEmpty() && !stringValue.isEmpty(), "NFSSystemConfiguration", "at least one parameter empty");
    return key + QStringLiteral(" = ") + stringValue + QLatin1Char('\n');
}

QString NFSSystemConfiguration::autoFSConfigurationLineForKey(const QString &key, quint64 numericValue)
{
    Q_ASSERT_X(!key.isEmpty(), "NFSSystemConfiguration", "key is empty");
    return key + QLatin1Char('=') + QString::number(numericValue) + QLatin1Char('\n');
}

// TRUE and FALSE in capitals are the two words that boolValueFromAutoFSConfigurationString
// accepts, so the spelling has to stay the same in both places.
QString NFSSystemConfiguration::autoFSConfigurationLineForKey(const QString &key, bool boolValue)
{
    Q_ASSERT_X(!key.isEmpty(), "NFSSystemConfiguration", "key is empty");
    return key + QLatin1Char('=') + (boolValue ? QStringLiteral("TRUE") : QStringLiteral("FALSE")) + QLatin1Char('\n');
}

// Maps a property name to the list it stands for, or to null for any other name. The pointer
// refers to this object's own list, so it must not be kept beyond the object's life.
const QStringList *NFSSystemConfiguration::optionListForKey(const QString &key) const
{
    if (key == DefaultMountOptionsProperty)
        return &m_defaultMountOptions.list();
    if (key == DefaultAutomountOptionsProperty)
        return &m_defaultAutomountOptions.list();
    return nullptr;
}

// Takes the comma-separated text of a configuration file. A short option and its value stay one
// word, so "-R 5,nosuid" becomes ["-R 5", "nosuid"]. Names other than the two list properties are
// ignored.
void NFSSystemConfiguration::setDefaultMountOptionsWithKey(const QString &key, const QString &string)
{
    Q_ASSERT_X(!key.isEmpty(), "NFSSystemConfiguration", "no key specified");
    // Words are kept exactly as written, empty ones included, so that validation sees what the
    // file said.
    const QStringList words = string.isEmpty() ? QStringList() : string.split(QLatin1Char(','));
    if (key == DefaultMountOptionsProperty)
        setDefaultMountOptions(words);
    else if (key == DefaultAutomountOptionsProperty)
        setDefaultAutomountOptions(words);
}

// Joins the words with commas for a configuration file. It works on the text form only and leaves
// the stored list as it is, including words that are left out here.
QString NFSSystemConfiguration::defaultMountOptionsAsStringForKey(const QString &key) const
{
    Q_ASSERT_X(!key.isEmpty(), "NFSSystemConfiguration", "no key specified");
    const QStringList *options = optionListForKey(key);
    if (!options)
        return {};
    QStringList words;
    for (const QString &option : *options) {
        // An empty word would give two commas in a row or one at an end: ["ro", "", "nosuid"] is
        // written as "ro,nosuid".
        if (option.isEmpty())
            continue;
        // The mount command's short options take their value as the next word ("-R", "5").
        if (isDecimalDigit(option.front())) {
            // A number in first place has no option to belong to. It is logged and left out, so
            // ["5", "ro"] gives "ro".
            if (words.isEmpty()) {
                Log::defaultLog().error(QStringLiteral("%1: found invalid option '%2' which seems to be a numeric "
                                                       "parameter without preceeding option!")
                                            .arg(ClassName, option));
                continue;
            }
            // Joined with a space and not a comma, so that the value stays with its option: ["-R",
            // "5", "nosuid"] gives "-R 5,nosuid".
            words.last() += QLatin1Char(' ') + option;
        } else {
            words.append(option);
        }
    }
    return words.join(QLatin1Char(','));
}

// Splits at the first "=", so "OPTS=a=b" gives the name "OPTS" and the value "a=b". Text without
// "=" is ignored. An empty name, as in "=x", is accepted here and refused later by
// isValidGetError.
void NFSSystemConfiguration::addAutomountEnvironmentVariableFromString(const QString &string)
{
    const qsizetype equals = string.indexOf(QLatin1Char('='));
    if (equals < 0)
        return;
    m_automounterVariables.append({string.left(equals), string.mid(equals + 1)});
}

// The comparison is exact. "true", "Yes" or "1" give no result, which the parser treats as if the
// line were absent.
std::optional<bool> NFSSystemConfiguration::boolValueFromAutoFSConfigurationString(const QString &string)
{
    if (string == QLatin1String("TRUE"))
        return true;
    if (string == QLatin1String("FALSE"))
        return false;
    return std::nullopt;
}

// MARK: - Validation

bool NFSSystemConfiguration::isValidGetError(Error *error)
{
    // Each of the four pairs needs at least one transport switched on. The check stops at the
    // first problem it finds, so one call reports one error at most.
    if (!(supportsTCP() || supportsUDP()) || !(statDaemonAllowsTCP() || statDaemonAllowsUDP())
        || !(lockDaemonAllowsTCP() || lockDaemonAllowsUDP()) || !(quotaDaemonAllowsTCP() || quotaDaemonAllowsUDP())) {
        setError(error, QRVTarnwickError::make(300, "The protocol options are inconsistent.",
                                               "The read configuration has inconsistent protocol settings.",
                                               "Please select correct options for TCP and UDP support."));
        return false;
    }
    // Lists are checked as stored, with the empty words the text form would leave out, so a file
    // is judged by what it really said.
    if (!areAllMountOptionsValidForKey(DefaultMountOptionsProperty)) {
        setError(error, QRVTarnwickError::make(301, "The default mount options are invalid.",
                                               "The read configuration contains invalid mount options.",
                                               "Please review the specified default settings for mount options."));
        return false;
    }
    if (!areAllMountOptionsValidForKey(DefaultAutomountOptionsProperty)) {
        setError(error, QRVTarnwickError::make(302, "The default automount options are invalid.",
                                               "The read configuration contains invalid automount options.",
                                               "Please review the specified default settings for automount options."));
        return false;
    }
    // Each variable becomes one NAME=value line of the automounter's file, and the reader takes
    // the name up to the first "=".
    for (const AutomounterVariable &variable : m_automounterVariables) {
        // An empty name would give "AUTOMOUNTD_ENV==value". A name with "=" would be cut when read
        // back: "A=B" with the value "c" would return as "A" with the value "B=c".
        if (variable.name.isEmpty() || variable.name.contains(QLatin1Char('=')) || !isUsableInLine(variable.name)
            || !isUsableInLine(variable.value)) {
            setError(error, QRVTarnwickError::make(
                                302, "The automounter environment variables are invalid.",
                                "The read configuration contains an invalid automounter environment variable.",
                                "Please give every environment variable a name without \"=\", and use no line "
                                "breaks in names and values."));
            return false;
        }
    }
    for (int index = 0; index < SettingCount; ++index) {
        const auto setting = Setting(index);
        // A maximum of 0 in the table means that there is no upper limit. The rows with a limit
        // are the port numbers.
        if (Settings[size_t(index)].maximum == 0)
            continue;
        quint64 value = unsignedValue(setting);
        // Ports are corrected and not reported, which is why this method is not const. It happens
        // only after the checks above have passed, so a configuration refused earlier keeps its
        // ports unchanged.
        validatePort(setting, &value);
        // The setter is called only for a port that was really corrected, so validating a good
        // configuration changes nothing in it.
        if (value != unsignedValue(setting))
            setUnsignedValue(setting, value);
    }
    // An empty domain means that none is set, and it also gives no line in the file. The validator
    // gets a copy, because it takes a pointer to a value that can be changed.
    if (!m_nfs4DefaultDomain.isEmpty()) {
        QString domain = m_nfs4DefaultDomain;
        if (!validateNfs4DefaultDomain(&domain, error))
            return false;
    }
    return true;
}

// True when the whole list can be used as mount options. An empty list is valid, and a name that
// stands for neither list is not.
bool NFSSystemConfiguration::areAllMountOptionsValidForKey(const QString &key) const
{
    Q_ASSERT_X(!key.isEmpty(), "NFSSystemConfiguration", "no key specified");
    const QStringList *options = optionListForKey(key);
    if (!options)
        return false;
    if (options->isEmpty())
        return true;
    for (const QString &option : *options) {
        // A line break inside an option would split the line written to the configuration file, so
        // this is checked apart from whether the option itself is known.
        if (!isUsableInLine(option))
            return false;
    }
    // A temporary request serves as the parser. The count of processed words is compared as well,
    // so a list of three words of which it took only two is refused.
    NFSMountRequest request;
    qsizetype numberOfProcessed = 0;
    return request.setOptionsFromList(*options, &numberOfProcessed) && numberOfProcessed == options->size();
}

// The lower limit is 0, so port 0 is allowed. For a row without a maximum the upper limit passed
// on would also be 0, so callers have to leave such rows out, as isValidGetError and
// validateValueForKey do.
bool NFSSystemConfiguration::validatePort(Setting setting, quint64 *value) const
{
    return validateWithQuietAutocorrectionOfValue(value, qint64(Settings[size_t(setting)].maximum), 0);
}

// Corrects the value in place and does not store it. The error argument of this and the other port
// validators stays unused, because a port outside the range is adjusted, not rejected.
bool NFSSystemConfiguration::validateCallbackPortNumber(quint64 *value, Error *) const
{
    return validatePort(CallbackPortNumber, value);
}

bool NFSSystemConfiguration::validateStatDaemonPortNumber(quint64 *value, Error *) const
{
    return validatePort(StatDaemonPortNumber, value);
}

bool NFSSystemConfiguration::validateLockDaemonPortNumber(quint64 *value, Error *) const
{
    return validatePort(LockDaemonPortNumber, value);
}

bool NFSSystemConfiguration::validateServerMountPortNumber(quint64 *value, Error *) const
{
    return validatePort(ServerMountPortNumber, value);
}

bool NFSSystemConfiguration::validateServerNFSPortNumber(quint64 *value, Error *) const
{
    return validatePort(ServerNFSPortNumber, value);
}

bool NFSSystemConfiguration::validateServerQuotaPortNumber(quint64 *value, Error *) const
{
    return validatePort(ServerQuotaPortNumber, value);
}

bool NFSSystemConfiguration::validateNfs4DefaultDomain(QString *value, Error *error)
{
    // In debug builds a null pointer stops here. In release builds the assertion is gone and the
    // check below treats a missing value as valid.
    Q_ASSERT_X(value, "NFSSystemConfiguration", "no domain given");
    if (!value)
        return true;
    // The characters of host names; anything else may work somewhere, but not everywhere.
    for (const QChar character : *value) {
        // Only ASCII letters, digits, "." and "-" pass: "example.com" is accepted and "my_host"
        // fails at the underscore. The order and number of the characters are not checked, and an
        // empty name passes.
        const char16_t code = character.unicode();
        const bool allowed = (code >= u'0' && code <= u'9') || (code >= u'A' && code <= u'Z')
            || (code >= u'a' && code <= u'z') || code == u'.' || code == u'-';
        if (!allowed) {
            setError(error, QRVTarnwickError::make(
                                303, "The domain name is not fully compliant with industry standards.",
                                "The specified NFSv4 default domain name is not compliant with RFC 952.",
                                "You have specified a domain name with characters which are not allowed according "
                                "to the Internet standard RFC 952. Although this may work in your network, the "
                                "usage of such names is not recommended."));
            return false;
        }
    }
    return true;
}

bool NFSSystemConfiguration::validateWithQuietAutocorrectionOfValue(quint64 *value, qint64 maximumLimit,
                                                                    qint64 minimumLimit)
{
    return NFSMountRequest::validateWithQuietAutocorrectionOfValue(value, maximumLimit, minimumLimit);
}

// MARK: - Key-value coding

QSet<QString> NFSSystemConfiguration::keyPathsForValuesAffectingValueForKey(const QString &key)
{
    const QStringList keys = dependencies().keysAffecting(key);
    return {keys.begin(), keys.end()};
}

const ObservableObject::KeyDependencies &NFSSystemConfiguration::keyDependencies() const
{
    return dependencies();
}

QVariant NFSSystemConfiguration::valueForKey(const QString &key) const
{
    // Stored settings are found through the table, and the names compared after it are those
    // computed on demand. An unknown key gives an invalid variant.
    const int index = indexOfProperty(key);
    if (index >= 0)
        return valueOfSetting(Setting(index));
    if (key == QLatin1String("serverProtocolMode"))
        return QVariant::fromValue<qint64>(serverProtocolMode());
    if (key == QLatin1String("statusDaemonProtocolMode"))
        return QVariant::fromValue<qint64>(statusDaemonProtocolMode());
    if (key == QLatin1String("lockDaemonProtocolMode"))
        return QVariant::fromValue<qint64>(lockDaemonProtocolMode());
    if (key == QLatin1String("quotaDaemonProtocolMode"))
        return QVariant::fromValue<qint64>(quotaDaemonProtocolMode());
    if (key == QLatin1String("statusDaemonSendMode"))
        return QVariant::fromValue<qint64>(statusDaemonSendMode());
    if (key == QLatin1String("lockDaemonSendMode"))
        return QVariant::fromValue<qint64>(lockDaemonSendMode());
    // The marker can be read but not set: it is neither in Settings nor in DerivedKeys, so
    // setValueForKey returns false for it.
    if (key == QLatin1String("modificationMarker"))
        return modificationMarker();
    return {};
}

bool NFSSystemConfiguration::setValueForKey(const QVariant &value, const QString &key)
{
    const int index = indexOfProperty(key);
    if (index >= 0)
        return setValueOfSetting(Setting(index), value);
    // Settles that the key is one of the derived modes, so the last branch below can take
    // lockDaemonSendMode without comparing. A new derived key needs its own branch before that
    // one.
    if (!derivedKey(key))
        return false;
    // The mode's range is not checked here. Each mode setter decides what an unexpected number
    // means.
    const auto mode = QRVMountSettings::signedFromNumber(value);
    if (!mode)
        return false;
    if (key == QLatin1String("serverProtocolMode"))
        setServerProtocolMode(*mode);
    else if (key == QLatin1String("statusDaemonProtocolMode"))
        setStatusDaemonProtocolMode(*mode);
    else if (key == QLatin1String("lockDaemonProtocolMode"))
        setLockDaemonProtocolMode(*mode);
    else if (key == QLatin1String("quotaDaemonProtocolMode"))
        setQuotaDaemonProtocolMode(*mode);
    else if (key == QLatin1String("statusDaemonSendMode"))
        setStatusDaemonSendMode(*mode);
    else
        setLockDaemonSendMode(*mode);
    // True says that the value was a number and reached a setter; it does not promise that reading
    // the mode gives the same number back.
    return true;
}

// Handles clearing a value that has no empty state by setting 0. For serverProtocolMode this
// switches both TCP and UDP on, since 0 is the mode for both. Text, lists and unknown names give
// false and stay unchanged.
bool NFSSystemConfiguration::setNilValueForKey(const QString &key)
{
    const int index = indexOfProperty(key);
    const bool isNumeric = index >= 0 ? Settings[size_t(index)].isNumeric() : derivedKey(key) != nullptr;
    return isNumeric && setValueForKey(QVariant::fromValue<qint64>(0), key);
}

// Checks a value before it is set and changes nothing in the object. A port may come back
// corrected in *value, so the caller has to go on with that one. The domain is the only key for
// which this can return false.
bool NFSSystemConfiguration::validateValueForKey(QVariant *value, const QString &key, Error *error) const
{
    if (!value)
        return true;
    if (key == property(Nfs4DefaultDomain)) {
        QString domain = value->toString();
        return validateNfs4DefaultDomain(&domain, error);
    }
    const int index = indexOfProperty(key);
    if (index < 0 || Settings[size_t(index)].maximum == 0)
        return true;
    const auto number = QRVMountSettings::unsignedFromNumber(*value);
    // A value that is not a number passes, because its type is checked by the setter, which
    // refuses it.
    if (!number)
        return true;
    quint64 corrected = *number;
    validatePort(Setting(index), &corrected);
    // The variant is replaced only when the number changed, so an acceptable value keeps the type
    // it came with.
    if (corrected != *number)
        *value = QVariant::fromValue<quint64>(corrected);
    return true;
}

// Builds three lines of text, one per group, in a single pass over the table. Each setting is
// added to its group's line, so the order within a line is that of the table.
QString NFSSystemConfiguration::description() const
{
    QString lines[3];
    for (int index = 0; index < SettingCount; ++index) {
        const auto setting = Setting(index);
        const NFSSystemSetting &row = Settings[size_t(index)];
        QString value;
        switch (row.type) {
        case Type::Bool:
        case Type::Unsigned:
            // Switches are printed as their stored 0 or 1.
            value = QString::number(unsignedValue(setting));
            break;
        case Type::Signed:
            value = QString::number(signedValue(setting));
            break;
        case Type::Text:
            value = QLatin1Char('\'') + m_nfs4DefaultDomain + QLatin1Char('\'');
            break;
        case Type::OptionList:
            // The text form is the one used in the files, so empty words and misplaced numbers do
            // not show up here.
            value = defaultMountOptionsAsStringForKey(property(setting));
            break;
        case Type::Variables: {
            QStringList variables;
            for (const AutomounterVariable &variable : m_automounterVariables)
                variables.append(QStringLiteral("{Name = %1; Value = %2;}").arg(variable.name, variable.value));
            value = QLatin1Char('(') + variables.join(QStringLiteral(", ")) + QLatin1Char(')');
            break;
        }
        }
        // The group serves as the index, so the group values have to stay within 0 to 2; a further
        // group needs a larger array and its own part in the return statement.
        QString &line = lines[int(row.group)];
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        line += key(setting) + QStringLiteral(": ") + value;
    }
    return QStringLiteral("Client: ") + lines[int(Group::Client)] + QStringLiteral("\nServer: ")
        + lines[int(Group::Server)] + QStringLiteral("\nAutomounter: ") + lines[int(Group::Automounter)];
}

// MARK: - Derived modes and setters

qint64 NFSSystemConfiguration::protocolMode(Setting tcp, Setting udp) const
{
    if (flag(tcp) && flag(udp))
        return 0;
    if (flag(tcp))
        return 1;
    if (flag(udp))
        return 2;
    return -1;
}

// The reverse of protocolMode for 0, 1 and 2. Every other number, -1 included, switches both on,
// so this method cannot leave a pair with no transport.
void NFSSystemConfiguration::setProtocolMode(Setting tcp, Setting udp, qint64 mode)
{
    // The switches change one after the other. Going from mode 1 to mode 2 turns TCP off before
    // UDP is on, so code that reads the mode between the two calls gets -1.
    setFlag(tcp, mode != 2);
    setFlag(udp, mode != 1);
}

void NFSSystemConfiguration::setStatusDaemonSendMode(qint64 mode)
{
    // There is one switch behind this mode, so 1 turns TCP on and any other number turns it off.
    setStatDaemonSendsViaTCP(mode == 1);
}

qint64 NFSSystemConfiguration::lockDaemonSendMode() const
{
    // TCP is looked at first. When both switches are on, as a file may set them, the mode is 1 and
    // the other switch has no influence.
    if (lockDaemonSendsViaTCP())
        return 1;
    return lockDaemonSendsMatching() ? 2 : 0;
}

void NFSSystemConfiguration::setLockDaemonSendMode(qint64 mode)
{
    // Both switches are set every time, so at most one of them is on afterwards: 1 gives TCP, 2
    // gives the matching transport and any other number turns both off.
    setLockDaemonSendsViaTCP(mode == 1);
    setLockDaemonSendsMatching(mode == 2);
}

void NFSSystemConfiguration::setUnsignedValue(Setting setting, quint64 value)
{
    // The value goes through setValue together with its property name, which is the name the
    // dependency table uses, so the marker and derived modes can be tied to this change.
    setValue(m_numbers[size_t(setting)], value, property(setting));
}

void NFSSystemConfiguration::setNfs4DefaultDomain(const QString &value)
{
    // A null string is stored as an empty one, the same state the constructor and the decoder
    // leave, so the field is not null whichever way it was filled.
    setValue(m_nfs4DefaultDomain, value.isNull() ? QStringLiteral("") : value, property(Nfs4DefaultDomain));
}
