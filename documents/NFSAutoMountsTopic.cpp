#include "documents/NFSAutoMountsTopic.h"

#include "app/QRVAlert.h"
#include "app/QRVApplicationDelegate.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSMountOptionsSheet.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVOpenDirectoryAuthenticator.h"
#include "foundation/NSProcessInfoQRVAdditions.h"
#include "foundation/QRVDirectoryNode.h"
#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVDirectoryRecord.h"
#include "model/QRVTarnwickError.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "platform/SystemRootProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cerrno>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

} // namespace

NFSAutoMountsTopic::NFSAutoMountsTopic() = default;

NFSAutoMountsTopic::~NFSAutoMountsTopic()
{
    m_selectionObservation.reset();
    delete m_mountOptionsSheet.data();
}

std::unique_ptr<NFSAutoMountsTopic> NFSAutoMountsTopic::mountsGUIManager(std::shared_ptr<NFSAutoMountRequest> request)
{
    std::unique_ptr<NFSAutoMountsTopic> manager = ConfigurationTopic::create<NFSAutoMountsTopic>();
    if (manager)
        manager->setSingleAutoMount(request ? std::move(request) : std::make_shared<NFSAutoMountRequest>());
    return manager;
}

void NFSAutoMountsTopic::setSingleAutoMount(std::shared_ptr<NFSAutoMountRequest> request)
{
    replaceAutoMounts({std::move(request)});
    m_automountsController->setSelectedContentIndex(0);
}

std::shared_ptr<NFSAutoMountRequest> NFSAutoMountsTopic::selectedAutoMount() const
{
    if (!m_automountsController)
        return nullptr;
    const QList<qsizetype> selected = m_automountsController->selectedContentIndexes();
    if (selected.isEmpty() || selected.first() >= m_automounts.size())
        return nullptr;
    return m_automounts.at(selected.first());
}

// Names.

QString NFSAutoMountsTopic::localizedName() const
{
    const QString node = directoryNodeName();
    return node.isEmpty() ? localized("Automounts") : localized("Automounts from %1").arg(node);
}

QString NFSAutoMountsTopic::nameOfConnectedDirectoryNode() const
{
    return m_directoryNode ? m_directoryNode->nodeName() : FileNodeName;
}

QString NFSAutoMountsTopic::directoryNodeName() const
{
    return m_directoryNode ? m_directoryNode->nodeName() : QString();
}

QString NFSAutoMountsTopic::localizedEntryCountMessage() const
{
    const qsizetype count = m_automounts.size();
    return count == 1 ? localized("1 entry") : localized("%1 entries").arg(count);
}

// Document data.

void NFSAutoMountsTopic::replaceAutoMounts(const QList<std::shared_ptr<NFSAutoMountRequest>> &requests)
{
    m_automounts.clear();
    for (const std::shared_ptr<NFSAutoMountRequest> &request : requests)
        m_automounts.append(request);
}

QVariant NFSAutoMountsTopic::rootObjectForDocumentAsPropertyList(bool asPropertyList) const
{
    QVariantList root;
    for (const std::shared_ptr<NFSAutoMountRequest> &request : m_automounts)
        root.append(asPropertyList ? QVariant(request->propertyList()) : ArchivableObject::toVariant(request));
    return root;
}

void NFSAutoMountsTopic::setContentUsingRootObject(const QVariant &rootObject, bool isPropertyList)
{
    QList<std::shared_ptr<NFSAutoMountRequest>> requests;
    for (const QVariant &element : rootObject.toList()) {
        std::shared_ptr<NFSAutoMountRequest> request = isPropertyList
            ? std::shared_ptr<NFSAutoMountRequest>(NFSAutoMountRequest::initFromPropertyList(element))
            : ArchivableObject::cast<NFSAutoMountRequest>(element);
        if (request)
            requests.append(std::move(request));
    }
    replaceAutoMounts(requests);
}

void NFSAutoMountsTopic::mergeWithContentFromPropertyListRootObject(const QVariant &rootObject)
{
    for (const QVariant &element : rootObject.toList()) {
        std::shared_ptr<NFSAutoMountRequest> request(NFSAutoMountRequest::initFromPropertyList(element));
        if (!request)
            continue;
        // Requests are the same automount when their mount specifiers are.
        const bool known = std::any_of(m_automounts.begin(), m_automounts.end(),
            [&request](const std::shared_ptr<NFSAutoMountRequest> &existing) { return existing->isEqual(request.get()); });
        if (!known)
            m_automounts.append(request);
    }
}

// The node.

void NFSAutoMountsTopic::setDelegate(ConfigurationTopicDelegate *delegate)
{
    ConfigurationTopic::setDelegate(delegate);
    // The keychain items of the node's credentials are the application's.
    if (const auto *document = dynamic_cast<NFSConfigDocument *>(delegate)) {
        if (const QRVApplicationDelegate *application = document->services().delegate)
            m_authenticator->setKeychainServiceName(application->keyChainServiceName());
    }
}

