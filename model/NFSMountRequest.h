/*
 * Holds the NFS part of a mount request on top of the generic part kept by the base class. The
 * named accessors, the string-keyed access and the derived values are views on one store, m_nfs,
 * addressed by the NFSSetting enumerators. Getters read that store directly, while setters pass
 * through the private set helpers. The validators are const and hand a correction back through
 * their pointer, so a corrected value takes effect only once it is stored. Reading and writing
 * come in pairs, one each for option words, property lists and coders, and the two sides of a pair
 * must be changed together.
 */
#pragma once

#include "model/QRVMountRequest.h"

#include <QUrl>

#include <limits>
#include <optional>

// The mount request of one NFS file system: the generic request plus the 44 settings of the NFS
// mount command, written canonically as option words and read leniently from every form that
// the mount command, the automounter's records and the client configuration file use.
class NFSMountRequest : public QRVMountRequest
{
public:
    // The settings in table order, which is the order of the option list and of both persistent
    // forms.
    enum NFSSetting {
        // The enumerators count from 0 without gaps, here 0 to IsAllowingETypeAES256 at 43, and
        // serve as the address of a value in m_nfs. A new entry in the middle shifts those after
        // it: one placed behind TransportMode (2) would move EnforcesUDPForMount from 3 to 4, so
        // whatever is laid out in table order has to move with it.
        RetriesInBackground,
        MaxNumberOfRetries,
        TransportMode,
        EnforcesUDPForMount,
        MountPortNumber,
        MainNFSPortNumber,
        AvoidsUDPConnects,
        UsesReservedPort,
        IsInterruptible,
        // Enumerators of this unscoped enum share the class scope with the methods and differ from
        // the getters only in the first letter. IsSoftMount is the constant 9, isSoftMount() the
        // stored flag; mixing them up in a condition gives a constant that is true.
        IsSoftMount,
        ProtocolMode,
        SecurityMechanism,
        ReadSize,
        WriteSize,
        DirReadSize,
        ReadAheadCount,
        UsesRDirPlus,
        MinFileAttribCacheTime,
        MaxFileAttribCacheTime,
        MinDirAttribCacheTime,
        MaxDirAttribCacheTime,
        BlocksNegativeNameCache,
        UsesLocalLocks,
        BlocksLocking,
        MaxNumberOfGroups,
        EnforcesDumbTimer,
        InitialTimeout,
        MaxSoftRetransmits,
        DeadTimeout,
        HidesUnresponsiveness,
        InternetAddressMode,
        BlocksQuotas,
        BlocksV4Callbacks,
        // This and the next entry are two flags rather than one three-way choice, so the table has
        // room for both being set at once.
        BlocksNamedAttributes,
        EnforcesNamedAttributes,
        UsesACLs,
        BlocksPOSIXModes,
        UsesNFCEncoding,
        KerberosRealm,
        KerberosPrincipal,
        KerberosNFSPrincipal,
        IsAllowingETypeDES3,
        IsAllowingETypeAES128,
        IsAllowingETypeAES256,
    };

    // A new request: soft, read-only, retried in the background over a reserved port.
    NFSMountRequest();

