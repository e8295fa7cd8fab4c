#pragma once

#include "foundation/QRVActiveFileSystem.h"

#include "foundation/QRVIPv4Address.h"
#include "foundation/QRVIdentity.h"
#include "model/NFSClient.h"
#include "platform/ArchivableObject.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/ObservableList.h"
#include "platform/ObservableObject.h"
#include "platform/Uuid.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

class Error;
class KeyedArchiver;
class NFSExportsLineScanner;

// One NFS share, that is one line of "/etc/exports": the shared folder, the folders inside it
// that clients may mount, the access options and the clients. The share has three persistent
// forms with the same content: the exports line, a keyed archive and a property list.
//
// Shares are objects with identity (the share-definitions topic holds and observes them), so
// they are not copied; isEqual() compares their contents. Every setter and every list change is
// announced to observers, and with it "modificationMarker" (every stored field) and
// "optionString" (every field but the paths).
class NFSExport : public ArchivableObject, public ObservableObject
{
public:
    // One element per line of an exports file, in file order: the share a line scanned into, or
    // the line's text, kept unchanged, when it did not.
    using ExportsFileEntry = std::variant<QString, std::shared_ptr<NFSExport>>;

    // The line number of a share that was not read from the exports file.
    static constexpr uint64_t NoSourceLine = uint64_t(std::numeric_limits<int64_t>::max());

    // The unprivileged account nobody, as user and as group (-2).
    static constexpr uint32_t NobodyPosixID = 4294967294u;

    // The credential mapping modes of accessMapping().
    enum AccessMapping : int8_t { NoMapping = 0, RootMapping = 1, AllUsersMapping = 2 };

    // A new share: "/Users" (on the data volume from 10.15 on), read-only, security "sys".
    NFSExport();
    ~NFSExport() override;
    NFSExport(const NFSExport &) = delete;
    NFSExport &operator=(const NFSExport &) = delete;

    // The share of one exports line, or nothing when the line is empty, blank, a comment, or does
    // not scan completely (the reason is logged for everything but blank lines and comments).
    static std::shared_ptr<NFSExport> initFromExportsLine(QStringView line, uint64_t number);
    // The share of a property-list dictionary; values of the wrong kind are ignored. Nothing for
    // anything but a dictionary.
    static std::shared_ptr<NFSExport> initFromPropertyList(const QVariant &plist);
    // The share of a keyed archive. Mapped accounts that this computer does not have remove the
    // mapping (logged); identities of older versions, which cannot be read here, become the
    // account nobody. Wrong kinds of values fail the archive.
    static std::shared_ptr<NFSExport> initWithCoder(KeyedUnarchiver &coder);
    QStringList archiveClassNames() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;
    // The classes a share's archive holds, for the unarchiver's allow-list: the share, its
    // clients, addresses and identities.
    static QHash<QString, KeyedUnarchiver::Factory> archiveFactories();

    // Reads an exports file (the path is a system path, reached under the system root) into one
    // entry per line; nothing when the file cannot be read or is not UTF-8, with an error that
    // names the file: FileReadNoSuchFileError when it is missing, FileReadNoPermissionError or
    // FileReadUnknownError when it cannot be read, FileReadInapplicableStringEncodingError when
    // it is not UTF-8 text.
    static std::optional<QList<ExportsFileEntry>> polymorphicContentsOfExportsFileAtPath(const QString &path,
                                                                                         Error *error = nullptr);
    // The two halves of that: the file's bytes, with the errors of reading, and their entries,
    // with the error of text that is not UTF-8, for a reader that looks at the bytes first.
    static std::optional<QByteArray> dataOfExportsFileAtPath(const QString &path, Error *error = nullptr);
    static std::optional<QList<ExportsFileEntry>> polymorphicContentsOfExportsFileData(const QByteArray &data,
                                                                                       const QString &path,
                                                                                       Error *error = nullptr);
    // The same for the bytes of such a file: nothing when they are not UTF-8.
    static std::optional<QList<ExportsFileEntry>> polymorphicContentsOfExportsData(const QByteArray &data);
    // The shares of "/etc/exports" in file order, not validated; nothing when it cannot be read.
    static std::optional<QList<std::shared_ptr<NFSExport>>> unverifiedLocalExports();

