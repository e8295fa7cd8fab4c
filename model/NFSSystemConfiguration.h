#pragma once

#include "model/NFSSystemSetting.h"
#include "platform/ArchivableObject.h"
#include "platform/ObservableList.h"
#include "platform/ObservableObject.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <memory>
#include <optional>
#include <span>

class Error;
class KeyedUnarchiver;

// Every setting of the computer's NFS client, NFS server, the server's status monitor, lock
// manager and quota daemon, and the automounter: one line each of "/etc/nfs.conf" or
// "/etc/autofs.conf". The settings topics read, edit, validate and apply such objects; documents
// keep them as property lists per configuration area and as archives.
//
// Configurations are objects with identity, as topics hold and observe them, so they are not
// copied; overrideWithConfiguration copies the values of an area from one to another. Every
// change made through a setter or one of the observed lists reaches the observers of its key and
// of modificationMarker.
class NFSSystemConfiguration : public ArchivableObject, public ObservableObject
{
public:
    // The settings in table order, which is also the order of the property-list and archive keys.
    enum Setting {
        AllowsAsyncClientMode,
        MaximumClientThreads,
        DefaultMountOptions,
        PermCacheTimeout,
        ServerWarningTimeout,
        ServerWarningNextTimeout,
        StatBufferSize,
        MaximumStatRate,
        UsesAccessForGetAttr,
        CallbackPortNumber,
        ClientOptimizationMode,
        Nfs4DefaultDomain,
        AutomountTimeout,
        IsAutomountVerbose,
        IsAutomountDVerbose,
        IsHidingAutomounts,
        IsEnforcingNOSUID,
        AutomountDTraceLevel,
        DefaultAutomountOptions,
        AutomounterVariables,
        StatDaemonPortNumber,
        StatDaemonDebugLevel,
        StatDaemonSendsViaTCP,
        StatDaemonAllowsTCP,
        StatDaemonAllowsUDP,
        LockingGracePeriod,
        LockMonitorTimeout,
        LockShutdownDelayClient,
        LockShutdownDelayServer,
        LockDaemonPortNumber,
        LockDaemonDebugLevel,
        LockDaemonSendsViaTCP,
        LockDaemonSendsMatching,
        LockDaemonAllowsTCP,
        LockDaemonAllowsUDP,
        QuotaDaemonAllowsTCP,
        QuotaDaemonAllowsUDP,
        AllowsAsyncServerMode,
        AdvertisesWithBonjour,
        AdvertisesLocallyOnly,
        GeneratesFSEvents,
        AllowsFileMounts,
        RequiresReservedMountPort,
        RequiresReservedNFSPort,
        SupportsTCP,
        SupportsUDP,
        MaintainsUserStats,
        AllowsStatusCrashRequest,
        ServerDebugLevel,
        ServerMountPortNumber,
        ServerNFSPortNumber,
        ServerQuotaPortNumber,
        NumberOfServiceThreads,
        RequestCacheSize,
        RequestQueueLength,
        WriteGatherDelayNFSv2,
        WriteGatherDelayNFSv3,
        ExportHashTableSize,
    };
    static constexpr int SettingCount = ExportHashTableSize + 1;

    // The configuration areas: 1 the client and the automounter, 2 the server and its daemons,
    // 0 both. Every other number selects nothing.
    enum Area : qint64 { BothAreas = 0, ClientArea = 1, ServerArea = 2 };

    // One environment variable that the automounter's daemon sets, "Name" and "Value" in the
    // property-list and archive forms.
    struct AutomounterVariable
    {
        QString name;
        QString value;
        bool operator==(const AutomounterVariable &other) const = default;
    };
    static inline const QString VariableNameKey = QStringLiteral("Name");
    static inline const QString VariableValueKey = QStringLiteral("Value");

    // Every setting at its default.
    NFSSystemConfiguration();
    ~NFSSystemConfiguration() override;
    NFSSystemConfiguration(const NFSSystemConfiguration &) = delete;
    NFSSystemConfiguration &operator=(const NFSSystemConfiguration &) = delete;