void NFSAutoMountsTopic::setDirectorySession(std::shared_ptr<QRVDirectorySession> session, const QString &nodeName)
{
    m_directorySession = std::move(session);
    if (m_directorySession && !nodeName.isEmpty())
        setDirectoryNode(QRVDirectoryNode::nodeWithName(m_directorySession, nodeName));
}

void NFSAutoMountsTopic::setDirectoryNode(std::shared_ptr<QRVDirectoryNode> node)
{
    m_directoryNode = std::move(node);
    didChangeValueForKey(QStringLiteral("directoryNode"));
    setIsNodeReadOnly(isNodeIndicatingReadOnlyState());
    showNodeState();
    updateAuthenticationStatus();
    m_authenticator->informAboutFocusedNode(m_directoryNode);
}

bool NFSAutoMountsTopic::isNodeIndicatingReadOnlyState() const
{
    if (!m_directoryNode)
        return false;
    // A node whose details cannot be read counts as writable; its writes tell otherwise.
    const QVariant state = m_directoryNode->nodeDetailsForKeys({QRVDirectoryNode::kODAttributeTypeReadOnlyNode})
                               .value(QRVDirectoryNode::kODAttributeTypeReadOnlyNode);
    return state.typeId() == QMetaType::QString && state.toString() == QRVDirectoryNode::ReadOnlyValue;
}

void NFSAutoMountsTopic::updateAuthenticationStatus()
{
    m_authenticator->setEnabled(!m_isNodeReadOnly);
    didChangeValueForKey(QStringLiteral("canWriteConfiguration"));
}

void NFSAutoMountsTopic::authenticationDidChange(const Notification &)
{
    updateAuthenticationStatus();
}

bool NFSAutoMountsTopic::canWriteConfiguration() const
{
    return m_directoryNode && !m_isNodeReadOnly && m_authenticator->isAuthenticated();
}

QList<std::shared_ptr<QRVDirectoryRecord>> NFSAutoMountsTopic::allAutomountRecordsFromDirectoryNode() const
{
    if (!m_directoryNode)
        return {};
    // A query that fails reads as a node without records.
    return QRVDirectoryQuery(m_directoryNode, {QRVDirectoryRecord::kODRecordTypeMounts},
                             QRVDirectoryRecord::kODAttributeTypeRecordName, QRVDirectoryQuery::kODMatchAny, {},
                             {QRVDirectoryRecord::kODAttributeTypeAllAttributes}, 0)
        .resultsAllowingPartial(false);
}

// Reading, checking and writing.

bool NFSAutoMountsTopic::readFromConfigurationStore()
{
    if (!m_directoryNode)
        return false;
    const ConfigurationStoreRead reading(*this);
    QList<std::shared_ptr<NFSAutoMountRequest>> requests;
    for (const std::shared_ptr<QRVDirectoryRecord> &record : allAutomountRecordsFromDirectoryNode()) {
        // Records of other file systems are not ours to show.
        if (std::shared_ptr<NFSAutoMountRequest> request = NFSAutoMountRequest::initFromOpenDirectoryRecord(record.get(), m_directoryNode.get()))
            requests.append(std::move(request));
    }
    replaceAutoMounts(requests);
    setIsEdited(false);
    return true;
}

Error NFSAutoMountsTopic::validationErrorForAutoMount(const NFSAutoMountRequest *request, bool warningOnly,
                                                      const Error &detailError)
{
    if (!request || detailError.isNull())
        return Error();
    Error error(detailError.domain(), detailError.code(), detailError.userInfo());
    const QString format = warningOnly ? localized("Please check the automount entry '%1': %2")
                                       : localized("The automount entry '%1' is invalid: %2");
    error.setUserInfoValue(Error::LocalizedDescriptionKey,
        format.arg(request->shareURL().toString(), detailError.localizedDescription()));
    return error;
}

bool NFSAutoMountsTopic::documentDataIsValidHasWarning(bool *hasWarning, Error *error)
{
    for (const std::shared_ptr<NFSAutoMountRequest> &request : m_automounts) {
        Error detail;
        if (!request->isValidGetError(&detail)) {
            setError(error, validationErrorForAutoMount(request.get(), false, detail));
            return false;
        }
    }

    QSet<QString> specifiers;
    for (const std::shared_ptr<NFSAutoMountRequest> &request : m_automounts) {
        const QString specifier = request->mountSpecifier();
        if (specifiers.contains(specifier)) {
            Error duplicate = QRVTarnwickError::make(DuplicateAutoMountEntries, "There are multiple entries for mounting '%1'.",
                "Duplicate automount entries have been found.",
                "It is not possible to define more than one automatic mount for the same NFS share. Please remove the "
                "superfluous entry.");
            duplicate.setUserInfoValue(Error::LocalizedDescriptionKey,
                localized("There are multiple entries for mounting '%1'.").arg(request->shareURL().toString()));
            setError(error, duplicate);
            return false;
        }
        specifiers.insert(specifier);
    }

    for (const std::shared_ptr<NFSAutoMountRequest> &request : m_automounts) {
        Error detail;
        if (request->hasWarningGetError(&detail)) {
            if (hasWarning)
                *hasWarning = true;
            setError(error, validationErrorForAutoMount(request.get(), true, detail));
            return true;
        }
    }
    if (hasWarning)
        *hasWarning = false;
    return true;
}