    // "sys", "krb5", "krb5i" and "krb5p".
    static const QSet<QString> &setOfSupportedSecurityMechanisms();
    // Whether name is one of them.
    static bool isSupportedSecurityMechanism(QStringView name);
    // Whether the netgroup database has an entry for the name; NO for an empty name.
    static bool isKnownNetGroupName(const QString &name);

    const KeyDependencies &keyDependencies() const override;

    QString className() const { return QStringLiteral("NFSExport"); }

    // The empty state, stored without change notifications: no path, nothing set, security
    // "sys", no source line. needsPrivacyApproval keeps its value.
    void prepareEmptyObject();

    // Scans one line into the receiver; NO for an empty line and for a line that does not scan.
    bool runScannerOnLine(QStringView line);

    // The share as one line of the exports file, without a line end.
    QString exportsLine() const;
    // Everything of the line after the paths, each piece beginning with one blank.
    QString optionString() const;

    // Contents equality, as the exports-file regeneration uses it to decide whether a line can be
    // kept: it sees every change that the line form can express.
    bool isEqual(const NFSExport *other) const;

    QString description() const;

    // Key-value access by property name, as bound controls and generic callers use it: the
    // stored fields, "needsPrivacyApproval", "sourceLineNumber", "optionString" and
    // "modificationMarker". Absent optional values read as an invalid variant, lists of
    // identities and clients as lists of their values. Setting goes through the setters and
    // refuses unknown and read-only keys and values of the wrong kind.
    QVariant valueForKey(const QString &key) const;
    bool setValueForKey(const QVariant &value, const QString &key);

    QVariantMap propertyList() const;

    // Whether the texts that the writer puts into the line unescaped or escaped can stand there
    // without changing what the file says: no control characters in the paths, and every client
    // passes NFSClient::isSpecifierWritableToExportsFile. The exports file is written as root from
    // shares that documents and imports also make, so these checks are what keep outside text
    // from adding options or lines to it.
    bool isValidRegardingExportsFileTextGetError(Error *error) const;
    // The path check of the above for one path: NO with an error of the given code (201 for the
    // shared folder and the enforced mount path, 202 for sub-paths) for a path with a control
    // character (U+0000 to U+001F or U+007F).
    static bool isPathWritableToExportsFile(const QString &path, qint64 errorCode, Error *error);
    static bool isControlCharacter(QChar unit) { return unit.unicode() < 0x20 || unit.unicode() == 0x7F; }

    // Validation (NFSExportValidation.cpp). Errors of the application's domain, filled only when
    // error is given; the first failing check decides.
    //
    // Whether the share can be written to "/etc/exports": the shared folder, each sub-path, the
    // enforced mount path's text, the credential mapping, the security list and the clients, in
    // this order. A shared folder that is valid in its standardized form is stored in that form.
    bool isValidGetError(Error *error);
    // The check of "exportPath", also for bound controls: an existing folder of the system
    // (reached under the system root) given by an absolute path (201). The value may be replaced
    // by its standardized form ("/Users/../Users" becomes "/Users"). path must not be null.
    bool validateExportPath(QString *path, Error *error) const;
    // The check of one element of "exportSubPaths": a standardized path (202), not the shared
    // folder itself (203), beginning with the shared folder's path as stored (204; a text prefix,
    // as earlier versions accepted it) and on the same file system (205). The value is not changed.
    // subPath must not be null.
    bool validateExportSubPathsObject(QString *subPath, Error *error) const;
    // A mapping mode of the three, a user first and groups after it, a user for every mode but
    // none, and no groups beside the no-groups flag (207).
    bool isValidRegardingAccessMappingGetError(Error *error) const;
    // Only supported mechanism names; an empty list is valid (208).
    bool isValidRegardingSecurityMechanismsGetError(Error *error) const;
    // Clients or a network, never both, and no mask without an address (209); then every client
    // by NFSClient::validateSpecifier (206).
    bool isValidRegardingClientSpecificationsGetError(Error *error) const;
    // Whether a valid share is questionable; shares have no such case, so never.
    bool hasWarningGetError(Error *error) const;

