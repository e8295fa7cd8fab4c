/*
 * Runs a configuration document that is either a file or a live view of a computer's settings, and
 * the mode decides nearly every path. Setting the mode rebuilds the outline with new topics, which
 * in the online modes then read from the configuration store. File data is parsed into a map from
 * topic key to content and distributed to the topics; saving collects the same map again. Topics
 * exist only with the main window, so content read earlier is queued until
 * makeWindowControllers(). Applying an online topic goes through checks, authentication, writing
 * and activation, while the window takes no input.
 */
#include "documents/NFSConfigDocument.h"

#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "documents/ConfigurationTopic.h"
#include "documents/ConfigurationTopicRegistry.h"
#include "documents/DocumentController.h"
#include "documents/DocumentSavePanel.h"
#include "documents/NFSConfigDocumentData.h"
#include "documents/NFSConfigWindowController.h"
#include "documents/TitledConfigNode.h"
#include "foundation/QRVDirectorySession.h"
#include "foundation/QRVHost.h"
#include "model/QRVTarnwickError.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"

#include <QFileInfo>

namespace {

const QString DocumentClassName = QStringLiteral("NFSConfigDocument");


} // namespace

// The order here is the order in which rebuildOutline() creates the topics below their headers.
// Saved selection paths are made of indexes, so reordering the names changes what an older path
// selects.
const QStringList &NFSConfigDocument::configurationTopicClassNames()
{
    static const QStringList names = {
        QStringLiteral("NFSAutoMountsTopic"), QStringLiteral("NFSMountsTopic"),
        QStringLiteral("NFSClientTopic"),     QStringLiteral("NFSClientStatsTopic"),
        QStringLiteral("NFSExportDefsTopic"), QStringLiteral("NFSExportsTopic"),
        QStringLiteral("NFSServerTopic"),     QStringLiteral("NFSServerStatsTopic"),
    };
    return names;
}

// Covers local and remote documents alike; documents of another class are dropped by the cast.
QList<NFSConfigDocument *> NFSConfigDocument::availableOnlineDocuments()
{
    QList<NFSConfigDocument *> online;
    for (Document *document : DocumentController::sharedDocumentController().documents()) {
        auto *configuration = qobject_cast<NFSConfigDocument *>(document);
        if (configuration && configuration->configurationMode() != FileMode)
            online.append(configuration);
    }
    return online;
}

NFSConfigDocument *NFSConfigDocument::onlineDocumentConfiguringHostSpecifiedBy(const QString &hostSpecifier)
{
    // An empty specifier matches nothing, not even an online document whose own host name is
    // empty. Otherwise the comparison is exact and case-sensitive, and the first match is taken.
    if (hostSpecifier.isEmpty())
        return nullptr;
    for (NFSConfigDocument *document : availableOnlineDocuments()) {
        if (document->hostSpecifier() == hostSpecifier)
            return document;
    }
    return nullptr;
}

// Missing services are replaced by a default set, so later code can use m_services without a null
// test. The document starts in file mode, which readFromData() requires; initWithType() is what
// turns a new document into a local one.
NFSConfigDocument::NFSConfigDocument(std::shared_ptr<const NFSConfigDocumentServices> services)
    : m_services(services ? std::move(services) : std::make_shared<const NFSConfigDocumentServices>())
{
    m_deferredContentsByTopic.reserve(10);
    m_deferredContentsFlags.reserve(10);
    setConfigurationMode(FileMode, QString(), nullptr);
}

NFSConfigDocument::~NFSConfigDocument() = default;

bool NFSConfigDocument::initWithType(const QString &type, Error *error)
{
    // The mode changes only after the base class has succeeded, so a failed initialization leaves
    // the document in file mode.
    if (!Document::initWithType(type, error))
        return false;
    setConfigurationMode(LocalMode, QString(), nullptr);
    return true;
}