    // The caller becomes the sole owner here, whereas initWithCoder hands out shared ownership.
    // Both are static and return a pointer, so test the result for null before using it.
    static std::unique_ptr<NFSMountRequest> initFromPropertyList(const QVariant &plist);
    static std::shared_ptr<NFSMountRequest> initWithCoder(KeyedUnarchiver &coder);
    QStringList archiveClassNames() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;
    // Returns a reference, so the table must outlive the call and cannot be a local of the
    // implementation. Derived values such as specifiesDeadTimeout have no entry in NFSSetting; a
    // view bound to one learns of a change only through the settings it is computed from.
    const KeyDependencies &keyDependencies() const override;
    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);
    // The settings whose values are unsigned numbers, which an emptied text field sets to 0.
    static bool isNumericValueRepresentedByKey(const QString &key);

    QString className() const override;
    // Stores the unset values of the NFS settings only; the generic part is left as it is.
    void prepareEmptyObject() override;
    void resetAllOptions() override;
    QVariantMap propertyList() const override;
    QStringList optionList() const override;

    // Not const, unlike hasWarningGetError: the check may replace stored values by their corrected
    // forms, so do not use it as a plain query on a request that must stay unchanged.
    bool isValidGetError(Error *error) override;
    bool hasWarningGetError(Error *error) const override;

    // Bound fields of these settings correct out-of-range numbers quietly.
    bool validateMountPortNumber(quint64 *value, Error *error) const;
    // The number goes in and comes out through the pointer. The method is const and leaves the
    // request alone, so the caller has to pass the result to the setter or use
    // autocorrectNumericValueForKey, which does both.
    bool validateMainNFSPortNumber(quint64 *value, Error *error) const;
    bool validateReadAheadCount(quint64 *value, Error *error) const;
    bool validateMaxNumberOfGroups(quint64 *value, Error *error) const;
    // Takes a pointer to an optional, so the absence of a mechanism is a value of its own,
    // distinct from an empty text. The Kerberos names below are plain strings and have no such
    // third state.
    bool validateSecurityMechanism(std::optional<QString> *value, Error *error) const;
    bool validateKerberosRealm(QString *value, Error *error) const;
    bool validateKerberosPrincipal(QString *value, Error *error) const;
    bool validateKerberosNFSPrincipal(QString *value, Error *error) const;
    bool validateServerSpecifier(QString *value, Error *error) const;
    bool validateShareSpecifier(QString *value, Error *error) const;
    // One Kerberos name: blanks at the ends are trimmed, anything that would split it is refused.
    static bool validateKerberosSpecificer(QString *value, Error *error);
    // Clamps the value, read as a signed number, into [minimumLimit, maximumLimit]; never fails.
    static bool validateWithQuietAutocorrectionOfValue(quint64 *value, qint64 maximumLimit, qint64 minimumLimit);
    // Runs the validator of one numeric setting and stores its correction.
    void autocorrectNumericValueForKey(const QString &key);
    // An emptied bound field means 0 for a numeric setting; other keys refuse nil.
    bool setNilValueForKey(const QString &key);

    // The value rules of the option reader.
    static std::optional<QString> variablePartOfOption(const QString &option);
    // The result is a bare number with no separate sign of failure, unlike the optional of
    // variablePartOfOption. A caller that must tell a missing value from a number has to look at
    // the text itself.
    static quint64 positiveValueOfOption(const QString &option);
    static quint64 positiveValueOfString(const QString &string);
    // Reports only whether the multiplier is there; the scaled number is not part of the answer,
    // so the caller has to do the scaling.
    static bool optionHasKiloMultiplier(const QString &string);

    // Derived values that the user interface binds to.
    std::optional<QString> serverSpecifier() const;
    // Takes a plain string although the getter returns an optional. Writing back
    // value_or(QString()) therefore passes an empty text, not the missing value that was read.
    void setServerSpecifier(const QString &value);
    QString shareSpecifier() const;
    void setShareSpecifier(const QString &value);
    QUrl shareURL() const;
    std::optional<QString> protocolModeAsVersionSpecifier() const;
    // The largest qint64, 9223372036854775807, and thus positive: a test for index < 0 does not
    // catch it. Compare with NotFound before using an index to address a list.
    static constexpr qint64 NotFound = std::numeric_limits<qint64>::max();
    qint64 securityMechanismAsIndex() const;
    void setSecurityMechanismAsIndex(qint64 index);
    // Has no entry of its own in NFSSetting, so the answer is worked out from other state and the
    // setter below has to act on that state. Saving and loading need no extra field for it.
    bool blocksAttributeCaching() const;
    void setBlocksAttributeCaching(bool value);
    // A derived answer without a setter; to change it, change the settings it depends on.
    bool isNFSv4Permitted() const;
    // Check boxes that enable a value field: whether the setting differs from its unset value,
    // and, when set, a useful start value or the unset value.
    bool specifiesMaxNumberOfRetries() const { return specifies(MaxNumberOfRetries); }
    // Clearing the box writes the unset value, so a number typed before is lost, and ticking it
    // again brings the start value rather than the old number. Likewise, typing the unset value
    // into the field makes the box read as cleared.
    void setSpecifiesMaxNumberOfRetries(bool value) { setSpecifies(MaxNumberOfRetries, value); }
    bool specifiesMountPortNumber() const { return specifies(MountPortNumber); }
    void setSpecifiesMountPortNumber(bool value) { setSpecifies(MountPortNumber, value); }
    bool specifiesMainNFSPortNumber() const { return specifies(MainNFSPortNumber); }
    void setSpecifiesMainNFSPortNumber(bool value) { setSpecifies(MainNFSPortNumber, value); }
    bool specifiesMinFileAttribCacheTime() const { return specifies(MinFileAttribCacheTime); }
    void setSpecifiesMinFileAttribCacheTime(bool value) { setSpecifies(MinFileAttribCacheTime, value); }
    bool specifiesMaxFileAttribCacheTime() const { return specifies(MaxFileAttribCacheTime); }
    void setSpecifiesMaxFileAttribCacheTime(bool value) { setSpecifies(MaxFileAttribCacheTime, value); }
    bool specifiesMinDirAttribCacheTime() const { return specifies(MinDirAttribCacheTime); }
    void setSpecifiesMinDirAttribCacheTime(bool value) { setSpecifies(MinDirAttribCacheTime, value); }
    bool specifiesMaxDirAttribCacheTime() const { return specifies(MaxDirAttribCacheTime); }
    void setSpecifiesMaxDirAttribCacheTime(bool value) { setSpecifies(MaxDirAttribCacheTime, value); }
    bool specifiesMaxNumberOfGroups() const { return specifies(MaxNumberOfGroups); }
    void setSpecifiesMaxNumberOfGroups(bool value) { setSpecifies(MaxNumberOfGroups, value); }
    bool specifiesInitialTimeout() const { return specifies(InitialTimeout); }
    void setSpecifiesInitialTimeout(bool value) { setSpecifies(InitialTimeout, value); }
    bool specifiesMaxSoftRetransmits() const { return specifies(MaxSoftRetransmits); }
    void setSpecifiesMaxSoftRetransmits(bool value) { setSpecifies(MaxSoftRetransmits, value); }
    // Compares with the implied timeout instead of a fixed unset value, so the answer can change
    // while deadTimeout stays the same. With 60 stored, a soft read-only mount gives 60 != 60,
    // false; once the mount is no longer soft, nothing is implied and the same 60 counts as
    // specified. Dependants must therefore also follow the soft and read-only settings.
    bool specifiesDeadTimeout() const { return deadTimeout() != implicitDeadTimeout(); }
    void setSpecifiesDeadTimeout(bool value);
    // The dead timeout that the mount command assumes when none is given: 60 s for a soft
    // read-only mount, none otherwise.
    quint64 implicitDeadTimeout() const;

    bool retriesInBackground() const { return m_nfs.flag(RetriesInBackground); }
    void setRetriesInBackground(bool value) { setFlag(RetriesInBackground, value); }
    quint64 maxNumberOfRetries() const { return m_nfs.unsignedValue(MaxNumberOfRetries); }
    void setMaxNumberOfRetries(quint64 value) { setUnsignedValue(MaxNumberOfRetries, value); }
    // Signed, as are protocolMode and internetAddressMode. These three are modes rather than
    // amounts, so they fall outside the unsigned numeric settings for which an emptied field means
    // 0.
    qint64 transportMode() const { return m_nfs.signedValue(TransportMode); }
    void setTransportMode(qint64 value) { setSignedValue(TransportMode, value); }
    bool enforcesUDPForMount() const { return m_nfs.flag(EnforcesUDPForMount); }
    void setEnforcesUDPForMount(bool value) { setFlag(EnforcesUDPForMount, value); }
    quint64 mountPortNumber() const { return m_nfs.unsignedValue(MountPortNumber); }
    void setMountPortNumber(quint64 value) { setUnsignedValue(MountPortNumber, value); }
    quint64 mainNFSPortNumber() const { return m_nfs.unsignedValue(MainNFSPortNumber); }
    void setMainNFSPortNumber(quint64 value) { setUnsignedValue(MainNFSPortNumber, value); }
    bool avoidsUDPConnects() const { return m_nfs.flag(AvoidsUDPConnects); }
    void setAvoidsUDPConnects(bool value) { setFlag(AvoidsUDPConnects, value); }
    bool usesReservedPort() const { return m_nfs.flag(UsesReservedPort); }
    void setUsesReservedPort(bool value) { setFlag(UsesReservedPort, value); }
    bool isInterruptible() const { return m_nfs.flag(IsInterruptible); }
    void setIsInterruptible(bool value) { setFlag(IsInterruptible, value); }
    bool isSoftMount() const { return m_nfs.flag(IsSoftMount); }
    void setIsSoftMount(bool value) { setFlag(IsSoftMount, value); }
    qint64 protocolMode() const { return m_nfs.signedValue(ProtocolMode); }
    void setProtocolMode(qint64 value) { setSignedValue(ProtocolMode, value); }
    // Keeps the optional, so a caller can tell that no mechanism is set. The three Kerberos name
    // getters drop this distinction.
    std::optional<QString> securityMechanism() const { return m_nfs.text(SecurityMechanism); }
    void setSecurityMechanism(const std::optional<QString> &value) { setText(SecurityMechanism, value); }
    // The three transfer sizes have neither a validator of their own nor a specifies pair in this
    // class, in contrast to the port numbers. The read-ahead count has a validator but no
    // specifies pair.
    quint64 readSize() const { return m_nfs.unsignedValue(ReadSize); }
    void setReadSize(quint64 value) { setUnsignedValue(ReadSize, value); }
    quint64 writeSize() const { return m_nfs.unsignedValue(WriteSize); }
    void setWriteSize(quint64 value) { setUnsignedValue(WriteSize, value); }
    quint64 dirReadSize() const { return m_nfs.unsignedValue(DirReadSize); }
    void setDirReadSize(quint64 value) { setUnsignedValue(DirReadSize, value); }
    quint64 readAheadCount() const { return m_nfs.unsignedValue(ReadAheadCount); }
    void setReadAheadCount(quint64 value) { setUnsignedValue(ReadAheadCount, value); }
    bool usesRDirPlus() const { return m_nfs.flag(UsesRDirPlus); }
    void setUsesRDirPlus(bool value) { setFlag(UsesRDirPlus, value); }
    quint64 minFileAttribCacheTime() const { return m_nfs.unsignedValue(MinFileAttribCacheTime); }
    void setMinFileAttribCacheTime(quint64 value) { setUnsignedValue(MinFileAttribCacheTime, value); }
    quint64 maxFileAttribCacheTime() const { return m_nfs.unsignedValue(MaxFileAttribCacheTime); }
    void setMaxFileAttribCacheTime(quint64 value) { setUnsignedValue(MaxFileAttribCacheTime, value); }
    quint64 minDirAttribCacheTime() const { return m_nfs.unsignedValue(MinDirAttribCacheTime); }
    void setMinDirAttribCacheTime(quint64 value) { setUnsignedValue(MinDirAttribCacheTime, value); }
    quint64 maxDirAttribCacheTime() const { return m_nfs.unsignedValue(MaxDirAttribCacheTime); }
    void setMaxDirAttribCacheTime(quint64 value) { setUnsignedValue(MaxDirAttribCacheTime, value); }
    bool blocksNegativeNameCache() const { return m_nfs.flag(BlocksNegativeNameCache); }
    void setBlocksNegativeNameCache(bool value) { setFlag(BlocksNegativeNameCache, value); }
    bool usesLocalLocks() const { return m_nfs.flag(UsesLocalLocks); }
    void setUsesLocalLocks(bool value) { setFlag(UsesLocalLocks, value); }
    bool blocksLocking() const { return m_nfs.flag(BlocksLocking); }
    void setBlocksLocking(bool value) { setFlag(BlocksLocking, value); }
    quint64 maxNumberOfGroups() const { return m_nfs.unsignedValue(MaxNumberOfGroups); }
    void setMaxNumberOfGroups(quint64 value) { setUnsignedValue(MaxNumberOfGroups, value); }
    bool enforcesDumbTimer() const { return m_nfs.flag(EnforcesDumbTimer); }
    void setEnforcesDumbTimer(bool value) { setFlag(EnforcesDumbTimer, value); }
    quint64 initialTimeout() const { return m_nfs.unsignedValue(InitialTimeout); }
    void setInitialTimeout(quint64 value) { setUnsignedValue(InitialTimeout, value); }
    quint64 maxSoftRetransmits() const { return m_nfs.unsignedValue(MaxSoftRetransmits); }
    void setMaxSoftRetransmits(quint64 value) { setUnsignedValue(MaxSoftRetransmits, value); }
    quint64 deadTimeout() const { return m_nfs.unsignedValue(DeadTimeout); }
    void setDeadTimeout(quint64 value) { setUnsignedValue(DeadTimeout, value); }
    bool hidesUnresponsiveness() const { return m_nfs.flag(HidesUnresponsiveness); }
    void setHidesUnresponsiveness(bool value) { setFlag(HidesUnresponsiveness, value); }
    qint64 internetAddressMode() const { return m_nfs.signedValue(InternetAddressMode); }
    void setInternetAddressMode(qint64 value) { setSignedValue(InternetAddressMode, value); }
    bool blocksQuotas() const { return m_nfs.flag(BlocksQuotas); }
    void setBlocksQuotas(bool value) { setFlag(BlocksQuotas, value); }
    bool blocksV4Callbacks() const { return m_nfs.flag(BlocksV4Callbacks); }
    void setBlocksV4Callbacks(bool value) { setFlag(BlocksV4Callbacks, value); }
    bool blocksNamedAttributes() const { return m_nfs.flag(BlocksNamedAttributes); }
    void setBlocksNamedAttributes(bool value) { setFlag(BlocksNamedAttributes, value); }
    bool enforcesNamedAttributes() const { return m_nfs.flag(EnforcesNamedAttributes); }
    void setEnforcesNamedAttributes(bool value) { setFlag(EnforcesNamedAttributes, value); }
    bool usesACLs() const { return m_nfs.flag(UsesACLs); }
    void setUsesACLs(bool value) { setFlag(UsesACLs, value); }
    bool blocksPOSIXModes() const { return m_nfs.flag(BlocksPOSIXModes); }
    void setBlocksPOSIXModes(bool value) { setFlag(BlocksPOSIXModes, value); }
    bool usesNFCEncoding() const { return m_nfs.flag(UsesNFCEncoding); }
    void setUsesNFCEncoding(bool value) { setFlag(UsesNFCEncoding, value); }
    // An unset name and an empty one both come back as an empty string, so code that needs the
    // difference must read m_nfs.text() itself.
    QString kerberosRealm() const { return m_nfs.text(KerberosRealm).value_or(QString()); }
    // The string is wrapped into an optional that holds a value, even when the string is null or
    // empty. Passing QString() thus hands setText an empty text, not std::nullopt.
    void setKerberosRealm(const QString &value) { setText(KerberosRealm, value); }
    QString kerberosPrincipal() const { return m_nfs.text(KerberosPrincipal).value_or(QString()); }
    void setKerberosPrincipal(const QString &value) { setText(KerberosPrincipal, value); }
    QString kerberosNFSPrincipal() const { return m_nfs.text(KerberosNFSPrincipal).value_or(QString()); }
    void setKerberosNFSPrincipal(const QString &value) { setText(KerberosNFSPrincipal, value); }
    bool isAllowingETypeDES3() const { return m_nfs.flag(IsAllowingETypeDES3); }
    void setIsAllowingETypeDES3(bool value) { setFlag(IsAllowingETypeDES3, value); }
    bool isAllowingETypeAES128() const { return m_nfs.flag(IsAllowingETypeAES128); }
    void setIsAllowingETypeAES128(bool value) { setFlag(IsAllowingETypeAES128, value); }
    bool isAllowingETypeAES256() const { return m_nfs.flag(IsAllowingETypeAES256); }
    void setIsAllowingETypeAES256(bool value) { setFlag(IsAllowingETypeAES256, value); }

    QVariant valueForKey(const QString &key) const override;
    // Reports failure through the return value, without an Error, so a caller that ignores the
    // result will miss a refused key or value.
    bool setValueForKey(const QVariant &value, const QString &key) override;
    // Like the typed validators it is const and may rewrite *value. Validate first, then pass the
    // rewritten value to setValueForKey; storing the original would lose the correction.
    bool validateValueForKey(QVariant *value, const QString &key, Error *error) const override;
    QStringList settingKeys() const override;