    // Presets (NFSExportPresets.cpp): summaries of the fields that the share editor's menus,
    // radio groups and check boxes bind to. The getters compute them from the fields on every
    // call; the setters rewrite the fields to a predefined combination through the observed
    // setters and lists, and the key dependencies make every preset observable.
    //
    // 0 no mapping, 1 all users as nobody (-2), 2 root as root, 3 any other mapping (as a
    // preset: root as the account 99).
    qint64 predefinedAccessMapping() const;
    void setPredefinedAccessMapping(qint64 value);
    // 0 no mapping, 1 root mapped, 2 all users mapped: accessMapping itself.
    qint64 predefinedUserMapping() const { return m_accessMapping; }
    void setPredefinedUserMapping(qint64 value);
    // 0 the user's own groups, 1 no groups, 2 listed groups.
    qint64 predefinedGroupMapping() const;
    void setPredefinedGroupMapping(qint64 value);
    // 0 everybody, 1 this computer by network, 2 listed clients.
    qint64 predefinedClientAccess() const;
    void setPredefinedClientAccess(qint64 value);
    // 0 only the shared folder, 1 any folder inside it, 2 listed sub-paths.
    qint64 predefinedSubPathsMode() const;
    void setPredefinedSubPathsMode(qint64 value);
    // 0 "sys"; 1 all four; 2 Kerberos of any kind; 3 Kerberos with integrity or privacy;
    // 4 Kerberos with privacy; 5 "sys" and "krb5", and every other list.
    qint64 minimumSecurity() const;
    void setMinimumSecurity(qint64 value);
    bool specifiesAccessNetMask() const { return m_clientNetMask.has_value(); }
    void setSpecifiesAccessNetMask(bool value);
    bool specifiesEnforcedMountPath() const { return m_enforcedMountPath && !m_enforcedMountPath->isEmpty(); }
    // YES enforces the shared folder's own path.
    void setSpecifiesEnforcedMountPath(bool value);
    bool specifiesEnforcedUUID() const { return m_enforcedUUID.isValid(); }
    // YES enforces the volume UUID of the file system holding the shared folder, none when it
    // has none.
    void setSpecifiesEnforcedUUID(bool value);
    bool supportsSystemSecurity() const { return supports(QStringLiteral("sys")); }
    void setSupportsSystemSecurity(bool value) { setSupports(value, QStringLiteral("sys")); }
    bool supportsKerberosSecurity() const { return supports(QStringLiteral("krb5")); }
    void setSupportsKerberosSecurity(bool value) { setSupports(value, QStringLiteral("krb5")); }
    bool supportsKerberosIntegritySecurity() const { return supports(QStringLiteral("krb5i")); }
    void setSupportsKerberosIntegritySecurity(bool value) { setSupports(value, QStringLiteral("krb5i")); }
    bool supportsKerberosPrivacySecurity() const { return supports(QStringLiteral("krb5p")); }
    void setSupportsKerberosPrivacySecurity(bool value) { setSupports(value, QStringLiteral("krb5p")); }
    bool specifiesMappedUser() const { return !m_mappedIdentities.isEmpty(); }
    bool specifiesMappedGroup() const { return m_mappedIdentities.size() > 1; }
    bool specifiesClientList() const { return !m_clientList.isEmpty(); }

    // Element 0 of mappedIdentities; none when the list is empty. Setting none empties the whole
    // list, since groups mean nothing without their user.
    std::optional<QRVIdentity> mappedUserIdentity() const;
    void setMappedUserIdentity(const std::optional<QRVIdentity> &identity);
    // The groups of mappedIdentities (elements 1 and following), as an indexed collection.
    QList<QRVIdentity> mappedGroupIdentities() const;
    qsizetype countOfMappedGroupIdentities() const;
    // None for an index outside the collection.
    std::optional<QRVIdentity> objectInMappedGroupIdentitiesAtIndex(qsizetype index) const;
    // Does nothing without a mapped user, or for an index past the end of the collection.
    void insertObject(const QRVIdentity &identity, qsizetype inMappedGroupIdentitiesAtIndex);
    // Does nothing for an index outside the collection.
    void removeObjectFromMappedGroupIdentitiesAtIndex(qsizetype index);

    // The UIDs and GIDs of mappedIdentities() in order, as signed 32-bit values; elements that
    // are neither users nor groups are skipped.
    QList<int32_t> mappedIdentitiesAsNumbers() const;
    // Element 0 as a user, the others as groups, each number read as a 32-bit ID; values that are
    // no numbers and IDs whose identity cannot be made are left out.
    static QList<QRVIdentity> identitiesFromNumberList(const QVariantList &numbers);
    QStringList clientListAsStrings() const;

