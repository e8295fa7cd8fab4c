/*
 * Holds one mount as two texts, what to mount and where, plus a set of on/off options, and
 * converts it to and from option words, a property list and an archive. One table describes the
 * settings, and `m_generic` stores their values, so most methods just walk or index that table.
 * The setters and the option list reader store a value first and then notify observers if it
 * changed, while defaults, property lists and archives go into the storage without a notification
 * here. Setters accept contradictory or malformed values; `isValidGetError` has to be called to
 * find them.
 */
#include "model/QRVMountRequest.h"

#include "model/QRVTarnwickError.h"
#include "platform/Error.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/SystemVersionFile.h"

#include <array>

using Type = QRVMountSetting::Type;
using Writing = QRVMountSetting::Writing;

namespace {

// The table order is the order of the option list, the archive, the property list and the reset.
const std::array<QRVMountSetting, 13> GenericSettings{{
    {"mountSpecifier", "MountSpecifier", Type::Text, Writing::None, ""},
    {"mountPoint", "MountPoint", Type::Text, Writing::None, ""},
    {"avoidsAsynchronousIO", "NoAsync", Type::Bool, Writing::Word, "noasync"},
    {"ignoresDeviceFiles", "NoDev", Type::Bool, Writing::Word, "nodev"},
    {"blocksExecution", "NoExec", Type::Bool, Writing::Word, "noexec"},
    {"ignoresOwnership", "NoOwners", Type::Bool, Writing::Word, "noowners"},
    {"blocksSIDFlags", "NoSUID", Type::Bool, Writing::Word, "nosuid"},
    {"isReadOnly", "ReadOnly", Type::Bool, Writing::Word, "ro"},
    {"usesSynchronousIO", "Sync", Type::Bool, Writing::Word, "sync"},
    {"createsUnion", "Union", Type::Bool, Writing::Word, "union"},
    {"ignoresAccessTime", "NoATime", Type::Bool, Writing::Word, "noatime"},
    {"hidesInFileBrowsers", "NoBrowse", Type::Bool, Writing::Word, "nobrowse"},
    {"enforcesDisplay", "Browse", Type::Bool, Writing::Word, "browse"},
}};

// Rows 0 and 1 are the two texts, and the flags start here. The loops over options rely on this,
// and on the row numbers matching the `GenericSetting` values they are cast to, so a new text row
// must not be placed among the flags.
constexpr int FirstFlag = 2;

// Contains ":/", so a new request passes the specifier check before the user has typed anything.
const QString NewMountSpecifier = QStringLiteral("server:/share");

// Code 251 stands for an empty value; any other code yields the error for a malformed one, with
// code 258.
Error specifierError(qint64 code)
{
    if (code == 251)
        return QRVTarnwickError::make(251, "No device path or network share has been specified.",
                                      "The mount specifier is empty.", "Please specify what should be mounted.");
    return QRVTarnwickError::make(258, "The mount specifier is invalid.", "The mount specifier is invalid.",
                                  "Please specify either the absolute Unix path of a valid device, or a remote file "
                                  "system.");
}

Error mountPointError(qint64 code)
{
    if (code == 251)
        return QRVTarnwickError::make(251, "No mount point has been specified.", "The path for the mount point is empty.",
                                      "Please specify a Unix path where the mount should be integrated into the file "
                                      "system.");
    return QRVTarnwickError::make(258, "The mount point is invalid.", "The mount point is invalid.",
                                  "Please specify the absolute Unix path where the mount should appear in the file "
                                  "system.");
}

} // namespace

// Delegates to the blank constructor, so the storage already has its table when `initialize`
// writes the defaults into it.
QRVMountRequest::QRVMountRequest()
    : QRVMountRequest(Blank)
{
    initialize();
}

// Sets no defaults. Decoding starts from this state, so "server:/share", nosuid and ro don't get
// mixed into an archived request.
QRVMountRequest::QRVMountRequest(BlankTag)
    : m_generic(GenericSettings)
{
}

QRVMountRequest::~QRVMountRequest() = default;