void NFSConfigDocument::setConfigurationMode(qint64 mode, const QString &remoteHostSpecifier,
                                             const std::shared_ptr<QRVDirectorySession> &remoteSession)
{
    // Mode, host name and session are stored before the outline is rebuilt, because
    // rebuildOutline() reads the mode and the session. The host argument counts in remote mode
    // only: file mode clears the name, and the local mode takes the computer's own.
    m_configurationMode = mode;
    if (mode == FileMode)
        m_hostSpecifier.clear();
    else if (mode == RemoteMode)
        m_hostSpecifier = remoteHostSpecifier;
    else
        m_hostSpecifier = QRVHost::primaryNameOfLocalHost();
    // Only a weak reference is kept here, so the session must be held elsewhere to stay usable;
    // once it has expired, rebuilding works with a null session.
    m_remoteDirectorySession = remoteSession;
    if (m_mainWindowController)
        rebuildOutline();
}

QStringList NFSConfigDocument::subnodeNamesOfAuthenticationSearchNode(const std::shared_ptr<QRVDirectorySession> &session) const
{
    // A supplied function replaces the query of the session entirely and is called even with a
    // null session. Without it, a null session means no nodes.
    if (m_services->directoryNodeNames)
        return m_services->directoryNodeNames(session);
    if (!session)
        return {};
    // A search node that cannot be opened lists nothing.
    return session->authenticationSearchNodeNames();
}

void NFSConfigDocument::rebuildOutline()
{
    // The caller has tested the window controller; it is used here without a check. The old nodes
    // go first, so the outline never shows topics of two modes side by side.
    NFSConfigWindowController *controller = m_mainWindowController;
    controller->removeAllConfigurationNodes();
    TitledConfigNode *clientHeader = controller->appendHeaderNode(StringTable::localizedString("NFS Client"));
    TitledConfigNode *serverHeader = controller->appendHeaderNode(StringTable::localizedString("NFS Server"));

    const bool online = m_configurationMode != FileMode;
    // A remote document asks its own session, the local computer the default session.
    std::shared_ptr<QRVDirectorySession> session;
    if (m_configurationMode == RemoteMode)
        session = m_remoteDirectorySession.lock();
    else if (online && m_services->defaultDirectorySession)
        session = m_services->defaultDirectorySession();
    const QStringList nodeNames = online ? subnodeNamesOfAuthenticationSearchNode(session) : QStringList();

    for (const QString &className : configurationTopicClassNames()) {
        const ConfigurationTopicRegistry::TopicClass *topicClass = ConfigurationTopicRegistry::topicClassNamed(className);
        if (!topicClass) {
            // An unregistered topic class costs only its own entry; the remaining topics are still
            // created.
            Log::defaultLog().error(QStringLiteral("%1: class %2 is not implemented.").arg(DocumentClassName, className));
            continue;
        }
        if (!topicClass->isRelevantInConfigurationMode(m_configurationMode))
            continue;
        TitledConfigNode *parent = topicClass->isRelevantForServer() ? serverHeader : clientHeader;
        // Online, such a class gets one topic per directory node: with nodes A and B it appears
        // twice, with no nodes not at all. In file mode it falls through to the single topic
        // below, which takes the entries of all nodes.
        if (online && topicClass->needsInstancePerConnectedDirectoryNode()) {
            for (const QString &nodeName : nodeNames) {
                ConfigurationTopic *topic = controller->createNewTopicAndNodeAsChildOf(parent, className);
                if (!topic)
                    continue;
                // The session and node are set before reading, since they tell the topic where its
                // data comes from.
                topic->setDirectorySession(session, nodeName);
                topic->readFromConfigurationStore();
            }
            continue;
        }
        ConfigurationTopic *topic = controller->createNewTopicAndNodeAsChildOf(parent, className);
        // In file mode nothing is read here: the content arrives through
        // updateWithContentsByTopic().
        if (topic && online && topicClass->isKeepingDocumentData())
            topic->readFromConfigurationStore();
    }
    controller->expandAllNodes();
}