    // The defaults, then whatever the dictionary holds (nothing when it is not a dictionary).
    static std::unique_ptr<NFSSystemConfiguration> initFromPropertyList(const QVariant &plist);
    // The defaults, then the settings of both files (system paths, read under the system root).
    // A missing or unreadable file contributes nothing; nothing at all for an empty path.
    static std::unique_ptr<NFSSystemConfiguration> initWithContentsOfFile(const QString &path,
                                                                          const QString &autoFSFile);

    // The archive form: every setting under its key, switches as booleans and numbers as 32-bit
    // integers, as the document files of every version hold them. Older archives lack some keys;
    // those settings keep their defaults.
    static std::shared_ptr<NFSSystemConfiguration> initWithCoder(KeyedUnarchiver &coder);
    QStringList archiveClassNames() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;

    static std::span<const NFSSystemSetting> settings();
    static const NFSSystemSetting &setting(Setting setting) { return settings()[size_t(setting)]; }
    static QString property(Setting setting) { return QString::fromLatin1(settings()[size_t(setting)].property); }
    static QString key(Setting setting) { return QString::fromLatin1(settings()[size_t(setting)].key); }
    // The setting of a key-value name, or -1.
    static int indexOfProperty(QStringView property);

    QVariantMap propertyList() const { return propertyListForArea(BothAreas); }
    // The settings of the area under their keys: switches as booleans, numbers as numbers, the
    // lists as arrays (copies: the object's own lists change only through its methods).
    QVariantMap propertyListForArea(qint64 area) const;
    // Takes every known key present with a value of the right kind, through the setters; values of
    // another kind are ignored. The mount options of the client are appended to the current list,
    // the automounter's options and variables replace theirs. Array elements of the wrong kind are
    // dropped.
    void updateContentsWithPropertyList(const QVariant &plist);
    // Copies the settings of the area from other through the setters, so that observers see each
    // change; the lists are copied by content. Nothing for a null other or an unknown area.
    void overrideWithConfiguration(const NFSSystemConfiguration *other, qint64 area);

