#pragma once

#include "model/QRVMountSettings.h"
#include "platform/ArchivableObject.h"
#include "platform/ObservableObject.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class Error;
class KeyedArchiver;
class KeyedUnarchiver;

// One mount, independent of the file-system type: what is mounted (a device path or a remote file
// system such as "server:/share"), where it appears, and the eleven generic options of the mount
// command. The NFS requests build on it; everything here also works for the base class alone.
//
// Requests are objects with identity, as topics and lists hold and observe them, so they are not
// copied. Every setter tells the observers of its key when the value changes; the empty state and
// the persistent forms are stored silently.
class QRVMountRequest : public ObservableObject, public ArchivableObject
{
public:
    // A new request: "server:/share" on the default mount point, "nosuid" and "ro".
    QRVMountRequest();
    virtual ~QRVMountRequest();
    QRVMountRequest(const QRVMountRequest &) = delete;
    QRVMountRequest &operator=(const QRVMountRequest &) = delete;

    // The property-list key of the specifier; the recent-mounts list finds its entries with it.
    static QString mountSpecifierKeyForPersistence();
    static QString defaultMountPointPath();
    // The keys whose changes change the given derived key.
    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);

    // A request from its property-list form: values missing or of another kind keep the values of
    // a new request. Nothing for anything but a dictionary.
    static std::unique_ptr<QRVMountRequest> initFromPropertyList(const QVariant &plist);
    // A request from its archive form, starting from a blank object: missing keys give 0, NO and
    // the empty text.
    static std::shared_ptr<QRVMountRequest> initWithCoder(KeyedUnarchiver &coder);
    QStringList archiveClassNames() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;
    const KeyDependencies &keyDependencies() const override;

    virtual QString className() const;

    // The empty state, stored without change notifications while an object is being set up.
    virtual void prepareEmptyObject();
    // The unset options through the setters, so that observers follow; what is mounted where stays.
    virtual void resetAllOptions();

    QString description() const;
    // Requests are the same mount when their specifiers are; nothing else takes part.
    bool isEqual(const QRVMountRequest *other) const;
    bool operator==(const QRVMountRequest &other) const { return isEqual(&other); }

    virtual QVariantMap propertyList() const;
    virtual QStringList optionList() const;

    // Reads option words leniently: known words are applied on top of the current settings (reset
    // first for a clean result), unknown ones are skipped. numberOfProcessed receives how many
    // elements were understood; the result is false for contradictory words. A list is fully
    // understood when the result is true and every element was processed.
    bool setOptionsFromList(const QStringList &list, qsizetype *numberOfProcessed = nullptr);

    virtual bool validateMountSpecifier(QString *value, Error *error) const;
    virtual bool validateMountPoint(QString *value, Error *error) const;
    // Validates the whole request, storing the corrections that the validators make.
    virtual bool isValidGetError(Error *error);
    // A valid but questionable request; the caller asks whether to go on.
    virtual bool hasWarningGetError(Error *error) const;

    static bool isAbsolutePath(const QString &string);
    static bool isRemoteFileSystemSpecifier(const QString &string);

    QString mountSpecifier() const;
    void setMountSpecifier(const QString &value);
    QString mountPoint() const;
    void setMountPoint(const QString &value);
    bool avoidsAsynchronousIO() const { return m_generic.flag(AvoidsAsynchronousIO); }
    void setAvoidsAsynchronousIO(bool value) { setGenericFlag(AvoidsAsynchronousIO, value); }
    bool ignoresDeviceFiles() const { return m_generic.flag(IgnoresDeviceFiles); }
    void setIgnoresDeviceFiles(bool value) { setGenericFlag(IgnoresDeviceFiles, value); }
    bool blocksExecution() const { return m_generic.flag(BlocksExecution); }
    void setBlocksExecution(bool value) { setGenericFlag(BlocksExecution, value); }
    bool ignoresOwnership() const { return m_generic.flag(IgnoresOwnership); }
    void setIgnoresOwnership(bool value) { setGenericFlag(IgnoresOwnership, value); }
    bool blocksSIDFlags() const { return m_generic.flag(BlocksSIDFlags); }
    void setBlocksSIDFlags(bool value) { setGenericFlag(BlocksSIDFlags, value); }
    bool isReadOnly() const { return m_generic.flag(IsReadOnly); }
    void setIsReadOnly(bool value) { setGenericFlag(IsReadOnly, value); }
    bool usesSynchronousIO() const { return m_generic.flag(UsesSynchronousIO); }
    void setUsesSynchronousIO(bool value) { setGenericFlag(UsesSynchronousIO, value); }
    bool createsUnion() const { return m_generic.flag(CreatesUnion); }
    void setCreatesUnion(bool value) { setGenericFlag(CreatesUnion, value); }
    bool ignoresAccessTime() const { return m_generic.flag(IgnoresAccessTime); }
    void setIgnoresAccessTime(bool value) { setGenericFlag(IgnoresAccessTime, value); }
    bool hidesInFileBrowsers() const { return m_generic.flag(HidesInFileBrowsers); }
    void setHidesInFileBrowsers(bool value) { setGenericFlag(HidesInFileBrowsers, value); }
    bool enforcesDisplay() const { return m_generic.flag(EnforcesDisplay); }
    void setEnforcesDisplay(bool value) { setGenericFlag(EnforcesDisplay, value); }

    // Key-value access by property name, as bound controls and generic callers use it. Unknown
    // keys read as an invalid variant and refuse to be set.
    virtual QVariant valueForKey(const QString &key) const;
    virtual bool setValueForKey(const QVariant &value, const QString &key);
    // Runs the validator of the key, if it has one (true otherwise); the value may be corrected.
    virtual bool validateValueForKey(QVariant *value, const QString &key, Error *error) const;
    // The names of the stored settings of the object's class, in table order.
    virtual QStringList settingKeys() const;

