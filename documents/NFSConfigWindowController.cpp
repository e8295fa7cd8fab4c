/*
 * Turns outline selections, buttons, menu actions and toolbar items into topic switches and into
 * reads and saves through the document. A user's selection change runs through
 * selectTitledConfigNode() to switchToConfigurationTopic(), which swaps the topic's view into the
 * window; leaving an edited topic outside file mode first asks by a sheet, whose answer arrives in
 * answerSwitchQuestion(). The selection guard counter and m_isAskingToSwitch keep the controller's
 * own selection changes out of that path. The can...() methods only compute abilities, and
 * validateUserInterfaceItems() copies them to the actions, so a state change shows in the commands
 * after that call.
 */
#include "documents/NFSConfigWindowController.h"

#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "documents/ConfigurationTopic.h"
#include "documents/ConfigurationTopicRegistry.h"
#include "documents/DocumentController.h"
#include "documents/DocumentSavePanel.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSImportSheet.h"
#include "documents/QRVArrayController.h"
#include "documents/TitledConfigNode.h"
#include "documents/TitledConfigNodeModel.h"
#include "platform/StringTable.h"

#include "ui_NFSConfigWindow.h"

#include <QApplication>
#include <QMainWindow>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace {

// These two identifiers are compared with identifierForDocumentData() to find the topic that takes
// a new automount or share, so they have to match what the topics return exactly.
const QString AutoMountEntriesIdentifier = QStringLiteral("AutoMountEntries");
const QString ExportsIdentifier = QStringLiteral("Exports");
// The directory node whose automount topic is preferred as the target for a new entry.
const QString LocalDefaultNodeName = QStringLiteral("/Local/Default");
constexpr int NodeRole = Qt::UserRole + 1;

// An object without the property gives -1, which lies below ShowTopicBaseTag and matches no case
// of selectToolbarItem(), so untagged actions drop out of both uses.
int tagOf(const QObject *object)
{
    const QVariant tag = object->property("tag");
    return tag.isValid() ? tag.toInt() : -1;
}

} // namespace

// The window is complete before a document is attached, so nothing here may rely on document();
// the handlers look it up when they run.
NFSConfigWindowController::NFSConfigWindowController()
    : DocumentWindowController(std::make_unique<QMainWindow>())
    , m_ui(std::make_unique<Ui::NFSConfigWindow>())
{
    // Comes before setupUi() so that the layout can find its resources. The explicit call matters
    // when resources are linked from a static library, where the linker may leave out their
    // automatic registration.
    Q_INIT_RESOURCE(Documents);
    m_ui->setupUi(window());
    m_outlineModel = new TitledConfigNodeModel(this);
    // The model has to be set before the connection to selectionModel() below: setModel() gives
    // the view a new selection model, and a connection to the earlier one would hear nothing.
    m_ui->configNodeOutlineView->setModel(m_outlineModel);
    // Stretch factors 0 and 1 give extra width to the topic pane when the window grows, while the
    // outline keeps its own.
    m_ui->splitView->setStretchFactor(0, 0);
    m_ui->splitView->setStretchFactor(1, 1);
    m_ui->splitView->setSizes({200, 760});

    // Reacts to the user's selection only. Changes made under a SelectionChangeGuard, or while the
    // switch question is up, would otherwise start a second switch or a second question.
    connect(m_ui->configNodeOutlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_selectionChangeGuards == 0 && !m_isAskingToSwitch)
            selectTitledConfigNode();
    });
    // The tags 0 and 1 are what performConfigurationAction() tells apart; the same two buttons
    // change their meaning with the document's mode.
    connect(m_ui->revertButton, &QPushButton::clicked, this, [this] { performConfigurationAction(0); });
    connect(m_ui->applyButton, &QPushButton::clicked, this, [this] { performConfigurationAction(1); });

    // Passing this as the context ends the connection when the controller is destroyed, so a late
    // trigger can't run a handler on a dead object.
    const auto route = [this](QAction *action, auto member) {
        connect(action, &QAction::triggered, this, member);
    };
    // The document's controller, found when the command comes, since the window is made first.
    route(m_ui->actionNewDocument, [this] { if (document()) document()->documentController().newDocument(); });
    route(m_ui->actionOpenDocument, [this] { if (document()) document()->documentController().openDocument(); });
    connect(m_ui->actionCloseDocument, &QAction::triggered, window(), &QWidget::close);
    route(m_ui->actionSaveDocument, [this] { if (document()) document()->saveDocument(); });
    route(m_ui->actionSaveDocumentAs, [this] { if (document()) document()->saveDocumentAs(); });
    route(m_ui->actionSaveDocumentTo, [this] { if (document()) document()->saveDocumentTo(); });
    route(m_ui->actionRevertDocumentToSaved, [this] { if (document()) document()->revertDocumentToSaved(); });
    route(m_ui->actionExportTopicAsCSV, [this] { exportTopicAsCSV(); });
    // The four find actions share one handler and differ only in their findTag property; an action
    // without it would send 0.
    for (QAction *action : {m_ui->actionPerformFindPanelAction, m_ui->actionFindNext, m_ui->actionFindPrevious,
                            m_ui->actionUseSelectionForFind}) {
        route(action, [this, action] { performFindPanelAction(action->property("findTag").toInt()); });
    }
    route(m_ui->actionRefreshTopicContents, [this] { refreshTopicContents(); });
    for (QAction *action : {m_ui->actionNewRemoteDocument, m_ui->actionAddNewAutoMount, m_ui->actionAddNewShare,
                            m_ui->actionPerformManualMount, m_ui->actionTestHost}) {
        route(action, [this, action] { selectToolbarItem(tagOf(action)); });
    }
    // Finds the show-topic actions by their tag instead of by name. Only actions that exist at
    // this point are connected, so one added to the window later needs its own connection.
    for (QAction *action : window()->findChildren<QAction *>()) {
        if (tagOf(action) >= ShowTopicBaseTag)
            route(action, [this, action] { showTopic(tagOf(action)); });
    }
    // Menus are checked again whenever one opens, as the platform validates items before it shows
    // them; everything else follows the window's state changes.
    for (QMenu *menu : window()->findChildren<QMenu *>())
        connect(menu, &QMenu::aboutToShow, this, &NFSConfigWindowController::validateUserInterfaceItems);
}