void NFSConfigDocument::makeWindowControllers()
{
    auto controller = std::make_unique<NFSConfigWindowController>();
    // The pointer is kept before ownership passes to the document, and before the mode is set
    // again: setConfigurationMode() builds the outline only if there is a window controller.
    m_mainWindowController = controller.get();
    addWindowController(std::move(controller));
    setConfigurationMode(m_configurationMode, m_hostSpecifier, m_remoteDirectorySession.lock());
    m_mainWindowController->windowDidLoad();
    // Both queues are emptied before the replay and run in step, one flag for each content. The
    // contents are applied in the order they were read, so a later one overrides an earlier one
    // for the same topic.
    const QList<QVariantMap> contents = std::exchange(m_deferredContentsByTopic, {});
    const QList<bool> flags = std::exchange(m_deferredContentsFlags, {});
    for (qsizetype index = 0; index < contents.size(); ++index)
        updateWithContentsByTopic(contents.at(index), flags.at(index));
}

// Which topic changed does not matter: one change is enough to mark the whole document.
void NFSConfigDocument::configurationTopicDidChange(ConfigurationTopic *)
{
    setEditedStatus(true);
}

void NFSConfigDocument::setEditedStatus(bool edited)
{
    // The change count is updated first, so the window elements refreshed afterwards can show the
    // new state.
    updateChangeCount(edited ? ChangeType::ChangeDone : ChangeType::ChangeCleared);
    if (m_mainWindowController)
        m_mainWindowController->updateUnboundWindowElements();
}

void NFSConfigDocument::updateEditedStatusFromTopics()
{
    // A single edited topic keeps the document edited. Without a window there are no topics to
    // ask, and the state is cleared.
    bool edited = false;
    if (m_mainWindowController) {
        for (ConfigurationTopic *topic : m_mainWindowController->configurationTopics())
            edited = edited || topic->isEdited();
    }
    setEditedStatus(edited);
}

QByteArray NFSConfigDocument::dataOfType(const QString &type, Error *error)
{
    // The answer has three cases: true, false and none. The test below is for none, an unknown
    // type; false is a valid type whose content is collected in the other form.
    const std::optional<bool> asPropertyList = NFSConfigDocumentData::isPropertyListType(type);
    if (!asPropertyList) {
        setError(error, NFSConfigDocumentData::unknownTypeError(type));
        return {};
    }
    return NFSConfigDocumentData::dataOfType(collectedDocumentDataForAllConfigurationTopicsAsPropertyList(*asPropertyList),
                                             type, error);
}

bool NFSConfigDocument::readFromData(const QByteArray &data, const QString &type, Error *error)
{
    // Online topics show the configuration store, so file data is refused before it can replace
    // their content.
    if (m_configurationMode != FileMode) {
        setError(error, NFSConfigDocumentData::onlineModeReadError());
        return false;
    }
    const std::optional<bool> asPropertyList = NFSConfigDocumentData::isPropertyListType(type);
    if (!asPropertyList) {
        setError(error, NFSConfigDocumentData::unknownTypeError(type));
        return false;
    }
    const std::optional<QVariantMap> contents = readConfigurationAsPropertyList(*asPropertyList, data, error);
    if (!contents)
        return false;
    if (m_mainWindowController) {
        updateWithContentsByTopic(*contents, *asPropertyList);
    } else {
        // Without a window there are no topics yet. Content and flag are appended together, as
        // makeWindowControllers() pairs them by index; the read counts as successful although
        // nothing is distributed yet.
        m_deferredContentsByTopic.append(*contents);
        m_deferredContentsFlags.append(*asPropertyList);
    }
    return true;
}

std::optional<QVariantMap> NFSConfigDocument::readConfigurationAsPropertyList(bool asPropertyList,
                                                                              const QByteArray &data,
                                                                              Error *error) const
{
    return NFSConfigDocumentData::readConfigurationAsPropertyList(asPropertyList, data, error);
}