    // Reads one configuration file (a system path) line by line. The option lists and the
    // variables are set on this object directly; everything else is returned under its key, to be
    // applied with updateContentsWithPropertyList.
    QVariantMap propertiesFromConfigurationFileAtPath(const QString &path);
    // The same for the bytes of such a file.
    QVariantMap propertiesFromConfigurationData(const QByteArray &data);
    // The text of "/etc/nfs.conf": only the settings that differ from their defaults.
    QByteArray dataForConfigurationFile(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    // The complete text of "/etc/autofs.conf", every setting under its comment block.
    QByteArray dataForAutoFSConfigurationFile(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    static QString configurationLineForKey(const QString &key, quint64 numericValue);
    static QString configurationLineForKey(const QString &key, const QString &stringValue);
    static QString autoFSConfigurationLineForKey(const QString &key, quint64 numericValue);
    static QString autoFSConfigurationLineForKey(const QString &key, bool boolValue);
    // The text forms of the two option lists ("defaultMountOptions", "defaultAutomountOptions"):
    // comma-separated words, where a word starting with a digit is the parameter of the word
    // before it.
    void setDefaultMountOptionsWithKey(const QString &key, const QString &string);
    QString defaultMountOptionsAsStringForKey(const QString &key) const;
    // Appends the variable of a NAME=value text; nothing without "=".
    void addAutomountEnvironmentVariableFromString(const QString &string);
    // "TRUE" or "FALSE" exactly; nothing for every other text.
    static std::optional<bool> boolValueFromAutoFSConfigurationString(const QString &string);

    // Validates the whole configuration, storing the corrections of the port validators.
    bool isValidGetError(Error *error);
    // Whether a mount request understands every element of the list ("defaultMountOptions" or
    // "defaultAutomountOptions") and none would break the line it is written to.
    bool areAllMountOptionsValidForKey(const QString &key) const;
    // Bound fields of the ports correct out-of-range numbers quietly; they never fail.
    bool validateCallbackPortNumber(quint64 *value, Error *error) const;
    bool validateStatDaemonPortNumber(quint64 *value, Error *error) const;
    bool validateLockDaemonPortNumber(quint64 *value, Error *error) const;
    bool validateServerMountPortNumber(quint64 *value, Error *error) const;
    bool validateServerNFSPortNumber(quint64 *value, Error *error) const;
    bool validateServerQuotaPortNumber(quint64 *value, Error *error) const;
    // Host-name characters only (letters, digits, dots, hyphens); the value is never changed.
    static bool validateNfs4DefaultDomain(QString *value, Error *error);
    static bool validateWithQuietAutocorrectionOfValue(quint64 *value, qint64 maximumLimit, qint64 minimumLimit);

    // The keys whose changes change the given derived key.
    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);
    const KeyDependencies &keyDependencies() const override;
    // Key-value access by property name, as bound controls use it: the stored settings, the
    // derived modes and modificationMarker. Unknown keys read as an invalid variant and refuse
    // to be set.
    QVariant valueForKey(const QString &key) const;
    bool setValueForKey(const QVariant &value, const QString &key);
    // An emptied bound field stores 0 (NO for a switch); false for keys that are not numeric.
    bool setNilValueForKey(const QString &key);
    // Runs the validator of the key, if it has one (true otherwise); the value may be corrected.
    bool validateValueForKey(QVariant *value, const QString &key, Error *error) const;

    // Three lines for debugging: client, server and automounter settings as "key: value".
    QString description() const;

    // A protocol mode: 0 TCP and UDP, 1 TCP only, 2 UDP only, -1 neither. Setting 1 or 2 allows
    // that transport alone, any other mode allows both.
    qint64 serverProtocolMode() const { return protocolMode(SupportsTCP, SupportsUDP); }
    void setServerProtocolMode(qint64 mode) { setProtocolMode(SupportsTCP, SupportsUDP, mode); }
    qint64 statusDaemonProtocolMode() const { return protocolMode(StatDaemonAllowsTCP, StatDaemonAllowsUDP); }
    void setStatusDaemonProtocolMode(qint64 mode) { setProtocolMode(StatDaemonAllowsTCP, StatDaemonAllowsUDP, mode); }
    qint64 lockDaemonProtocolMode() const { return protocolMode(LockDaemonAllowsTCP, LockDaemonAllowsUDP); }
    void setLockDaemonProtocolMode(qint64 mode) { setProtocolMode(LockDaemonAllowsTCP, LockDaemonAllowsUDP, mode); }
    qint64 quotaDaemonProtocolMode() const { return protocolMode(QuotaDaemonAllowsTCP, QuotaDaemonAllowsUDP); }
    void setQuotaDaemonProtocolMode(qint64 mode) { setProtocolMode(QuotaDaemonAllowsTCP, QuotaDaemonAllowsUDP, mode); }
    // The transport of a daemon's own calls: 0 UDP, 1 TCP, and for lockd 2 that of the mount.
    qint64 statusDaemonSendMode() const { return statDaemonSendsViaTCP() ? 1 : 0; }
    void setStatusDaemonSendMode(qint64 mode);
    qint64 lockDaemonSendMode() const;
    void setLockDaemonSendMode(qint64 mode);

    bool allowsAsyncClientMode() const { return flag(AllowsAsyncClientMode); }
    void setAllowsAsyncClientMode(bool value) { setFlag(AllowsAsyncClientMode, value); }
    quint64 maximumClientThreads() const { return unsignedValue(MaximumClientThreads); }
    void setMaximumClientThreads(quint64 value) { setUnsignedValue(MaximumClientThreads, value); }
    quint64 permCacheTimeout() const { return unsignedValue(PermCacheTimeout); }
    void setPermCacheTimeout(quint64 value) { setUnsignedValue(PermCacheTimeout, value); }
    quint64 serverWarningTimeout() const { return unsignedValue(ServerWarningTimeout); }
    void setServerWarningTimeout(quint64 value) { setUnsignedValue(ServerWarningTimeout, value); }
    quint64 serverWarningNextTimeout() const { return unsignedValue(ServerWarningNextTimeout); }
    void setServerWarningNextTimeout(quint64 value) { setUnsignedValue(ServerWarningNextTimeout, value); }
    quint64 statBufferSize() const { return unsignedValue(StatBufferSize); }
    void setStatBufferSize(quint64 value) { setUnsignedValue(StatBufferSize, value); }
    quint64 maximumStatRate() const { return unsignedValue(MaximumStatRate); }
    void setMaximumStatRate(quint64 value) { setUnsignedValue(MaximumStatRate, value); }
    bool usesAccessForGetAttr() const { return flag(UsesAccessForGetAttr); }
    void setUsesAccessForGetAttr(bool value) { setFlag(UsesAccessForGetAttr, value); }
    quint64 callbackPortNumber() const { return unsignedValue(CallbackPortNumber); }
    void setCallbackPortNumber(quint64 value) { setUnsignedValue(CallbackPortNumber, value); }
    qint64 clientOptimizationMode() const { return signedValue(ClientOptimizationMode); }
    void setClientOptimizationMode(qint64 value) { setSignedValue(ClientOptimizationMode, value); }
    quint64 automountTimeout() const { return unsignedValue(AutomountTimeout); }
    void setAutomountTimeout(quint64 value) { setUnsignedValue(AutomountTimeout, value); }
    bool isAutomountVerbose() const { return flag(IsAutomountVerbose); }
    void setIsAutomountVerbose(bool value) { setFlag(IsAutomountVerbose, value); }
    bool isAutomountDVerbose() const { return flag(IsAutomountDVerbose); }
    void setIsAutomountDVerbose(bool value) { setFlag(IsAutomountDVerbose, value); }
    bool isHidingAutomounts() const { return flag(IsHidingAutomounts); }
    void setIsHidingAutomounts(bool value) { setFlag(IsHidingAutomounts, value); }
    bool isEnforcingNOSUID() const { return flag(IsEnforcingNOSUID); }
    void setIsEnforcingNOSUID(bool value) { setFlag(IsEnforcingNOSUID, value); }
    quint64 automountDTraceLevel() const { return unsignedValue(AutomountDTraceLevel); }
    void setAutomountDTraceLevel(quint64 value) { setUnsignedValue(AutomountDTraceLevel, value); }
    quint64 statDaemonPortNumber() const { return unsignedValue(StatDaemonPortNumber); }
    void setStatDaemonPortNumber(quint64 value) { setUnsignedValue(StatDaemonPortNumber, value); }
    quint64 statDaemonDebugLevel() const { return unsignedValue(StatDaemonDebugLevel); }
    void setStatDaemonDebugLevel(quint64 value) { setUnsignedValue(StatDaemonDebugLevel, value); }
    bool statDaemonSendsViaTCP() const { return flag(StatDaemonSendsViaTCP); }
    void setStatDaemonSendsViaTCP(bool value) { setFlag(StatDaemonSendsViaTCP, value); }
    bool statDaemonAllowsTCP() const { return flag(StatDaemonAllowsTCP); }
    void setStatDaemonAllowsTCP(bool value) { setFlag(StatDaemonAllowsTCP, value); }
    bool statDaemonAllowsUDP() const { return flag(StatDaemonAllowsUDP); }
    void setStatDaemonAllowsUDP(bool value) { setFlag(StatDaemonAllowsUDP, value); }
    quint64 lockingGracePeriod() const { return unsignedValue(LockingGracePeriod); }
    void setLockingGracePeriod(quint64 value) { setUnsignedValue(LockingGracePeriod, value); }
    quint64 lockMonitorTimeout() const { return unsignedValue(LockMonitorTimeout); }
    void setLockMonitorTimeout(quint64 value) { setUnsignedValue(LockMonitorTimeout, value); }
    quint64 lockShutdownDelayClient() const { return unsignedValue(LockShutdownDelayClient); }
    void setLockShutdownDelayClient(quint64 value) { setUnsignedValue(LockShutdownDelayClient, value); }
    quint64 lockShutdownDelayServer() const { return unsignedValue(LockShutdownDelayServer); }
    void setLockShutdownDelayServer(quint64 value) { setUnsignedValue(LockShutdownDelayServer, value); }
    quint64 lockDaemonPortNumber() const { return unsignedValue(LockDaemonPortNumber); }
    void setLockDaemonPortNumber(quint64 value) { setUnsignedValue(LockDaemonPortNumber, value); }
    quint64 lockDaemonDebugLevel() const { return unsignedValue(LockDaemonDebugLevel); }
    void setLockDaemonDebugLevel(quint64 value) { setUnsignedValue(LockDaemonDebugLevel, value); }
    bool lockDaemonSendsViaTCP() const { return flag(LockDaemonSendsViaTCP); }
    void setLockDaemonSendsViaTCP(bool value) { setFlag(LockDaemonSendsViaTCP, value); }
    bool lockDaemonSendsMatching() const { return flag(LockDaemonSendsMatching); }
    void setLockDaemonSendsMatching(bool value) { setFlag(LockDaemonSendsMatching, value); }
    bool lockDaemonAllowsTCP() const { return flag(LockDaemonAllowsTCP); }
    void setLockDaemonAllowsTCP(bool value) { setFlag(LockDaemonAllowsTCP, value); }
    bool lockDaemonAllowsUDP() const { return flag(LockDaemonAllowsUDP); }
    void setLockDaemonAllowsUDP(bool value) { setFlag(LockDaemonAllowsUDP, value); }
    bool quotaDaemonAllowsTCP() const { return flag(QuotaDaemonAllowsTCP); }
    void setQuotaDaemonAllowsTCP(bool value) { setFlag(QuotaDaemonAllowsTCP, value); }
    bool quotaDaemonAllowsUDP() const { return flag(QuotaDaemonAllowsUDP); }
    void setQuotaDaemonAllowsUDP(bool value) { setFlag(QuotaDaemonAllowsUDP, value); }
    bool allowsAsyncServerMode() const { return flag(AllowsAsyncServerMode); }
    void setAllowsAsyncServerMode(bool value) { setFlag(AllowsAsyncServerMode, value); }
    bool advertisesWithBonjour() const { return flag(AdvertisesWithBonjour); }
    void setAdvertisesWithBonjour(bool value) { setFlag(AdvertisesWithBonjour, value); }
    bool advertisesLocallyOnly() const { return flag(AdvertisesLocallyOnly); }
    void setAdvertisesLocallyOnly(bool value) { setFlag(AdvertisesLocallyOnly, value); }
    bool generatesFSEvents() const { return flag(GeneratesFSEvents); }
    void setGeneratesFSEvents(bool value) { setFlag(GeneratesFSEvents, value); }
    bool allowsFileMounts() const { return flag(AllowsFileMounts); }
    void setAllowsFileMounts(bool value) { setFlag(AllowsFileMounts, value); }
    bool requiresReservedMountPort() const { return flag(RequiresReservedMountPort); }
    void setRequiresReservedMountPort(bool value) { setFlag(RequiresReservedMountPort, value); }
    bool requiresReservedNFSPort() const { return flag(RequiresReservedNFSPort); }
    void setRequiresReservedNFSPort(bool value) { setFlag(RequiresReservedNFSPort, value); }
    bool supportsTCP() const { return flag(SupportsTCP); }
    void setSupportsTCP(bool value) { setFlag(SupportsTCP, value); }
    bool supportsUDP() const { return flag(SupportsUDP); }
    void setSupportsUDP(bool value) { setFlag(SupportsUDP, value); }
    bool maintainsUserStats() const { return flag(MaintainsUserStats); }
    void setMaintainsUserStats(bool value) { setFlag(MaintainsUserStats, value); }
    bool allowsStatusCrashRequest() const { return flag(AllowsStatusCrashRequest); }
    void setAllowsStatusCrashRequest(bool value) { setFlag(AllowsStatusCrashRequest, value); }
    quint64 serverDebugLevel() const { return unsignedValue(ServerDebugLevel); }
    void setServerDebugLevel(quint64 value) { setUnsignedValue(ServerDebugLevel, value); }
    quint64 serverMountPortNumber() const { return unsignedValue(ServerMountPortNumber); }
    void setServerMountPortNumber(quint64 value) { setUnsignedValue(ServerMountPortNumber, value); }
    quint64 serverNFSPortNumber() const { return unsignedValue(ServerNFSPortNumber); }
    void setServerNFSPortNumber(quint64 value) { setUnsignedValue(ServerNFSPortNumber, value); }
    quint64 serverQuotaPortNumber() const { return unsignedValue(ServerQuotaPortNumber); }
    void setServerQuotaPortNumber(quint64 value) { setUnsignedValue(ServerQuotaPortNumber, value); }
    quint64 numberOfServiceThreads() const { return unsignedValue(NumberOfServiceThreads); }
    void setNumberOfServiceThreads(quint64 value) { setUnsignedValue(NumberOfServiceThreads, value); }
    quint64 requestCacheSize() const { return unsignedValue(RequestCacheSize); }
    void setRequestCacheSize(quint64 value) { setUnsignedValue(RequestCacheSize, value); }
    quint64 requestQueueLength() const { return unsignedValue(RequestQueueLength); }
    void setRequestQueueLength(quint64 value) { setUnsignedValue(RequestQueueLength, value); }
    quint64 writeGatherDelayNFSv2() const { return unsignedValue(WriteGatherDelayNFSv2); }
    void setWriteGatherDelayNFSv2(quint64 value) { setUnsignedValue(WriteGatherDelayNFSv2, value); }
    quint64 writeGatherDelayNFSv3() const { return unsignedValue(WriteGatherDelayNFSv3); }
    void setWriteGatherDelayNFSv3(quint64 value) { setUnsignedValue(WriteGatherDelayNFSv3, value); }
    quint64 exportHashTableSize() const { return unsignedValue(ExportHashTableSize); }
    void setExportHashTableSize(quint64 value) { setUnsignedValue(ExportHashTableSize, value); }

    // Never nil: the empty text means that no domain is set.
    QString nfs4DefaultDomain() const { return m_nfs4DefaultDomain; }
    void setNfs4DefaultDomain(const QString &value);
    // The lists live as long as the object. Their setters replace the contents; the mutable
    // forms change them in place (insert, remove, replace), each change told with its indexes.
    const QStringList &defaultMountOptions() const { return m_defaultMountOptions.list(); }
    void setDefaultMountOptions(const QStringList &options) { m_defaultMountOptions.setList(options); }
    ObservableList<QString> &mutableDefaultMountOptions() { return m_defaultMountOptions; }
    const QStringList &defaultAutomountOptions() const { return m_defaultAutomountOptions.list(); }
    void setDefaultAutomountOptions(const QStringList &options) { m_defaultAutomountOptions.setList(options); }
    ObservableList<QString> &mutableDefaultAutomountOptions() { return m_defaultAutomountOptions; }
    const QList<AutomounterVariable> &automounterVariables() const { return m_automounterVariables.list(); }
    void setAutomounterVariables(const QList<AutomounterVariable> &variables) { m_automounterVariables.setList(variables); }
    ObservableList<AutomounterVariable> &mutableAutomounterVariables() { return m_automounterVariables; }

    // The list forms of property lists and archives: only the elements of the right kind are
    // kept, nothing when the value is not an array.
    static std::optional<QStringList> optionListFromValue(const QVariant &value);
    static std::optional<QList<AutomounterVariable>> variablesFromValue(const QVariant &value);
    static QVariantList valueFromOptionList(const QStringList &options);
    static QVariantList valueFromVariables(const QList<AutomounterVariable> &variables);

private:
    bool flag(Setting setting) const { return m_numbers[size_t(setting)] != 0; }
    quint64 unsignedValue(Setting setting) const { return m_numbers[size_t(setting)]; }
    qint64 signedValue(Setting setting) const { return qint64(m_numbers[size_t(setting)]); }
    // Switches and signed numbers share the unsigned store: 1 and 0, and the bit pattern.
    void setFlag(Setting setting, bool value) { setUnsignedValue(setting, value ? 1 : 0); }
    void setUnsignedValue(Setting setting, quint64 value);
    void setSignedValue(Setting setting, qint64 value) { setUnsignedValue(setting, quint64(value)); }
    qint64 protocolMode(Setting tcp, Setting udp) const;
    void setProtocolMode(Setting tcp, Setting udp, qint64 mode);
    const QStringList *optionListForKey(const QString &key) const;

    // The value of a setting as key-value coding hands it out, and its store through the setter.
    QVariant valueOfSetting(Setting setting) const;
    bool setValueOfSetting(Setting setting, const QVariant &value);
    void copySetting(Setting setting, const NFSSystemConfiguration &other);
    bool validatePort(Setting setting, quint64 *value) const;

    std::array<quint64, SettingCount> m_numbers{};
    QString m_nfs4DefaultDomain;
    ObservableList<QString> m_defaultMountOptions{this, QStringLiteral("defaultMountOptions")};
    ObservableList<QString> m_defaultAutomountOptions{this, QStringLiteral("defaultAutomountOptions")};
    ObservableList<AutomounterVariable> m_automounterVariables{this, QStringLiteral("automounterVariables")};
};

Q_DECLARE_METATYPE(NFSSystemConfiguration::AutomounterVariable)