NFSConfigWindowController::~NFSConfigWindowController()
{
    // The topics own their views: they leave the window before either goes.
    detachVisibleView();
    // Leaves point at topics without owning them, so the nodes are removed before the topics they
    // name are destroyed.
    m_outlineModel->removeAllNodes();
    m_configurationTopics.clear();
}

NFSConfigDocument *NFSConfigWindowController::configDocument() const
{
    return qobject_cast<NFSConfigDocument *>(document());
}

qint64 NFSConfigWindowController::configurationMode() const
{
    // Without a document the mode reads as FileMode, in which switching topics needs no question
    // and refreshing is refused.
    NFSConfigDocument *owner = configDocument();
    return owner ? owner->configurationMode() : NFSConfigDocument::FileMode;
}

QAction *NFSConfigWindowController::actionNamed(const QString &objectName) const
{
    return window()->findChild<QAction *>(objectName);
}

NFSImportSheet &NFSConfigWindowController::importSheet()
{
    if (!m_importSheet)
        m_importSheet = std::make_unique<NFSImportSheet>();
    return *m_importSheet;
}

const std::function<void()> &NFSConfigWindowController::applicationCommand(ApplicationCommand command) const
{
    // Static, so that the reference returned when there is no document stays valid after the call.
    // Callers test the function before they call it.
    static const std::function<void()> none;
    const NFSConfigDocument *owner = configDocument();
    if (!owner)
        return none;
    return command == ApplicationCommand::NewRemoteDocument ? owner->services().newRemoteDocument
                                                            : owner->services().testHost;
}

// Outline building.

void NFSConfigWindowController::detachVisibleView()
{
    // The QPointer is null when the view has already been deleted, and then there is nothing left
    // to take out of the layout.
    if (m_visibleView) {
        m_ui->configViewLayout->removeWidget(m_visibleView);
        // Hidden before it loses its parent, because a widget without a parent counts as a window
        // of its own. Clearing the parent then keeps the window from deleting a view that belongs
        // to the topic.
        m_visibleView->hide();
        m_visibleView->setParent(nullptr);
    }
    m_visibleView = nullptr;
}

void NFSConfigWindowController::removeAllConfigurationNodes()
{
    // Tears down from the outside in: the view, the visible topic, the nodes, and last the topics.
    // Clearing m_configurationTopics earlier would leave nodes with dangling topic pointers.
    detachVisibleView();
    m_visibleTopic = nullptr;
    m_ui->emptyView->show();
    {
        // Removing rows can change the selection, and without the guard that would be handled as a
        // choice of the user.
        const SelectionChangeGuard guard(this);
        m_outlineModel->removeAllNodes();
    }
    m_configurationTopics.clear();
    validateUserInterfaceItems();
}

TitledConfigNode *NFSConfigWindowController::appendHeaderNode(const QString &title)
{
    return m_outlineModel->appendHeader(title);
}