bool NFSAutoMountsTopic::authenticateWriteOperationIfNecessary()
{
    if (!m_directoryNode)
        return false;
    if (m_authenticator->isAuthenticated())
        return true;
    // A refused password shows no sheet here: the document reports the refused write.
    if (m_authenticator->runModalAuthenticationDialogWithoutErrorSheet() != 0)
        return m_authenticator->isAuthenticated();
    return false;
}

NFSAutoMountsTopic::RecordContents NFSAutoMountsTopic::contentsOfRecord(const QRVDirectoryRecord &record)
{
    RecordContents contents{record.recordName(), {}};
    for (const QString &attribute : {QRVDirectoryRecord::kODAttributeTypeVFSType, QRVDirectoryRecord::kODAttributeTypeVFSLinkDir,
             QRVDirectoryRecord::kODAttributeTypeVFSOpts}) {
        Error missing;
        const QVariantList values = record.valuesForAttribute(attribute, &missing);
        if (!values.isEmpty())
            contents.attributes.insert(attribute, values);
    }
    return contents;
}

NFSAutoMountsTopic::RecordContents NFSAutoMountsTopic::contentsOfAutoMount(const NFSAutoMountRequest &request)
{
    // The record the request writes, as a node gives it back: attributes without values are
    // absent.
    RecordContents contents{request.mountSpecifier(), {}};
    contents.attributes.insert(QRVDirectoryRecord::kODAttributeTypeVFSType, {QStringLiteral("nfs")});
    contents.attributes.insert(QRVDirectoryRecord::kODAttributeTypeVFSLinkDir, {request.mountPoint()});
    QVariantList options;
    for (const QString &word : request.optionList())
        options.append(word);
    if (!options.isEmpty())
        contents.attributes.insert(QRVDirectoryRecord::kODAttributeTypeVFSOpts, options);
    return contents;
}

Error NFSAutoMountsTopic::writeToConfigurationStore()
{
    if (!canWriteConfiguration())
        return Error(Error::POSIXDomain, EINVAL);

    // The NFS automounts of the node, each with what it holds; records of other file systems
    // are never touched.
    QList<std::shared_ptr<QRVDirectoryRecord>> existing;
    for (const std::shared_ptr<QRVDirectoryRecord> &record : allAutomountRecordsFromDirectoryNode()) {
        if (NFSAutoMountRequest::initFromOpenDirectoryRecord(record.get(), m_directoryNode.get()))
            existing.append(record);
    }

    // An entry whose record is there as it would write it stays; so does that record.
    QList<std::shared_ptr<NFSAutoMountRequest>> toCreate;
    QList<bool> kept(existing.size(), false);
    for (const std::shared_ptr<NFSAutoMountRequest> &request : m_automounts) {
        const RecordContents wanted = contentsOfAutoMount(*request);
        bool found = false;
        for (qsizetype index = 0; index < existing.size() && !found; ++index) {
            if (kept.at(index))
                continue;
            const RecordContents present = contentsOfRecord(*existing.at(index));
            if (present.name == wanted.name && present.attributes == wanted.attributes) {
                kept[index] = true;
                found = true;
            }
        }
        if (!found)
            toCreate.append(request);
    }

    // What every deleted record held, so that a failure later on can put it back.
    QList<RecordContents> deleted;
    for (qsizetype index = 0; index < existing.size(); ++index) {
        if (kept.at(index))
            continue;
        const RecordContents contents = contentsOfRecord(*existing.at(index));
        Error error;
        if (!existing.at(index)->deleteRecordAndReturnError(&error)) {
            restoreRecords(deleted, {});
            return error;
        }
        deleted.append(contents);
    }

    QStringList created;
    for (const std::shared_ptr<NFSAutoMountRequest> &request : toCreate) {
        if (isLoggingObjectStoreModifications())
            Log::defaultLog().notice(QString::fromUtf8(PropertyList::toData(request->propertyList(), PropertyList::Format::XML)));
        Error error;
        if (!request->createRecordOnDirectoryNode(m_directoryNode.get(), &error)) {
            if (!error.isNull())
                Log::defaultLog().error(
                    QStringLiteral("WARNING: Open Directory error occurred while writing automount records: %1\n")
                        .arg(error.localizedDescription()));
            restoreRecords(deleted, created);
            return error;
        }
        created.append(request->mountSpecifier());
    }
    setIsEdited(false);
    return Error();
}