void NFSConfigDocument::updateWithContentsByTopic(const QVariantMap &contentsByTopic, bool asPropertyList)
{
    if (!m_mainWindowController)
        return;
    // A file document shows what its file holds and nothing else: a topic whose data the file
    // lacks is emptied rather than left with whatever it held before.
    if (m_configurationMode == FileMode) {
        for (ConfigurationTopic *topic : m_mainWindowController->configurationTopics()) {
            if (m_mainWindowController->isKeepingDocumentData(topic)
                && !contentsByTopic.contains(topic->identifierForDocumentData())) {
                topic->setContentUsingRootObject(QVariant(), asPropertyList);
                // Content that comes from the file, even empty content, is not an edit by the
                // user.
                topic->setIsEdited(false);
            }
        }
    }
    distributeContents(contentsByTopic, asPropertyList);
}

void NFSConfigDocument::distributeContents(const QVariantMap &contentsByTopic, bool asPropertyList)
{
    for (auto entry = contentsByTopic.constBegin(); entry != contentsByTopic.constEnd(); ++entry) {
        const QString &key = entry.key();
        // The empty node name states no preference among several topics with the same key. A key
        // without a topic is logged and skipped, and the other keys are still loaded.
        ConfigurationTopic *topic = m_mainWindowController->topicWithDocumentDataIdentifier(key, QString());
        if (!topic) {
            Log::defaultLog().error(
                QStringLiteral("%1: internal error: there is no configuration topic to handle data with key '%2'.")
                    .arg(DocumentClassName, key));
            continue;
        }
        const QString className = m_mainWindowController->classNameOfTopic(topic);
        if (!m_mainWindowController->isKeepingDocumentData(topic)) {
            Log::defaultLog().error(
                QStringLiteral("%1: internal error: found data with key '%2' but cannot store it in class %3.")
                    .arg(DocumentClassName, key, className));
            continue;
        }
        // Data of such a topic is a map from node name to list. For A with [x] and B with [y, z]
        // the topic receives the single list [x, y, z]; the node names themselves are not passed
        // on.
        if (m_mainWindowController->needsInstancePerConnectedDirectoryNode(topic)) {
            if (entry.value().typeId() != QMetaType::QVariantMap) {
                Log::defaultLog().error(
                    QStringLiteral("%1: internal error: found data with key '%2' which suggests instances per "
                                   "directory node, but found contents of class %3.")
                        .arg(DocumentClassName, key, PropertyList::className(entry.value())));
                continue;
            }
            // The entries of all nodes, in ascending order of the node names, so that one file
            // always opens the same way whatever order its dictionary was written in.
            const QVariantMap byNode = entry.value().toMap();
            QVariantList concatenated;
            for (auto node = byNode.constBegin(); node != byNode.constEnd(); ++node) {
                if (node.value().typeId() != QMetaType::QVariantList) {
                    Log::defaultLog().error(
                        QStringLiteral("%1: internal error: found data with key '%2' for directory node '%3', but "
                                       "found contents of class %4.")
                            .arg(DocumentClassName, key, node.key(), PropertyList::className(node.value())));
                    // Only this node's entries are left out; the lists of the other nodes still
                    // reach the topic.
                    continue;
                }
                concatenated.append(node.value().toList());
            }
            topic->setContentUsingRootObject(concatenated, asPropertyList);
        } else {
            topic->setContentUsingRootObject(entry.value(), asPropertyList);
        }
        topic->setIsEdited(false);
    }
}