ConfigurationTopic *NFSConfigWindowController::createNewTopicAndNodeAsChildOf(TitledConfigNode *header,
                                                                              const QString &forClass)
{
    // Topics go under the headers only.
    const QModelIndex headerIndex = m_outlineModel->indexForNode(header);
    // A header is a valid index without a parent. A leaf has its header as parent, so passing one
    // here returns null and no third level can arise.
    if (forClass.isEmpty() || !headerIndex.isValid() || headerIndex.parent().isValid())
        return nullptr;
    std::unique_ptr<ConfigurationTopic> created = ConfigurationTopicRegistry::createTopicOfClassNamed(forClass);
    if (!created)
        return nullptr;
    // The plain pointer is taken before created is moved into the list; afterwards created is
    // empty.
    ConfigurationTopic *topic = created.get();
    topic->setDelegate(configDocument());
    // The topic is recorded with its registered name before its leaf appears, so
    // classNameOfTopic() can already answer for it when the outline hears of the new row.
    m_configurationTopics.push_back({std::move(created), forClass});
    // The outline shows the new leaf in place; the selection stays where it is.
    const SelectionChangeGuard guard(this);
    m_outlineModel->appendLeaf(header, topic);
    return topic;
}

const std::vector<std::unique_ptr<TitledConfigNode>> &NFSConfigWindowController::configurationNodes() const
{
    return m_outlineModel->configurationNodes();
}

std::vector<ConfigurationTopic *> NFSConfigWindowController::configurationTopics() const
{
    std::vector<ConfigurationTopic *> topics;
    topics.reserve(m_configurationTopics.size());
    for (const auto &created : m_configurationTopics)
        topics.push_back(created.topic.get());
    return topics;
}

QString NFSConfigWindowController::classNameOfTopic(const ConfigurationTopic *topic) const
{
    // The name used at creation wins over the topic's own className(), because the registry's
    // answers about a class are looked up by that name. A topic not made here falls back to its
    // own name, and null gives an empty string.
    for (const auto &created : m_configurationTopics) {
        if (created.topic.get() == topic)
            return created.className;
    }
    return topic ? topic->className() : QString();
}

bool NFSConfigWindowController::isKeepingDocumentData(const ConfigurationTopic *topic) const
{
    return topic && ConfigurationTopicRegistry::classKeepsDocumentData(classNameOfTopic(topic));
}

bool NFSConfigWindowController::needsInstancePerConnectedDirectoryNode(const ConfigurationTopic *topic) const
{
    return topic && ConfigurationTopicRegistry::classNeedsInstancePerConnectedDirectoryNode(classNameOfTopic(topic));
}

void NFSConfigWindowController::expandAllNodes()
{
    m_ui->configNodeOutlineView->expandAll();
}

bool NFSConfigWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // The first showing of the window, once its panes are laid out, fits the outline pane.
    if (watched == window() && event->type() == QEvent::Show && !m_hasFittedOutlinePane) {
        // Set before the call is queued, so that showing the window again doesn't undo a divider
        // position the user has chosen.
        m_hasFittedOutlinePane = true;
        // Queued, so the fitting runs after the show event has been handled, when the splitter
        // reports its real sizes.
        QMetaObject::invokeMethod(this, &NFSConfigWindowController::fitOutlinePaneToTitles, Qt::QueuedConnection);
    }
    return DocumentWindowController::eventFilter(watched, event);
}

void NFSConfigWindowController::fitOutlinePaneToTitles()
{
    // The outline pane starts wide enough for its longest title (a directory node's name can be
    // long), as far as the topic pane keeps its own width; afterwards the divider stays where the
    // user puts it.
    const QTreeView *outline = m_ui->configNodeOutlineView;
    const QList<int> sizes = m_ui->splitView->sizes();
    if (sizes.size() != 2)
        return;
    // Adds up the widest title, both frame edges, room for a vertical scroll bar and 4 pixels of
    // slack. The cast is needed because QTreeView makes its override of sizeHintForColumn()
    // protected, while the base class has it public.
    const int wanted = static_cast<const QAbstractItemView *>(outline)->sizeHintForColumn(0) + 2 * outline->frameWidth()
        + outline->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    const int total = sizes.at(0) + sizes.at(1);
    // Only ever widens the outline. With sizes 200 and 760 the total is 960, so the outline may
    // take at most 960 - 540 = 420: a wanted 500 gives {420, 540}, and a wanted 150 leaves the
    // panes alone. In a total of 740 or less the limit is no more than 200, and nothing changes
    // either.
    const int width = std::min(wanted, total - MinimumTopicWidth);
    if (width > sizes.at(0))
        m_ui->splitView->setSizes({width, total - width});
}

