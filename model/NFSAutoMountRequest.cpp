/*
 * Adds one setting, the net flag, to an NFS mount request and converts the whole request to and
 * from a mounts record of a directory node. The flag lives in a settings group of its own.
 * Overrides that write, read, reset or list settings let the base class do its part first and then
 * add the flag, while access by key asks the group first and falls back to the base class. The
 * flag's word belongs to the option list, so the key dependencies tie the two together, and
 * through that list the flag reaches the directory record and comes back from it.
 */
#include "model/NFSAutoMountRequest.h"

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVDirectoryNode.h"
#include "foundation/QRVDirectoryRecord.h"
#include "platform/Error.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/SystemRootProfile.h"

#include <array>
#include <cerrno>

namespace {

// Written last, behind the NFS words.
const std::array<QRVMountSetting, 1> AutoMountSettings{{
    {"isNetAutoMount", "NetworkAutomount", QRVMountSetting::Type::Bool, QRVMountSetting::Writing::Word, "net"},
}};
const QString NFSType = QStringLiteral("nfs");

} // namespace

NFSAutoMountRequest::NFSAutoMountRequest()
    : NFSAutoMountRequest(Blank)
{
    // Runs after the delegated constructor has set up the flag's group. Requests made for decoding
    // start from Blank without this step, as initWithCoder shows.
    NFSMountRequest::initialize();
}

NFSAutoMountRequest::NFSAutoMountRequest(BlankTag)
    : NFSMountRequest(Blank)
    , m_automount(AutoMountSettings)
{
}

std::unique_ptr<NFSAutoMountRequest> NFSAutoMountRequest::initFromPropertyList(const QVariant &plist)
{
    return makeFromPropertyList<NFSAutoMountRequest>(plist);
}

QSet<QString> NFSAutoMountRequest::keyPathsForValuesAffectingValueForKey(const QString &key)
{
    QSet<QString> keys = NFSMountRequest::keyPathsForValuesAffectingValueForKey(key);
    // The flag adds a word to the option list, so both keys have to count as changed whenever it
    // does.
    if (key == QLatin1String("optionList") || key == QLatin1String("modificationMarker"))
        keys.insert(QString::fromLatin1(AutoMountSettings[IsNetAutoMount].property));
    return keys;
}

std::shared_ptr<NFSAutoMountRequest> NFSAutoMountRequest::initWithCoder(KeyedUnarchiver &coder)
{
    return decodedRequest(std::shared_ptr<NFSAutoMountRequest>(new NFSAutoMountRequest(Blank)), coder);
}

QStringList NFSAutoMountRequest::archiveClassNames() const
{
    return QStringList{QStringLiteral("NFSAutoMountRequest")} + NFSMountRequest::archiveClassNames();
}

void NFSAutoMountRequest::encodeWithCoder(KeyedArchiver &coder) const
{
    NFSMountRequest::encodeWithCoder(coder);
    m_automount.encode(coder);
}

void NFSAutoMountRequest::decodeWithCoder(KeyedUnarchiver &coder)
{
    NFSMountRequest::decodeWithCoder(coder);
    m_automount.decode(coder);
}

const ObservableObject::KeyDependencies &NFSAutoMountRequest::keyDependencies() const
{
    const QString net = QString::fromLatin1(AutoMountSettings[IsNetAutoMount].property);
    // Built on the first call and shared by every instance, so nothing in it may depend on the
    // state of one object.
    static const KeyDependencies table(NFSMountRequest::keyDependencies(),
                                       {{QStringLiteral("optionList"), {net}}, {ModificationMarkerKey, {net}}});
    return table;
}

QString NFSAutoMountRequest::className() const
{
    return QStringLiteral("NFSAutoMountRequest");
}

void NFSAutoMountRequest::resetAllOptions()
{
    NFSMountRequest::resetAllOptions();
    // Goes through the setter rather than the group, so that observers of the flag hear of the
    // reset.
    setIsNetAutoMount(false);
}

QVariantMap NFSAutoMountRequest::propertyList() const
{
    QVariantMap plist = NFSMountRequest::propertyList();
    m_automount.writePropertyList(plist);
    return plist;
}

void NFSAutoMountRequest::readPropertyList(const QVariantMap &plist)
{
    NFSMountRequest::readPropertyList(plist);
    m_automount.readPropertyList(plist);
}

QStringList NFSAutoMountRequest::optionList() const
{
    QStringList words = NFSMountRequest::optionList();
    m_automount.appendWrittenWord(IsNetAutoMount, words);
    return words;
}

bool NFSAutoMountRequest::readOptionList(const QStringList &list, QList<bool> &recognised)
{
    // The base class reads the whole list first and its result is returned unchanged; the loop
    // below only adds to the marks. It indexes recognised by list position, so that list needs an
    // entry for each word. The flag is turned on here but never off: a list without "net" leaves
    // an earlier true standing.
    const bool result = NFSMountRequest::readOptionList(list, recognised);
    for (qsizetype position = 0; position < list.size(); ++position) {
        if (list.at(position) == QLatin1String(AutoMountSettings[IsNetAutoMount].written)) {
            setIsNetAutoMount(true);
            recognised[position] = true;
        }
    }
    return result;
}