void QRVMountRequest::initialize()
{
    prepareEmptyObject();
    setMountSpecifier(NewMountSpecifier);
    setMountPoint(classDefaultMountPointPath());
    // Written straight to the storage, unlike in `setGenericFlag`, so no change is announced for
    // these two defaults.
    m_generic.setFlag(BlocksSIDFlags, true);
    m_generic.setFlag(IsReadOnly, true);
}

QString QRVMountRequest::mountSpecifierKeyForPersistence()
{
    return QString::fromLatin1(GenericSettings[MountSpecifier].key);
}

QString QRVMountRequest::defaultMountPointPath()
{
    // From 10.15 on the system volume is read-only, and only the data volume takes mount points.
    if (SystemVersionFile::isOperatingSystemAtLeastVersion(10, 15, 0))
        return QStringLiteral("/System/Volumes/Data/Users/Shared/mnt");
    return QStringLiteral("/mnt");
}

QString QRVMountRequest::classDefaultMountPointPath() const
{
    return defaultMountPointPath();
}

// The option list depends on every flag but on neither text, whereas the modification marker
// depends on all rows. A key that isn't listed gives an empty set.
QSet<QString> QRVMountRequest::keyPathsForValuesAffectingValueForKey(const QString &key)
{
    QSet<QString> keys;
    if (key == QLatin1String("optionList")) {
        for (int index = FirstFlag; index < int(GenericSettings.size()); ++index)
            keys.insert(QString::fromLatin1(GenericSettings[size_t(index)].property));
    } else if (key == QLatin1String("shareSpecifier") || key == QLatin1String("shareURL")) {
        keys.insert(QStringLiteral("mountSpecifier"));
    } else if (key == QLatin1String("modificationMarker")) {
        for (const QRVMountSetting &setting : GenericSettings)
            keys.insert(QString::fromLatin1(setting.property));
    }
    return keys;
}

std::unique_ptr<QRVMountRequest> QRVMountRequest::initFromPropertyList(const QVariant &plist)
{
    return makeFromPropertyList<QRVMountRequest>(plist);
}

QString QRVMountRequest::className() const
{
    return QStringLiteral("QRVMountRequest");
}

void QRVMountRequest::prepareEmptyObject()
{
    m_generic.storeUnsetValues();
}

// Clears the flags to false, including nosuid and ro, which a new request has switched on. The
// specifier and the mount point stay, and observers hear of each flag that changes.
void QRVMountRequest::resetAllOptions()
{
    for (int index = FirstFlag; index < m_generic.size(); ++index)
        setGenericFlag(GenericSetting(index), false);
}

QString QRVMountRequest::description() const
{
    // `arg` with several strings replaces all markers in one pass, so a "%1" inside a path is left
    // as it is. A new request on a system before 10.15 reads "QRVMountRequest: server:/share on
    // /mnt (nosuid, ro)".
    return QStringLiteral("%1: %2 on %3 (%4)\n")
        .arg(className(), mountSpecifier(), mountPoint(), optionList().join(QStringLiteral(", ")));
}

// Two requests for the same specifier are equal even if their mount points or options differ. Null
// is never equal.
bool QRVMountRequest::isEqual(const QRVMountRequest *other) const
{
    return other && other->mountSpecifier() == mountSpecifier();
}

QVariantMap QRVMountRequest::propertyList() const
{
    QVariantMap plist;
    m_generic.writePropertyList(plist);
    return plist;
}

void QRVMountRequest::readPropertyList(const QVariantMap &plist)
{
    m_generic.readPropertyList(plist);
}

// Words come out in table order, not in the order they were read: after reading "ro", "nosuid" the
// list is "nosuid", "ro".
QStringList QRVMountRequest::optionList() const
{
    QStringList words;
    for (int index = FirstFlag; index < m_generic.size(); ++index)
        m_generic.appendWrittenWord(index, words);
    return words;
}

// Adds to the current options: a flag the list doesn't name keeps its value, so call
// `resetAllOptions` first to replace them. Unknown words don't make the result false; compare the
// count with the list size to notice them. For "ro", "async", "foo" the count is 2 and the result
// true.
bool QRVMountRequest::setOptionsFromList(const QStringList &list, qsizetype *numberOfProcessed)
{
    // One mark per position, so a word that appears twice counts twice.
    QList<bool> recognised(list.size(), false);
    const bool result = readOptionList(list, recognised);
    if (numberOfProcessed)
        *numberOfProcessed = recognised.count(true);
    return result;
}