protected:
    // Kept apart from the public constructor, which fills in the defaults of a new request. Being
    // protected and tagged, it cannot be picked by accident from outside the class.
    explicit NFSMountRequest(BlankTag);
    void initialize();

    // The verdicts go back through recognised, which the caller owns. This is the reading side of
    // optionList(), so a word added there needs to be understood here.
    bool readOptionList(const QStringList &list, QList<bool> &recognised) override;
    void readPropertyList(const QVariantMap &plist) override;
    // Counterpart of encodeWithCoder, as readPropertyList is of propertyList. The keys and value
    // types used on both sides must agree, or a saved setting will not come back.
    void decodeWithCoder(KeyedUnarchiver &coder) override;

    // Protected, so a subclass can write to it directly, but doing so skips the set helpers below
    // and whatever they do besides storing. Prefer the setters.
    QRVMountSettings m_nfs;

private:
    void setFlag(NFSSetting setting, bool value);
    void setUnsignedValue(NFSSetting setting, quint64 value);
    void setSignedValue(NFSSetting setting, qint64 value);
    void setText(NFSSetting setting, const std::optional<QString> &value);
    // Takes an int where the typed helpers take NFSSetting. An enumerator converts to int by
    // itself but not the other way round, so code that walks the table by index can call this and
    // appendSpecialWords without a cast.
    void storeValue(int setting, const QVariant &value);
    bool specifies(NFSSetting setting) const;
    void setSpecifies(NFSSetting setting, bool value);
    // Appends to the caller's list and leaves the request unchanged. As the order of the words
    // follows the order of the calls, call it in table order to keep the option list canonical.
    void appendSpecialWords(int setting, QStringList &words) const;
    // Not const, because a corrected value replaces the stored one. This is the step that keeps
    // isValidGetError from being const.
    bool validatedAndStored(NFSSetting setting, Error *error);
};