bool NFSAutoMountRequest::validateMountPoint(QString *value, Error *error) const
{
    // Validation may replace the caller's text: an empty mount point of a net automount becomes
    // the class default and is accepted. Any text that is not empty is checked by the base class,
    // for net automounts too.
    if (isNetAutoMount() && value && value->isEmpty()) {
        *value = classDefaultMountPointPath();
        return true;
    }
    return NFSMountRequest::validateMountPoint(value, error);
}

QString NFSAutoMountRequest::effectiveMountPoint() const
{
    if (!isNetAutoMount())
        return mountPoint();
    const std::optional<QString> server = serverSpecifier();
    if (!server)
        return {};
    QString base = QRVActiveFileSystem::mountPathForAutoFSMapWithName(QStringLiteral("fstab"));
    // Without its map mounted the automounter uses the server folder of the system root; a root
    // that names none has no place where the automount would appear.
    if (base.isEmpty())
        base = SystemRootProfile::automounterServerFolder();
    if (base.isEmpty())
        return {};
    // Appended as path components: one separator between the parts, whatever their own ends say.
    const auto appendComponent = [](QString path, QString component) {
        // Leading slashes go first, as the separator is added below; a share of "/" thus becomes
        // empty and leaves the path without a trailing slash.
        while (component.startsWith(QLatin1Char('/')))
            component.remove(0, 1);
        if (component.isEmpty())
            return path;
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        return path + component;
    };
    // With base "/a", server "host" and share "/export/home", the inner call gives "/a/host" and
    // the outer one "/a/host/export/home".
    return appendComponent(appendComponent(base, *server), shareSpecifier());
}

void NFSAutoMountRequest::setIsNetAutoMount(bool value)
{
    // The group stores the value while the arguments are evaluated, so it is already in place when
    // the change is announced.
    didChangeValueForKeyIf(m_automount.setFlag(IsNetAutoMount, value), m_automount.property(IsNetAutoMount));
}

std::unique_ptr<NFSAutoMountRequest> NFSAutoMountRequest::initFromOpenDirectoryRecord(const QRVDirectoryRecord *record,
                                                                                      const QRVDirectoryNode *node)
{
    // The node is only required to be present; all values below come from the record.
    if (!record || !node || record->recordType() != QRVDirectoryRecord::kODRecordTypeMounts)
        return nullptr;
    auto request = std::make_unique<NFSAutoMountRequest>();
    const QVariantList types = record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSType);
    // Only the first value counts, and it must be a string that equals "nfs" exactly; a missing
    // attribute refuses the record.
    if (types.isEmpty() || types.first().typeId() != QMetaType::QString || types.first().toString() != NFSType)
        return nullptr;
    // The record's name is the mount specifier, the same pairing that createRecordOnDirectoryNode
    // writes.
    request->setMountSpecifier(record->recordName());
    const QVariantList linkDirs = record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSLinkDir);
    if (!linkDirs.isEmpty() && linkDirs.first().typeId() == QMetaType::QString)
        request->setMountPoint(linkDirs.first().toString());
    QStringList words;
    for (const QVariant &value : record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSOpts)) {
        if (value.typeId() == QMetaType::QString)
            words.append(value.toString());
    }
    // Records are written by other tools too: unknown words are dropped and the last of two
    // conflicting words wins, which is what the automounter itself makes of them.
    request->resetAllOptions();
    // Has to follow the reset: reading the words never clears the net flag, so values already in
    // the request could otherwise outlive words that the record does not have.
    request->setOptionsFromList(words);
    return request;
}

bool NFSAutoMountRequest::createRecordOnDirectoryNode(QRVDirectoryNode *node, Error *error) const
{
    if (!node) {
        setError(error, Error::posix(EINVAL));
        return false;
    }
    QVariantList options;
    for (const QString &word : optionList())
        options.append(word);
    // The same three attributes that initFromOpenDirectoryRecord reads. The request's own mount
    // point is stored, not the effective one; that a net automount appears elsewhere is told by
    // its option word alone.
    const QMap<QString, QVariantList> attributes{
        {QRVDirectoryRecord::kODAttributeTypeVFSType, {NFSType}},
        {QRVDirectoryRecord::kODAttributeTypeVFSLinkDir, {mountPoint()}},
        {QRVDirectoryRecord::kODAttributeTypeVFSOpts, options},
    };
    // The returned record serves only to tell success from failure, and the node fills in the
    // error.
    return node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, mountSpecifier(), attributes, error)
           != nullptr;
}

QVariant NFSAutoMountRequest::valueForKey(const QString &key) const
{
    if (const int index = m_automount.indexOfProperty(key); index >= 0)
        return m_automount.value(index);
    // Computed on each request from the flag, the server and the share, so it is not among the
    // group's settings.
    if (key == QLatin1String("effectiveMountPoint"))
        return effectiveMountPoint();
    return NFSMountRequest::valueForKey(key);
}

bool NFSAutoMountRequest::setValueForKey(const QVariant &value, const QString &key)
{
    const int index = m_automount.indexOfProperty(key);
    if (index < 0)
        return NFSMountRequest::setValueForKey(value, key);
    bool changed = false;
    // A value the group does not accept ends here without a notification; an accepted value equal
    // to the present one still returns true.
    if (!m_automount.setValue(index, value, &changed))
        return false;
    didChangeValueForKeyIf(changed, key);
    return true;
}

QStringList NFSAutoMountRequest::settingKeys() const
{
    return NFSMountRequest::settingKeys() + m_automount.properties();
}