// Lookups.

ConfigurationTopic *NFSConfigWindowController::firstTopicForClass(const QString &className) const
{
    for (const auto &created : m_configurationTopics) {
        // Matches the registered name or any Qt base class of the topic, so asking for a base
        // class finds a topic of a derived one. The first in order of creation wins.
        if (created.className == className || created.topic->inherits(className.toLatin1().constData()))
            return created.topic.get();
    }
    return nullptr;
}

int NFSConfigWindowController::topicClassCount() const
{
    // Counted once and kept, which relies on the document's list of class names staying the same
    // while the program runs.
    static const int count = int(NFSConfigDocument::configurationTopicClassNames().size());
    return count;
}

ConfigurationTopic *NFSConfigWindowController::firstTopicForMenuTag(int tag) const
{
    // The tag is the base plus an index into the class list, so 4002 means the class at index 2.
    // The range is checked first because at() must not be given an index outside the list.
    if (tag < ShowTopicBaseTag || tag >= ShowTopicBaseTag + topicClassCount())
        return nullptr;
    return firstTopicForClass(NFSConfigDocument::configurationTopicClassNames().at(tag - ShowTopicBaseTag));
}

ConfigurationTopic *NFSConfigWindowController::topicWithDocumentDataIdentifier(
    const QString &identifier, const QString &preferringDirectoryNodeNamed) const
{
    if (identifier.isEmpty())
        return nullptr;
    // Both passes below use this test, so a topic that merely has the same identifier but keeps no
    // document data isn't found.
    const auto keepsData = [this, &identifier](const ConfigurationTopic *topic) {
        return isKeepingDocumentData(topic) && topic->identifierForDocumentData() == identifier;
    };
    // The first pass looks for the identifier on the preferred node. If no topic matches both, the
    // second pass takes the first topic with the identifier on whatever node, so the preference
    // can't make the lookup fail.
    if (!preferringDirectoryNodeNamed.isEmpty()) {
        for (const auto &created : m_configurationTopics) {
            if (keepsData(created.topic.get())
                && created.topic->nameOfConnectedDirectoryNode() == preferringDirectoryNodeNamed)
                return created.topic.get();
        }
    }
    for (const auto &created : m_configurationTopics) {
        if (keepsData(created.topic.get()))
            return created.topic.get();
    }
    return nullptr;
}

ConfigurationTopic *NFSConfigWindowController::selectedTopic() const
{
    const QModelIndexList selected = m_ui->configNodeOutlineView->selectionModel()->selectedRows();
    // Null stands for an empty selection, for more than one row, and, through the node's missing
    // topic, for a selected header.
    if (selected.size() != 1)
        return nullptr;
    const TitledConfigNode *node = m_outlineModel->nodeForIndex(selected.first());
    return node ? node->configurationTopic() : nullptr;
}

QList<int> NFSConfigWindowController::indexPathOfConfigurationNodeForTopic(const ConfigurationTopic *topic) const
{
    return TitledConfigNodeModel::indexPath(m_outlineModel->indexForTopic(topic));
}

QList<int> NFSConfigWindowController::selectionIndexPath() const
{
    const QModelIndexList selected = m_ui->configNodeOutlineView->selectionModel()->selectedRows();
    if (selected.size() != 1)
        return {};
    return TitledConfigNodeModel::indexPath(selected.first());
}