void NFSAutoMountsTopic::restoreRecords(const QList<RecordContents> &deleted, const QStringList &created)
{
    // The records of this write go first: a changed entry's new record has the old one's name.
    QStringList left = created;
    for (const std::shared_ptr<QRVDirectoryRecord> &record : allAutomountRecordsFromDirectoryNode()) {
        if (!left.contains(record->recordName()))
            continue;
        left.removeOne(record->recordName());
        Error error;
        if (record->deleteRecordAndReturnError(&error))
            Log::defaultLog().notice(QStringLiteral("Removed automount record '%1' written before the failure.").arg(record->recordName()));
        else
            Log::defaultLog().error(QStringLiteral("Could not remove automount record '%1' written before the failure: %2")
                                        .arg(record->recordName(), error.localizedDescription()));
    }

    QSet<QString> present;
    for (const std::shared_ptr<QRVDirectoryRecord> &record : allAutomountRecordsFromDirectoryNode())
        present.insert(record->recordName());
    for (const RecordContents &contents : deleted) {
        if (present.contains(contents.name))
            continue;
        Error error;
        if (m_directoryNode->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, contents.name,
                contents.attributes, &error))
            Log::defaultLog().notice(QStringLiteral("Restored automount record '%1' after the failed write.").arg(contents.name));
        else
            Log::defaultLog().error(QStringLiteral("Could not restore automount record '%1' after the failed write: %2")
                                        .arg(contents.name, error.localizedDescription()));
    }
}

bool NFSAutoMountsTopic::makeLocalSystemReadConfigurationChanges()
{
    // The timer belongs to the topic, so a topic that is gone by then announces nothing.
    QTimer::singleShot(NotificationDelayMs, this,
        [this] { NotificationCenter::defaultCenter().post(ConfigurationDidChangeNotification, this); });
    return true;
}

// Find.

bool NFSAutoMountsTopic::isAutoMountMatchingSearchString(const NFSAutoMountRequest *request, const QString &searchString)
{
    if (!request || searchString.isEmpty())
        return false;
    return request->mountSpecifier().contains(searchString, Qt::CaseInsensitive)
        || request->mountPoint().contains(searchString, Qt::CaseInsensitive);
}

// Mount points.

bool NFSAutoMountsTopic::isUserChosenFileSystemObjectAtPath(const QString &path, QRVAlert *alert)
{
    if (path.isEmpty())
        return false;
    const QFileInfo object(SystemLayout::path(path));
    if (!object.exists() && !object.isSymLink())
        return false;
    const bool isFolder = object.isDir() && !object.isSymLink();
    if (isFolder && QDir(object.filePath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        return false;
    if (alert) {
        *alert = QRVAlert();
        if (isFolder) {
            alert->messageText = localized("The folder you have chosen as mount point is not empty.");
            alert->informativeText = localized("The objects in the folder '%1' will become invisible and inaccessible while "
                                               "the NFS connection is active unless you are using a 'union' mount. This "
                                               "might cause problems with applications using the contents of this folder.")
                                         .arg(path);
        } else {
            alert->messageText = localized("There is another object at the mount point you have chosen.");
            alert->informativeText = localized("The object at the location '%1' will become invisible and inaccessible while "
                                               "the NFS connection is active. This might cause problems with applications "
                                               "using this object.")
                                         .arg(path);
        }
        alert->buttons = {localized("OK")};
    }
    return true;
}

bool NFSAutoMountsTopic::traverseFileSystemHierarchyAndOpenFolderContainingPath(const QString &path)
{
    if (path.isEmpty() || !path.startsWith(u'/'))
        return false;
    // Looking at every folder on the way makes the automounter mount what lies there.
    QString reached;
    for (const QString &component : path.split(u'/', Qt::SkipEmptyParts)) {
        reached += u'/' + component;
        if (!QFileInfo(SystemLayout::path(reached)).exists())
            return false;
    }
    if (QRVApplicationDelegate::openURL(QUrl::fromLocalFile(SystemLayout::path(path))))
        return true;
    const QString parent = QFileInfo(path).path();
    return QRVApplicationDelegate::openURL(QUrl::fromLocalFile(SystemLayout::path(parent)));
}

QString NFSAutoMountsTopic::firmLinkNoticeForMountPoint(const QString &mountPoint)
{
    const QString firmLinked = SystemRootProfile::firmLinkedPathOfDataVolumePath(mountPoint);
    return firmLinked.isEmpty() ? QString() : localized("This mount point will also appear at %1.").arg(firmLinked);
}