// Matching is exact and case-sensitive. The result is false only if both "noasync" and "async"
// occur, in either order; the flags have been changed by then, and the later of the two words
// decides the stored value.
bool QRVMountRequest::readOptionList(const QStringList &list, QList<bool> &recognised)
{
    bool sawNoAsync = false;
    bool sawAsync = false;
    for (qsizetype position = 0; position < list.size(); ++position) {
        const QString &word = list.at(position);
        bool known = false;
        for (int index = FirstFlag; index < m_generic.size(); ++index) {
            if (word == QLatin1String(GenericSettings[size_t(index)].written)) {
                setGenericFlag(GenericSetting(index), true);
                sawNoAsync = sawNoAsync || index == AvoidsAsynchronousIO;
                known = true;
                break;
            }
        }
        // "async" has no row of its own, being the opposite of the noasync flag, so it clears that
        // flag. As one flag can't hold both words, the contradiction must be caught while reading.
        if (!known && word == QLatin1String("async")) {
            setAvoidsAsynchronousIO(false);
            sawAsync = true;
            known = true;
        }
        // The mount command's own words, which say nothing about the mount that is stored.
        if (!known)
            known = word == QLatin1String("force") || word == QLatin1String("noauto") || word == QLatin1String("update");
        if (known)
            recognised[position] = true;
    }
    return !(sawNoAsync && sawAsync);
}

bool QRVMountRequest::isAbsolutePath(const QString &string)
{
    return string.startsWith(QLatin1Char('/'));
}

// Looks for ":/" anywhere: "server:/share" matches, "server:share" doesn't.
bool QRVMountRequest::isRemoteFileSystemSpecifier(const QString &string)
{
    return string.contains(QLatin1String(":/"));
}

// A null pointer counts as an empty specifier. The dash needs its own test because "-x:/y"
// contains ":/" and would otherwise pass as a remote file system. The value itself is left
// unchanged here.
bool QRVMountRequest::validateMountSpecifier(QString *value, Error *error) const
{
    const QString specifier = value ? *value : QString();
    if (specifier.isEmpty()) {
        setError(error, specifierError(251));
        return false;
    }
    // The specifier becomes an argument of the mount command, which runs as root: a leading dash
    // would turn it into an option of that command.
    if (specifier.startsWith(QLatin1Char('-')) || !(isAbsolutePath(specifier) || isRemoteFileSystemSpecifier(specifier))) {
        setError(error, specifierError(258));
        return false;
    }
    return true;
}

// Needs no test for a leading dash, since the first character must be a slash.
bool QRVMountRequest::validateMountPoint(QString *value, Error *error) const
{
    const QString point = value ? *value : QString();
    if (point.isEmpty()) {
        setError(error, mountPointError(251));
        return false;
    }
    if (!isAbsolutePath(point)) {
        setError(error, mountPointError(258));
        return false;
    }
    return true;
}

// Stops at the first problem, so `error` describes only that one: specifier, then mount point,
// then contradictory options.
bool QRVMountRequest::isValidGetError(Error *error)
{
    QString specifier = mountSpecifier();
    if (!validateMountSpecifier(&specifier, error))
        return false;
    // A validator may hand back a corrected text through its pointer. It is stored through the
    // setter, so observers learn of it.
    if (specifier != mountSpecifier())
        setMountSpecifier(specifier);
    QString point = mountPoint();
    if (!validateMountPoint(&point, error))
        return false;
    if (point != mountPoint())
        setMountPoint(point);
    // These are two separate flags, so reading "nobrowse" and "browse" from a list succeeds and
    // sets both; the conflict is found only here.
    if (hidesInFileBrowsers() && enforcesDisplay()) {
        setError(error, QRVTarnwickError::make(261, "You cannot hide and display a mount at the same time.",
                                               "The options are contradictory.",
                                               "Please select only one of the options to either hide or to enforce "
                                               "display of the mount in the Finder."));
        return false;
    }
    return true;
}