// The counterpart of distributeContents(): each topic that keeps document data contributes its
// root object under its key. Without a window the result is empty.
QVariantMap NFSConfigDocument::collectedDocumentDataForAllConfigurationTopicsAsPropertyList(bool asPropertyList) const
{
    QVariantMap dictionary;
    if (!m_mainWindowController)
        return dictionary;
    for (ConfigurationTopic *topic : m_mainWindowController->configurationTopics()) {
        if (!m_mainWindowController->isKeepingDocumentData(topic))
            continue;
        const QString key = topic->identifierForDocumentData();
        if (key.isEmpty())
            continue;
        const QVariant root = topic->rootObjectForDocumentAsPropertyList(asPropertyList);
        // A topic with nothing to store leaves no key at all. When such a file is read back,
        // updateWithContentsByTopic() empties the topic for the missing key.
        if (!root.isValid())
            continue;
        if (m_mainWindowController->needsInstancePerConnectedDirectoryNode(topic)) {
            // A file document has no connected node, so its entries go under one fixed name. An
            // online topic without a node name is left out, because its entries could not be
            // assigned.
            const QString nodeName = m_configurationMode == FileMode ? FileNodeName : topic->nameOfConnectedDirectoryNode();
            if (nodeName.isEmpty())
                continue;
            // value() returns a copy, so the extended map has to be inserted again. Topics for
            // nodes A and B thus end up under one key as a map with both names, instead of the
            // second replacing the first.
            QVariantMap byNode = dictionary.value(key).toMap();
            byNode.insert(nodeName, root);
            dictionary.insert(key, byNode);
        } else {
            dictionary.insert(key, root);
        }
    }
    return dictionary;
}

void NFSConfigDocument::takeContentFrom(NFSConfigDocument *source, const QList<ConfigurationTopic *> &topics,
                                        const QString &preferringOwnDirectoryNodeNamed, bool attemptingMerge)
{
    if (!source || !m_mainWindowController)
        return;
    for (ConfigurationTopic *sourceTopic : topics) {
        NFSConfigWindowController *sourceWindow = source->mainWindowController();
        if (!sourceWindow || !sourceWindow->isKeepingDocumentData(sourceTopic))
            continue;
        // The counterpart is found by its data identifier, with the given node name as the
        // preference where there are several. A topic that has no counterpart in this document is
        // skipped.
        ConfigurationTopic *own = m_mainWindowController->topicWithDocumentDataIdentifier(
            sourceTopic->identifierForDocumentData(), preferringOwnDirectoryNodeNamed);
        if (!own)
            continue;
        // The property list form is used on both sides, whatever type either document has. Unlike
        // reading a file, this does not reset the edited state of the receiving topic.
        const QVariant root = sourceTopic->rootObjectForDocumentAsPropertyList(true);
        if (attemptingMerge)
            own->mergeWithContentFromPropertyListRootObject(root);
        else
            own->setContentUsingRootObject(root, true);
    }
}

// An online document has no file of its own to save to, so this and the two other save commands
// export a copy. The settings themselves are written by runSaveOperationForOnlineTopic().
bool NFSConfigDocument::saveDocument()
{
    return m_configurationMode == FileMode ? Document::saveDocument() : exportOnlineDocument();
}

bool NFSConfigDocument::saveDocumentAs()
{
    return m_configurationMode == FileMode ? Document::saveDocumentAs() : exportOnlineDocument();
}

bool NFSConfigDocument::saveDocumentTo()
{
    return m_configurationMode == FileMode ? Document::saveDocumentTo() : exportOnlineDocument();
}

bool NFSConfigDocument::exportOnlineDocument()
{
    if (m_configurationMode == FileMode)
        return false;
    DocumentSavePanel::Request request;
    request.prompt = StringTable::localizedString("Export");
    request.nameFieldLabel = StringTable::localizedString("Export as:");
    request.types = documentController().writableTypes();
    request.selectedType = fileType();
    // The host name serves as the suggested file name, since an online document has no file name
    // to offer.
    request.suggestedName = m_hostSpecifier;
    // Cancelling the panel returns false without a message, whereas a failed write below is
    // presented to the user.
    const auto result = DocumentSavePanel::sharedPanel().runSavePanel(request, windowForSheet());
    if (!result)
        return false;
    // The chosen type becomes the document's file type, as the panel's type pop-up sets it; the
    // document stays online, with its location and edited state.
    setFileType(result->type);
    Error error;
    if (!writeSafelyToURL(result->path, result->type, SaveOperation::SaveTo, &error)) {
        presentError(error);
        return false;
    }
    return true;
}