    // The name or number of a mapping-list element as a user or group identity; none for an
    // empty text or an unknown name. A text of digits and "-" is a number, read as the server
    // reads it: its leading signed integer, taken as an unsigned 32-bit ID.
    static std::optional<QRVIdentity> identityForSpecifier(QStringView specifier, bool expectingUser);

    // Privacy approval: whether the NFS server needs full disk access to serve this folder and
    // does not have it. Only secondary volumes need it, from 10.15 on.
    bool isOnSecondaryVolume() const;
    // The same for the folder's location as just resolved (see storeExportPath).
    static bool isOnSecondaryVolume(const std::optional<QRVActiveFileSystem> &fileSystem);
    void setupPrivacyApprovalMonitoring();
    void updateNeedsPrivacyApproval();

    // Fields.
    bool allowsMountToAllDirs() const { return m_allowsMountToAllDirs; }
    void setAllowsMountToAllDirs(bool value)
    {
        setValue(m_allowsMountToAllDirs, value, QStringLiteral("allowsMountToAllDirs"));
    }
    int8_t accessMapping() const { return m_accessMapping; }
    void setAccessMapping(int8_t value) { setValue(m_accessMapping, value, QStringLiteral("accessMapping")); }
    bool blocksGroupMapping() const { return m_blocksGroupMapping; }
    void setBlocksGroupMapping(bool value)
    {
        setValue(m_blocksGroupMapping, value, QStringLiteral("blocksGroupMapping"));
    }
    bool isReadOnly() const { return m_isReadOnly; }
    void setIsReadOnly(bool value) { setValue(m_isReadOnly, value, QStringLiteral("isReadOnly")); }
    bool enforces32BitCookies() const { return m_enforces32BitCookies; }
    void setEnforces32BitCookies(bool value)
    {
        setValue(m_enforces32BitCookies, value, QStringLiteral("enforces32BitCookies"));
    }
    bool enforcesNameMangling() const { return m_enforcesNameMangling; }
    void setEnforcesNameMangling(bool value)
    {
        setValue(m_enforcesNameMangling, value, QStringLiteral("enforcesNameMangling"));
    }
    bool isOfflineExport() const { return m_isOfflineExport; }
    void setIsOfflineExport(bool value) { setValue(m_isOfflineExport, value, QStringLiteral("isOfflineExport")); }
    bool needsPrivacyApproval() const { return m_needsPrivacyApproval; }

    const QString &exportPath() const { return m_exportPath; }
    // From 10.15 on, a path that its file system reaches through a link of the system volume
    // gets the volume's mount point in front ("/Users" becomes "/System/Volumes/Data/Users").
    // Storing a different path recomputes the privacy flag.
    void setExportPath(const QString &path);

    // The lists are changed in place through their mutable forms, whose observers hear each
    // insertion, removal and replacement; the setters replace the whole contents.
    const QStringList &exportSubPaths() const { return m_exportSubPaths.list(); }
    ObservableList<QString> &mutableExportSubPaths() { return m_exportSubPaths; }
    void setExportSubPaths(const QStringList &paths) { m_exportSubPaths.setList(paths); }
    // Element 0 the mapped user, the others its groups.
    const QList<QRVIdentity> &mappedIdentities() const { return m_mappedIdentities.list(); }
    ObservableList<QRVIdentity> &mutableMappedIdentities() { return m_mappedIdentities; }
    void setMappedIdentities(const QList<QRVIdentity> &identities) { m_mappedIdentities.setList(identities); }
    const QStringList &securityMechanisms() const { return m_securityMechanisms.list(); }
    ObservableList<QString> &mutableSecurityMechanisms() { return m_securityMechanisms; }
    void setSecurityMechanisms(const QStringList &mechanisms) { m_securityMechanisms.setList(mechanisms); }
    const QList<std::shared_ptr<NFSClient>> &clientList() const { return m_clientList.list(); }
    ObservableList<std::shared_ptr<NFSClient>> &mutableClientList() { return m_clientList; }
    void setClientList(const QList<std::shared_ptr<NFSClient>> &clients) { m_clientList.setList(clients); }