void NFSConfigWindowController::selectIndexPath(const QList<int> &path)
{
    // A path that leads nowhere leaves the selection as it is. A valid one emits selectionChanged,
    // so a caller that doesn't want the switch logic to run has to hold a SelectionChangeGuard, as
    // selectNodeForTopic() does.
    const QModelIndex index = m_outlineModel->indexForPath(path);
    if (index.isValid())
        m_ui->configNodeOutlineView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

QStringList NFSConfigWindowController::connectedDirectoryNodeNames() const
{
    QStringList names;
    // A file document is not connected to directory nodes, whatever its topics say. In the other
    // modes the names come in order of topic creation, and empty names are left out.
    if (configurationMode() == NFSConfigDocument::FileMode)
        return names;
    for (const auto &created : m_configurationTopics) {
        if (!needsInstancePerConnectedDirectoryNode(created.topic.get()))
            continue;
        const QString name = created.topic->nameOfConnectedDirectoryNode();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

// Abilities.

bool NFSConfigWindowController::canSwitchImmediatelyToOtherTopic() const
{
    if (configurationMode() == NFSConfigDocument::FileMode)
        return true;
    // Only unapplied edits in a topic that keeps document data hold the user back. With no visible
    // topic, or one without such data, switching is free.
    return !(m_visibleTopic && isKeepingDocumentData(m_visibleTopic)
             && m_visibleTopic->isEdited());
}

bool NFSConfigWindowController::canRefreshTopicContents() const
{
    if (configurationMode() == NFSConfigDocument::FileMode)
        return false;
    // Refreshing reads the store again, which would replace unapplied edits, so an edited topic
    // has to be applied or reverted first.
    return m_visibleTopic && isKeepingDocumentData(m_visibleTopic)
        && !m_visibleTopic->isEdited();
}

ConfigurationTopic *NFSConfigWindowController::automountTargetTopic() const
{
    return topicWithDocumentDataIdentifier(AutoMountEntriesIdentifier, LocalDefaultNodeName);
}

ConfigurationTopic *NFSConfigWindowController::shareTargetTopic() const
{
    return topicWithDocumentDataIdentifier(ExportsIdentifier, QString());
}

bool NFSConfigWindowController::canAddThrough(ConfigurationTopic *target, const QString &identifier) const
{
    // A visible topic of the kind adds to itself, whichever directory node it shows.
    if (isKeepingDocumentData(m_visibleTopic) && m_visibleTopic->identifierForDocumentData() == identifier) {
        QRVArrayController *controller = m_visibleTopic->tableController();
        return controller && controller->canAdd();
    }
    // A target that isn't the visible kind must first be brought forward, so the command also
    // depends on whether the visible topic may be left.
    QRVArrayController *controller = target ? target->tableController() : nullptr;
    return target && canSwitchImmediatelyToOtherTopic() && controller && controller->canAdd();
}

bool NFSConfigWindowController::canAddNewAutoMount() const
{
    return canAddThrough(automountTargetTopic(), AutoMountEntriesIdentifier);
}

bool NFSConfigWindowController::canAddNewShare() const
{
    return canAddThrough(shareTargetTopic(), ExportsIdentifier);
}

bool NFSConfigWindowController::canPerformManualMount() const
{
    // Mode and switching are tested before the topic is looked up, and the lookup before the call,
    // so a window without a mounts topic just answers false.
    return configurationMode() == NFSConfigDocument::LocalMode && canSwitchImmediatelyToOtherTopic()
        && mountsTopic() && mountsTopic()->canRunStaticMountDialog();
}

bool NFSConfigWindowController::canPerformFindPanelAction() const
{
    return m_visibleTopic && m_visibleTopic->canPerformFindPanelAction();
}

bool NFSConfigWindowController::canSwitchToTopic(const ConfigurationTopic *topic) const
{
    // Compared with the selection, not with m_visibleTopic, so the menu command for the
    // highlighted node is disabled.
    return topic && canSwitchImmediatelyToOtherTopic() && topic != selectedTopic();
}

bool NFSConfigWindowController::canExportTopicAsCSV() const
{
    return isKeepingDocumentData(selectedTopic());
}

// Commands.

void NFSConfigWindowController::performConfigurationAction(int tag)
{
    // Done before anything is saved or read, so that text still being typed counts as part of the
    // topic's edits.
    if (QWidget *focus = window()->focusWidget())
        focus->clearFocus(); // commits a pending edit of a text field
    NFSConfigDocument *owner = configDocument();
    // A second save or read must not start while one is running; the click is dropped, not queued.
    if (!owner || owner->isRunningConfigurationOperation())
        return;
    // In file mode the buttons read Close and Import..., and both act on the whole document, so no
    // topic has to be visible.
    if (owner->configurationMode() == NFSConfigDocument::FileMode) {
        if (tag == 0)
            window()->close();
        else
            owner->runImportOperation();
        return;
    }
    if (m_visibleTopic) {
        if (tag == 0) {
            // The operation object covers only the read. It is gone before
            // updateEditedStatusFromTopics() runs at the end.
            const NFSConfigDocument::ConfigurationOperation operation(owner);
            m_visibleTopic->readFromConfigurationStore();
        } else {
            owner->runSaveOperationForOnlineTopic(m_visibleTopic);
        }
    }
    owner->updateEditedStatusFromTopics();
}

void NFSConfigWindowController::refreshTopicContents()
{
    NFSConfigDocument *owner = configDocument();
    if (!canRefreshTopicContents() || !owner || owner->isRunningConfigurationOperation())
        return;
    {
        // The inner scope ends the operation before the edited status is worked out again.
        const NFSConfigDocument::ConfigurationOperation operation(owner);
        m_visibleTopic->readFromConfigurationStore();
    }
    owner->updateEditedStatusFromTopics();
}

bool NFSConfigWindowController::bringTopicForward(ConfigurationTopic *topic)
{
    // Selecting the node happens under a guard and so triggers no switch; the explicit call after
    // it does that. A topic that is already visible skips both and still counts as brought
    // forward.
    if (topic && topic != m_visibleTopic && canSwitchImmediatelyToOtherTopic()) {
        selectNodeForTopic(topic);
        switchToConfigurationTopic(topic);
    }
    return topic && topic == m_visibleTopic;
}

void NFSConfigWindowController::addThrough(ConfigurationTopic *target)
{
    // When the visible topic may not be left, or there is no target, nothing is added: a new row
    // must not appear in a table the user can't see.
    if (!bringTopicForward(target))
        return;
    if (QRVArrayController *controller = target->tableController())
        controller->add();
}

void NFSConfigWindowController::addNewAutoMount()
{
    addThrough(automountTargetTopic());
}

void NFSConfigWindowController::addNewShare()
{
    addThrough(shareTargetTopic());
}

ConfigurationTopic *NFSConfigWindowController::mountsTopic() const
{
    return firstTopicForClass(QStringLiteral("NFSMountsTopic"));
}

void NFSConfigWindowController::performManualMount()
{
    ConfigurationTopic *mounts = mountsTopic();
    if (!mounts)
        return;
    bringTopicForward(mounts);
    if (mounts->canRunStaticMountDialog())
        mounts->runStaticMountDialog();
}

void NFSConfigWindowController::performFindPanelAction(int tag)
{
    if (canPerformFindPanelAction())
        m_visibleTopic->performFindPanelAction(tag);
}

void NFSConfigWindowController::showTopic(int tag)
{
    // Unlike a click in the outline, this path refuses with a beep and doesn't offer to save.
    // Unapplied edits stay where they are.
    if (!canSwitchImmediatelyToOtherTopic()) {
        QApplication::beep();
        return;
    }
    ConfigurationTopic *topic = firstTopicForMenuTag(tag);
    if (topic && topic != selectedTopic()) {
        selectNodeForTopic(topic);
        switchToConfigurationTopic(topic);
    }
}

void NFSConfigWindowController::selectToolbarItem(int tag)
{
    // The numbers are the tag properties of the toolbar's actions and have to stay in step with
    // the layout; an unknown tag does nothing.
    switch (tag) {
    case 0:
        if (const auto &command = applicationCommand(ApplicationCommand::NewRemoteDocument))
            command();
        break;
    case 1: addNewAutoMount(); break;
    case 2: addNewShare(); break;
    case 3: performManualMount(); break;
    case 4:
        if (const auto &command = applicationCommand(ApplicationCommand::TestHost))
            command();
        break;
    default: break;
    }
}

void NFSConfigWindowController::exportTopicAsCSV()
{
    NFSConfigDocument *owner = configDocument();
    // The check looks at the selected topic, and the export below writes the selected topic too.
    if (!owner || !canExportTopicAsCSV())
        return;
    DocumentSavePanel::Request request;
    request.prompt = StringTable::localizedString("Export");
    request.types = {DocumentType{QStringLiteral("public.comma-separated-values-text"),
                                  StringTable::localizedString("CSV Text"), {QStringLiteral("csv")}, true}};
    request.selectedType = request.types.first().identifier;
    const std::optional<DocumentSavePanel::Result> chosen = DocumentSavePanel::sharedPanel().runSavePanel(request, window());
    // An empty result means that no destination was chosen, which is not an error, so no alert
    // follows.
    if (!chosen)
        return;
    Error error;
    if (!owner->exportSelectedTopicAsCSVUsingURL(chosen->path, &error))
        QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(QRVAlert::alertWithError(error), window(), {});
}

void NFSConfigWindowController::selectNodeForTopic(const ConfigurationTopic *topic)
{
    // An empty path means that the topic has no leaf or is null; the selection is then cleared, so
    // the outline doesn't go on marking another topic.
    const QList<int> path = indexPathOfConfigurationNodeForTopic(topic);
    const SelectionChangeGuard guard(this);
    if (path.isEmpty())
        m_ui->configNodeOutlineView->selectionModel()->clearSelection();
    else
        selectIndexPath(path);
}

void NFSConfigWindowController::selectTitledConfigNode()
{
    ConfigurationTopic *topic = selectedTopic();
    // Covers a selection that comes back to the visible topic, and a header chosen while no topic
    // is shown, since both sides are null then.
    if (topic == m_visibleTopic)
        return;
    if (canSwitchImmediatelyToOtherTopic()) {
        switchToConfigurationTopic(topic);
        return;
    }
    QRVAlert question;
    question.messageText = StringTable::localizedString("Do you want to save changes you made in the selected configuration area?");
    question.informativeText = StringTable::localizedString("Your changes will be lost if you don't save them.");
    question.buttons = {StringTable::localizedString("Save"), StringTable::localizedString("Discard changes"),
                        StringTable::localizedString("Cancel")};
    // Escape and the close box keep the edits: only an explicit choice saves or discards them.
    question.cancelButtonIndex = 2;
    // The sheet keeps the user from the window until he answers; until then the outline shows
    // the node he chose, and the window's own selection changes ask nothing.
    m_isAskingToSwitch = true;
    // The answer comes later, and by then the topic or the whole controller may be gone. A lost
    // topic turns into null, which switches to the empty view; a lost controller drops the answer.
    QPointer<ConfigurationTopic> wanted = topic;
    QPointer<NFSConfigWindowController> self = this;
    QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(question, window(), [self, wanted](int answer) {
        if (self)
            self->answerSwitchQuestion(answer, wanted);
    });
}

void NFSConfigWindowController::answerSwitchQuestion(int answer, ConfigurationTopic *wanted)
{
    // Cleared first on every path, since a flag left set would make the outline ignore the user
    // from then on.
    m_isAskingToSwitch = false;
    NFSConfigDocument *owner = configDocument();
    bool switchNow = false;
    // Without a visible topic there is nothing to save or discard. switchNow stays false, and the
    // selection is cleared below.
    if (m_visibleTopic) {
        switch (answer) {
        case SwitchQuestionDiscard:
            // The store can't be read while another operation runs, so the discard is given up and
            // the window stays on the edited topic.
            if (owner && owner->isRunningConfigurationOperation())
                break;
            if (owner) {
                const NFSConfigDocument::ConfigurationOperation operation(owner);
                // Discarding reads the stored values over the edits; merely leaving the topic
                // would keep it edited out of sight.
                m_visibleTopic->readFromConfigurationStore();
            }
            switchNow = true;
            break;
        case SwitchQuestionSave:
            // A save that fails keeps the window on the topic, so its unsaved edits remain in
            // view.
            switchNow = owner && owner->runSaveOperationForOnlineTopic(m_visibleTopic);
            break;
        default:
            break;
        }
    }
    if (!switchNow) {
        // The outline has been showing the wanted node since the click. Cancelling, or a failed
        // save, moves the mark back to the topic that is still visible.
        selectNodeForTopic(m_visibleTopic);
        return;
    }
    if (owner)
        owner->updateEditedStatusFromTopics();
    switchToConfigurationTopic(wanted);
}

void NFSConfigWindowController::switchToConfigurationTopic(ConfigurationTopic *topic)
{
    // The old view leaves first, so the layout never holds two topic views. A null topic, or one
    // without a view, shows the empty view instead.
    detachVisibleView();
    QWidget *outline = m_ui->configNodeOutlineView;
    if (topic && topic->controlView()) {
        m_ui->emptyView->hide();
        QWidget *view = topic->controlView();
        m_ui->configViewLayout->addWidget(view);
        view->show();
        m_visibleView = view;
        // Links the topic's views into the window's tab order: the outline leads to the topic's
        // first view, and its last view leads back to the outline. Each link is made only if the
        // topic names that view.
        if (topic->initialFirstResponder())
            QWidget::setTabOrder(outline, topic->initialFirstResponder());
        if (topic->lastViewInKeyLoop())
            QWidget::setTabOrder(topic->lastViewInKeyLoop(), outline);
    } else {
        m_ui->emptyView->show();
        QWidget::setTabOrder(outline, m_ui->applyButton);
    }
    // Assigned before topicDidOpen() and the validation, so that both see the new topic as the
    // visible one.
    m_visibleTopic = topic;
    if (topic)
        topic->topicDidOpen();
    validateUserInterfaceItems();
}

namespace {

// Keeps the user's input from one window: clicks, keys, wheel and the shortcuts of its commands.
class WindowInputBlocker : public QObject
{
public:
    explicit WindowInputBlocker(QWidget *window, QObject *parent) : QObject(parent), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Returning true swallows the event. The filter sits on the application and sees events of
        // all windows, so these kinds are tested for their window, while painting, timers and the
        // rest pass and the window keeps drawing itself.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            return belongsToWindow(watched);
        default:
            return false;
        }
    }

private:
    bool belongsToWindow(const QObject *object) const
    {
        // Climbs the parents. A button in the window reaches m_window and is blocked; a button in
        // an alert meets the alert first, which is a window itself, and passes even if its parent
        // is m_window. The match with m_window has to come first because m_window is a window too.
        for (; object; object = object->parent()) {
            if (object == m_window)
                return true;
            if (object->isWidgetType() && static_cast<const QWidget *>(object)->isWindow())
                return false; // another window, such as an alert shown during the operation
        }
        return false;
    }

    QPointer<QWidget> m_window;
};

} // namespace

void NFSConfigWindowController::setTakesInput(bool takesInput)
{
    if (takesInput) {
        // Deleting the blocker also removes it as event filter, and the QPointer turns null, which
        // is what takesInput() reads. With no blocker this does nothing.
        delete m_inputBlocker;
    } else if (!m_inputBlocker) {
        // The test above allows one blocker at a time, so repeated calls with false don't stack
        // up, and a single call with true gives the input back.
        m_inputBlocker = new WindowInputBlocker(window(), this);
        QCoreApplication::instance()->installEventFilter(m_inputBlocker);
    }
    setDeferringClose(!takesInput);
}

void NFSConfigWindowController::windowDidLoad()
{
    // Expands the rows present now, so the outline should be filled before this call.
    expandAllNodes();
    // Opens without a topic, on the empty view; the call also validates the commands for that
    // state.
    switchToConfigurationTopic(nullptr);
    if (NFSConfigDocument *owner = configDocument())
        owner->setEditedStatus(false);
}

void NFSConfigWindowController::updateUnboundWindowElements()
{
    NFSConfigDocument *owner = configDocument();
    if (!owner)
        return;
    // The texts have to agree with performConfigurationAction(), which branches on the same mode:
    // tag 0 closes or reverts, tag 1 imports or applies. In file mode both are available without
    // edits.
    if (owner->configurationMode() == NFSConfigDocument::FileMode) {
        m_ui->revertButton->setEnabled(true);
        m_ui->applyButton->setEnabled(true);
        m_ui->revertButton->setText(StringTable::localizedString("Close"));
        m_ui->applyButton->setText(StringTable::localizedString("Import..."));
        m_ui->configurationSourceMessage->setText(StringTable::localizedString("Loaded from file"));
    } else {
        // Outside file mode there is nothing to revert or apply until something has been edited.
        const bool edited = owner->isDocumentEdited();
        m_ui->revertButton->setEnabled(edited);
        m_ui->applyButton->setEnabled(edited);
        m_ui->revertButton->setText(StringTable::localizedString("Revert"));
        m_ui->applyButton->setText(StringTable::localizedString("Apply"));
        m_ui->configurationSourceMessage->setText(
            StringTable::localizedString("Computer: %1").arg(owner->hostSpecifier()));
    }
    // Abilities such as switching and refreshing depend on the edited state, so the commands are
    // checked again here.
    validateUserInterfaceItems();
}

void NFSConfigWindowController::validateUserInterfaceItems()
{
    m_ui->actionAddNewAutoMount->setEnabled(canAddNewAutoMount());
    m_ui->actionAddNewShare->setEnabled(canAddNewShare());
    m_ui->actionPerformManualMount->setEnabled(canPerformManualMount());
    m_ui->actionRefreshTopicContents->setEnabled(canRefreshTopicContents());
    for (QAction *action : {m_ui->actionPerformFindPanelAction, m_ui->actionFindNext, m_ui->actionFindPrevious,
                            m_ui->actionUseSelectionForFind})
        action->setEnabled(canPerformFindPanelAction());
    // An empty function means that the application offers no such command, and the action is
    // greyed out.
    m_ui->actionNewRemoteDocument->setEnabled(bool(applicationCommand(ApplicationCommand::NewRemoteDocument)));
    m_ui->actionTestHost->setEnabled(bool(applicationCommand(ApplicationCommand::TestHost)));
    Document *owner = document();
    m_ui->actionRevertDocumentToSaved->setEnabled(owner && owner->isDocumentEdited());
    m_ui->actionExportTopicAsCSV->setEnabled(canExportTopicAsCSV());
    for (QAction *action : window()->findChildren<QAction *>()) {
        const int tag = tagOf(action);
        // A tag beyond the class list, or a class without a topic in this window, gives a null
        // topic, which canSwitchToTopic() refuses, so that action is disabled.
        if (tag >= ShowTopicBaseTag)
            action->setEnabled(canSwitchToTopic(firstTopicForMenuTag(tag)));
    }
}