void NFSConfigDocument::revertDocumentToSaved()
{
    if (m_configurationMode == FileMode) {
        Document::revertDocumentToSaved();
        return;
    }
    // Rereading topics while an operation runs could change the data it works on, so the request
    // is dropped.
    if (isRunningConfigurationOperation())
        return;
    if (m_mainWindowController) {
        // The guard ends with this block, so the window takes input again before the edited state
        // is worked out.
        const ConfigurationOperation operation(this);
        for (ConfigurationTopic *topic : m_mainWindowController->configurationTopics()) {
            // Only edited topics are read again; the others keep their content as it is.
            if (topic->isEdited())
                topic->readFromConfigurationStore();
        }
    }
    // The state is taken from the topics rather than simply cleared, so a topic that still counts
    // as edited after reading keeps the document edited.
    updateEditedStatusFromTopics();
}

NFSConfigDocument::ConfigurationOperation::ConfigurationOperation(NFSConfigDocument *document)
    : m_document(document)
{
    // The first guard blocks input and the last one to end restores it. With two nested guards the
    // count runs 1, 2, 1, 0, and only the first and last steps touch the window.
    if (++m_document->m_runningOperations == 1 && m_document->m_mainWindowController)
        m_document->m_mainWindowController->setTakesInput(false);
}

NFSConfigDocument::ConfigurationOperation::~ConfigurationOperation()
{
    if (m_document && --m_document->m_runningOperations == 0 && m_document->m_mainWindowController)
        m_document->m_mainWindowController->setTakesInput(true);
}

// The steps run from the harmless to the lasting: validation, the user's consent to a warning,
// authentication, writing, activation. A failure before or during writing returns false; true
// means that the topic's data was written.
bool NFSConfigDocument::runSaveOperationForOnlineTopic(ConfigurationTopic *topic)
{
    if (!topic)
        return false;
    if (isRunningConfigurationOperation()) {
        Log::defaultLog().notice(QStringLiteral("%1: Apply refused while another operation of the document runs.")
                                     .arg(DocumentClassName));
        return false;
    }
    // Created after the test above, which would otherwise count this operation itself and refuse
    // each call. It lasts until the method returns, so every exit gives input back to the window.
    const ConfigurationOperation operation(this);
    QRVAlertPresenter &presenter = QRVAlertPresenter::sharedPresenter();
    // Only the warning question is modal; the failures are sheets on the document's window.
    const auto showSheet = [&presenter, window = windowForSheet()](const QRVAlert &alert) {
        presenter.beginSheetModalForWindow(alert, window, {});
    };
    bool hasWarning = false;
    Error error;
    // The error object has two uses: for invalid data it says why saving stops, and for valid data
    // with a warning it holds the text of the question below.
    if (!topic->documentDataIsValidHasWarning(&hasWarning, &error)) {
        showSheet(QRVAlert::alertWithError(error));
        return false;
    }
    if (hasWarning) {
        QRVAlert question;
        question.messageText = StringTable::localizedString(
                                   "Do you really like to save the current configuration? A possible problem was "
                                   "detected: %1")
                                   .arg(error.localizedDescription());
        question.informativeText = error.localizedRecoverySuggestion();
        question.buttons = {StringTable::localizedString("No"), StringTable::localizedString("Yes")};
        question.cancelButtonIndex = 0;
        // Only Yes continues. No is the cancel button, so dismissing the question also leaves the
        // store untouched.
        if (presenter.runModal(question) != QRVAlert::SecondButtonReturn)
            return false;
    }
    // Access is requested after validation, so nobody has to authenticate for data that would be
    // rejected anyway.
    if (!topic->authenticateWriteOperationIfNecessary()) {
        QRVAlert alert;
        alert.messageText = StringTable::localizedString(
            "The configuration could not be saved. You do not have appropriate access privileges.");
        alert.informativeText = StringTable::localizedString(
            "Your changes will be lost if you don't save them. Please retry to authenticate with the computer "
            "storing the configuration.");
        alert.buttons = {StringTable::localizedString("OK")};
        showSheet(alert);
        return false;
    }
    const Error written = topic->writeToConfigurationStore();
    // An error with code 0 counts as success, even if the object is not null.
    if (!written.isNull() && written.code() != 0) {
        // Errors of the program's own domain are shown with their own text. Others are wrapped in
        // a general message that suggests saving to a file, with their description appended.
        if (written.domain() == QRVTarnwickError::Domain) {
            showSheet(QRVAlert::alertWithError(written));
        } else {
            QRVAlert alert;
            alert.messageText = StringTable::localizedString(
                "The data could not be saved. The operating system did not allow this operation.");
            alert.informativeText = StringTable::localizedString(
                                        "If you cannot solve the problem now, you may want to save the document to "
                                        "file. The following error occurred:\n\n%1")
                                        .arg(written.localizedDescription());
            alert.buttons = {StringTable::localizedString("OK")};
            showSheet(alert);
        }
        return false;
    }
    // The data is already stored at this point, so a failed activation only informs the user and
    // the method still returns true.
    if (!topic->makeLocalSystemReadConfigurationChanges()) {
        QRVAlert alert;
        alert.messageText = StringTable::localizedString(
            "The data has been saved successfully. The operating system returned an error when activating the new "
            "entries, however.");
        alert.informativeText = StringTable::localizedString(
            "Please review your configuration changes. The console log of the operating system may contain further "
            "information why activation of the modified entries could not be completed.");
        alert.buttons = {StringTable::localizedString("OK")};
        alert.style = QRVAlert::Style::Informational;
        showSheet(alert);
    }
    return true;
}