protected:
    enum GenericSetting {
        MountSpecifier,
        MountPoint,
        AvoidsAsynchronousIO,
        IgnoresDeviceFiles,
        BlocksExecution,
        IgnoresOwnership,
        BlocksSIDFlags,
        IsReadOnly,
        UsesSynchronousIO,
        CreatesUnion,
        IgnoresAccessTime,
        HidesInFileBrowsers,
        EnforcesDisplay,
    };

    // A blank object, every setting 0, NO or nil, as the archive readers start from.
    enum BlankTag { Blank };
    explicit QRVMountRequest(BlankTag);

    // The values of a new request. Each class's constructor runs the initialisation of its own
    // class from a blank object, so that the overrides reached from here are those of the class
    // being made, not those of the base the constructor chain happens to be in.
    void initialize();

    // The default mount point as the object's own class gives it.
    virtual QString classDefaultMountPointPath() const;

    // One pass over the option list per class: each marks the elements it understood and returns
    // false for contradictions it found, after running its base class's pass.
    virtual bool readOptionList(const QStringList &list, QList<bool> &recognised);
    // Takes the entries of a property list, without change notifications.
    virtual void readPropertyList(const QVariantMap &plist);
    // Takes the values of an archive, without change notifications.
    virtual void decodeWithCoder(KeyedUnarchiver &coder);
    // A blank request of the class read from an archive, for the classes' initWithCoder.
    template<class Request>
    static std::shared_ptr<Request> decodedRequest(std::shared_ptr<Request> blank, KeyedUnarchiver &coder)
    {
        static_cast<QRVMountRequest *>(blank.get())->decodeWithCoder(coder);
        return blank;
    }

    template<class Request>
    static std::unique_ptr<Request> makeFromPropertyList(const QVariant &plist)
    {
        if (plist.typeId() != QMetaType::QVariantMap)
            return nullptr;
        auto request = std::make_unique<Request>();
        static_cast<QRVMountRequest *>(request.get())->readPropertyList(plist.toMap());
        return request;
    }

    // Setters announce a change to observers only when the store changed the value.
    void didChangeValueForKeyIf(bool changed, const QString &key)
    {
        if (changed)
            didChangeValueForKey(key);
    }

    QRVMountSettings m_generic;

private:
    void setGenericFlag(GenericSetting setting, bool value);
};