    const std::optional<QString> &enforcedMountPath() const { return m_enforcedMountPath; }
    void setEnforcedMountPath(const std::optional<QString> &path)
    {
        setValue(m_enforcedMountPath, path, QStringLiteral("enforcedMountPath"));
    }
    // No value when none is enforced.
    const Uuid &enforcedUUID() const { return m_enforcedUUID; }
    void setEnforcedUUID(const Uuid &uuid) { setValue(m_enforcedUUID, uuid, QStringLiteral("enforcedUUID")); }
    const std::optional<QRVIPv4Address> &clientNetAddress() const { return m_clientNetAddress; }
    void setClientNetAddress(const std::optional<QRVIPv4Address> &address)
    {
        setValue(m_clientNetAddress, address, QStringLiteral("clientNetAddress"));
    }
    const std::optional<QRVIPv4Address> &clientNetMask() const { return m_clientNetMask; }
    void setClientNetMask(const std::optional<QRVIPv4Address> &mask)
    {
        setValue(m_clientNetMask, mask, QStringLiteral("clientNetMask"));
    }

    uint64_t sourceLineNumber() const { return m_sourceLineNumber; }

protected:
    // A blank object, as the base object's initializer leaves it: every field NO, 0 or none,
    // no security mechanisms, no source line. The readers start from here.
    enum BlankTag { Blank };
    explicit NFSExport(BlankTag);

private:
    // A blank share and its shared count in one allocation: a long exports file makes one share a
    // line.
    template<class T>
    struct BlankAllocator;
    static std::shared_ptr<NFSExport> makeBlank();

    bool scanLine(NFSExportsLineScanner &scanner);
    class LineText;
    void appendOptions(LineText &options) const;
    bool scanToken(NFSExportsLineScanner &scanner, QStringView token, bool *hasSecurityList);
    bool scanMappingsList(NFSExportsLineScanner &scanner);
    bool scanMechanismsList(NFSExportsLineScanner &scanner);
    bool scanNetworkValue(NFSExportsLineScanner &scanner, bool isMask);
    void readPropertyList(const QVariantMap &plist);
    bool decodeMappedIdentities(KeyedUnarchiver &coder);

    bool supports(const QString &mechanism) const { return m_securityMechanisms.list().contains(mechanism); }
    void setSupports(bool value, const QString &systemSecurityWithKey);
    // Replaces the mapping by a mode with one user and one group of the same ID.
    void mapTo(int8_t mode, uint32_t id);

    // The path that setExportPath stores for a given one.
    // resolvedLocation receives where the path's links lead when the stored path is the path
    // itself, or nothing, and resolvedDevice the device it lies on.
    static QString exportPathOnDataVolume(const QString &path, QString *resolvedLocation = nullptr,
                                          dev_t *resolvedDevice = nullptr);
    void storeExportPath(const QString &path);

    bool m_allowsMountToAllDirs = false;
    int8_t m_accessMapping = NoMapping;
    bool m_blocksGroupMapping = false;
    bool m_isReadOnly = false;
    bool m_enforces32BitCookies = false;
    bool m_enforcesNameMangling = false;
    bool m_isOfflineExport = false;
    bool m_needsPrivacyApproval = false;
    // Where the stored path led when it was stored, for the privacy check that follows at once,
    // so that reading a share resolves its path once; taken by that check.
    QString m_justResolvedLocation;
    dev_t m_justResolvedDevice = 0;
    QString m_exportPath;
    ObservableList<QString> m_exportSubPaths{this, QStringLiteral("exportSubPaths")};
    ObservableList<QRVIdentity> m_mappedIdentities{this, QStringLiteral("mappedIdentities")};
    ObservableList<QString> m_securityMechanisms{this, QStringLiteral("securityMechanisms")};
    std::optional<QString> m_enforcedMountPath;
    Uuid m_enforcedUUID;
    ObservableList<std::shared_ptr<NFSClient>> m_clientList{this, QStringLiteral("clientList")};
    std::optional<QRVIPv4Address> m_clientNetAddress;
    std::optional<QRVIPv4Address> m_clientNetMask;
    uint64_t m_sourceLineNumber = NoSourceLine;
    // The full-disk-access observation, once it is set up (0 before).
    quint64 m_privacyObservation = 0;
};

// A copy of the string in which every UTF-16 unit that is one of characters is preceded by one
// backslash; a null string when either argument is null.
QString NFSStringByEscapingCharacters(const QString &string, const QString &characters);