// No warnings exist at this level, and the error argument is left untouched.
bool QRVMountRequest::hasWarningGetError(Error *) const
{
    return false;
}

QString QRVMountRequest::mountSpecifier() const
{
    // An unset text reads as an empty string, which validation then reports as missing with code
    // 251.
    return m_generic.text(MountSpecifier).value_or(QString());
}

void QRVMountRequest::setMountSpecifier(const QString &value)
{
    // The argument is evaluated before the call, so the new value is already stored when observers
    // are told.
    didChangeValueForKeyIf(m_generic.setText(MountSpecifier, value), m_generic.property(MountSpecifier));
}

QString QRVMountRequest::mountPoint() const
{
    return m_generic.text(MountPoint).value_or(QString());
}

void QRVMountRequest::setMountPoint(const QString &value)
{
    didChangeValueForKeyIf(m_generic.setText(MountPoint, value), m_generic.property(MountPoint));
}

void QRVMountRequest::setGenericFlag(GenericSetting setting, bool value)
{
    didChangeValueForKeyIf(m_generic.setFlag(setting, value), m_generic.property(setting));
}

// Stored settings are looked up first, then the two computed keys. An unknown key gives an invalid
// variant.
QVariant QRVMountRequest::valueForKey(const QString &key) const
{
    const int index = m_generic.indexOfProperty(key);
    if (index >= 0)
        return m_generic.value(index);
    if (key == QLatin1String("optionList"))
        return optionList();
    if (key == QLatin1String("modificationMarker"))
        return modificationMarker();
    return {};
}

// Computed keys such as "optionList" have no row and are refused. True means the value was
// accepted, even if it equals the old one; `changed` alone decides about the notification. No
// validation takes place.
bool QRVMountRequest::setValueForKey(const QVariant &value, const QString &key)
{
    const int index = m_generic.indexOfProperty(key);
    bool changed = false;
    if (index < 0 || !m_generic.setValue(index, value, &changed))
        return false;
    didChangeValueForKeyIf(changed, key);
    return true;
}

// Only the two texts have rules; any other key, known or not, is reported as valid.
bool QRVMountRequest::validateValueForKey(QVariant *value, const QString &key, Error *error) const
{
    const bool isSpecifier = key == QLatin1String("mountSpecifier");
    if (!isSpecifier && key != QLatin1String("mountPoint"))
        return true;
    QString text = value ? value->toString() : QString();
    const bool valid = isSpecifier ? validateMountSpecifier(&text, error) : validateMountPoint(&text, error);
    // Written back only if the text differs, so a valid value that isn't a string keeps its type.
    if (valid && value && text != value->toString())
        *value = text;
    return valid;
}

QStringList QRVMountRequest::settingKeys() const
{
    return m_generic.properties();
}

std::shared_ptr<QRVMountRequest> QRVMountRequest::initWithCoder(KeyedUnarchiver &coder)
{
    return decodedRequest(std::shared_ptr<QRVMountRequest>(new QRVMountRequest(Blank)), coder);
}

void QRVMountRequest::decodeWithCoder(KeyedUnarchiver &coder)
{
    m_generic.decode(coder);
}

QStringList QRVMountRequest::archiveClassNames() const
{
    return QStringList{QStringLiteral("QRVMountRequest")} + ArchivableObject::archiveClassNames();
}

void QRVMountRequest::encodeWithCoder(KeyedArchiver &coder) const
{
    m_generic.encode(coder);
}

// The table is built once, on the first call, and starts with the base class's entries. A new
// dependent key must be added both to this list and to `keyPathsForValuesAffectingValueForKey`, or
// its observers won't be told.
const ObservableObject::KeyDependencies &QRVMountRequest::keyDependencies() const
{
    // Observers follow the same dependencies that keyPathsForValuesAffectingValueForKey states.
    const auto affecting = [](const QString &key) {
        return std::pair(key, keyPathsForValuesAffectingValueForKey(key).values());
    };
    static const KeyDependencies table(ObservableObject::keyDependencies(),
                                       {affecting(QStringLiteral("optionList")), affecting(QStringLiteral("shareSpecifier")),
                                        affecting(QStringLiteral("shareURL")), affecting(ModificationMarkerKey)});
    return table;
}