QString NFSConfigDocument::displayName() const
{
    if (m_configurationMode == FileMode)
        return Document::displayName();
    // Before translation this gives "Local Computer (alpha)" for a host named alpha. Both
    // arguments are filled in by one call, so a percent sign in the host name is not taken for a
    // placeholder.
    return StringTable::localizedString("%1 Computer (%2)")
        .arg(StringTable::localizedString(m_configurationMode == LocalMode ? "Local" : "Remote"), m_hostSpecifier);
}

QVariantMap NFSConfigDocument::encodeRestorableState() const
{
    QVariantMap state;
    // The host name and the session are not part of the state. Without a window the selection path
    // is stored empty.
    state.insert(ConfigurationModeKey, m_configurationMode);
    QVariantList path;
    if (m_mainWindowController) {
        for (int index : m_mainWindowController->selectionIndexPath())
            path.append(index);
    }
    state.insert(SelectedTopicPathKey, path);
    return state;
}

void NFSConfigDocument::restoreState(const QVariantMap &state)
{
    Q_ASSERT_X(m_mainWindowController, "NFSConfigDocument::restoreState",
               "logic error: main window controller not available yet");
    if (!m_mainWindowController)
        return;
    qint64 mode = state.value(ConfigurationModeKey).toLongLong();
    // A remote document's session does not survive the process: it comes back as the local
    // computer.
    if (mode == RemoteMode)
        mode = LocalMode;
    // A value that is no known mode is settled by the document's location: with a file URL it
    // becomes a file document, without one the local computer.
    if (mode != LocalMode && mode != FileMode)
        mode = fileURL().isEmpty() ? LocalMode : FileMode;
    // The mode comes first because it rebuilds the outline; a selection made earlier would refer
    // to nodes that are then removed. It also has to be file mode before the file is read below,
    // as readFromData() refuses any other.
    setConfigurationMode(mode, QString(), nullptr);
    QList<int> path;
    for (const QVariant &index : state.value(SelectedTopicPathKey).toList())
        path.append(index.toInt());
    m_mainWindowController->selectIndexPath(path);
    if (mode == FileMode && !fileURL().isEmpty()) {
        Error error;
        // A file that cannot be read is only logged, and the document opens with the topics as the
        // rebuild left them.
        if (!readFromURL(fileURL(), fileType(), &error))
            Log::defaultLog().error(QStringLiteral("%1: %2").arg(DocumentClassName, error.localizedDescription()));
    }
    // Restoring is not an edit, so any change reported while the topics were filled is cleared at
    // the end.
    setEditedStatus(false);
    m_mainWindowController->expandAllNodes();
}
