/*
 * Keeps a table of the mounted file systems of type "nfs" and carries out the actions on its
 * selected row. loadLayout builds the table, the buttons and the dialogs; awakeFromLayout needs
 * those widgets, then prepares the manual-mount request and starts the timer and the observers.
 * Timer and observers lead to update(), which refills m_activeNFSFileSystems. The table
 * controller, the selection and the find panel work with row indexes into that list, so list and
 * controller must change together. Unmounting and removing a folder go through the privileged
 * helper, and failures come back as alerts on the document window.
 */
#include "documents/NFSMountsTopic.h"

#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "app/QRVPrivilegedOperationPerformer.h"
#include "app/ApplicationBundle.h"
#include "documents/ConfigurationTopicDelegate.h"
#include "documents/NFSAutoMountsTopic.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigWindowController.h"
#include "documents/PanelSheet.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVGenericFindPanel.h"
#include "documents/QRVValueTransformer.h"
#include "foundation/QRVWorkspaceMountMonitor.h"
#include "model/NFSMountInfo.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>

#include <unistd.h>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

QString percentText(double percentage)
{
    return QStringLiteral("%1 %").arg(percentage, 0, 'f', 1);
}

} // namespace

// Construction leaves the widget pointers null. They are filled by loadLayout, so methods that use
// the table or the buttons without a check must not run before it.
NFSMountsTopic::NFSMountsTopic() = default;

NFSMountsTopic::~NFSMountsTopic()
{
    // The observations end with the topic; the timer is its child and stops with it.
    NotificationCenter::workspaceCenter().removeObserver(m_mountObservation);
    // Each token goes back to the center that issued it: the mount and unmount observations to the
    // workspace center, the automount one to the default center. Their callbacks capture this, so
    // they must not outlive the topic.
    NotificationCenter::workspaceCenter().removeObserver(m_unmountObservation);
    NotificationCenter::defaultCenter().removeObserver(m_automountObservation);
    // The three dialogs are created without a parent, so the topic deletes them. The members are
    // QPointers: one whose dialog is already destroyed reads as null, and deleting null does
    // nothing.
    delete m_desktopIconSheet;
    delete m_mountInfoSheet;
    delete m_staticMountPanel;
}

QString NFSMountsTopic::localizedName() const
{
    return localized("Active Mounts");
}

// Builds the widgets without filling the list. The view owns the table and the buttons through its
// layouts, while the dialogs made at the end stay separate top-level widgets that awakeFromLayout
// relies on.
bool NFSMountsTopic::loadLayout()
{
    auto view = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(view.get());

    // A row's content object is just its index wrapped in a QVariant. An index outside the current
    // list yields null, which the columns turn into an empty cell rather than an access out of
    // bounds.
    const auto fileSystemAt = [this](const QVariant &object) -> const QRVActiveFileSystem * {
        const qsizetype index = object.toLongLong();
        return index >= 0 && index < m_activeNFSFileSystems.size() ? &m_activeNFSFileSystems.at(index) : nullptr;
    };
    // Makes a column from a title and a plain function pointer, so the value lambdas below cannot
    // capture anything. The access to the list comes from fileSystemAt, which is copied into each
    // column.
    const auto column = [fileSystemAt](const char *title, QVariant (*value)(const QRVActiveFileSystem &)) {
        return QRVArrayController::Column{localized(title), [fileSystemAt, value](const QVariant &object) {
                                              const QRVActiveFileSystem *fileSystem = fileSystemAt(object);
                                              return fileSystem ? value(*fileSystem) : QVariant();
                                          }};
    };
    m_mountsController = new QRVArrayController(
        [this] { return m_activeNFSFileSystems.size(); }, [](qsizetype index) { return QVariant(qlonglong(index)); },
        {column("Mount Point", [](const QRVActiveFileSystem &fs) { return QVariant(fs.mountPointPath()); }),
         column("Mounted From", [](const QRVActiveFileSystem &fs) { return QVariant(fs.mountSourcePath()); }),
         column("Free", [](const QRVActiveFileSystem &fs) { return QVariant(percentText(fs.percentageFree())); }),
         column("Owner", [](const QRVActiveFileSystem &fs) { return QVariant(qulonglong(fs.userIDOfMountOwner())); }),
         column("Automounted", [](const QRVActiveFileSystem &fs) {
             return QVariant(fs.isAutomounted() ? localized("yes") : localized("no"));
         }),
         column("Flags", [](const QRVActiveFileSystem &fs) { return QVariant(fs.mountFlagsDescription()); })},
        this);
    m_mountsTable = new QTableView;
    m_mountsTable->setModel(m_mountsController);
    // This must follow setModel, which installs a selection model of its own. Sharing the
    // controller's selection model is what lets selectedContentIndexes see the rows the user
    // clicks.
    m_mountsTable->setSelectionModel(m_mountsController->selectionModel());
    m_mountsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected, but the unmount, icon and info actions work on exactly one;
    // singleSelection turns down any other number.
    m_mountsTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_mountsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_mountsTable->verticalHeader()->hide();
    m_mountsTable->horizontalHeader()->setStretchLastSection(true);
    m_mountsTable->setColumnWidth(0, 180);
    m_mountsTable->setColumnWidth(1, 200);
    m_mountsTable->setColumnWidth(2, 60);
    m_mountsTable->setColumnWidth(3, 50);
    layout->addWidget(m_mountsTable, 1);

    auto *buttons = new QHBoxLayout;
    m_mountInfoButton = new QPushButton(localized("Mount Info..."));
    m_mountActionButton = new QPushButton(localized("Unmount"));
    buttons->addWidget(m_mountInfoButton);
    buttons->addStretch(1);
    buttons->addWidget(m_mountActionButton);
    layout->addLayout(buttons);

    connect(m_mountActionButton, &QPushButton::clicked, this, &NFSMountsTopic::performMountAction);
    connect(m_mountInfoButton, &QPushButton::clicked, this, &NFSMountsTopic::openMountInfoSheet);
    connect(m_mountsController->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NFSMountsTopic::updateActionButtons);
    // A QItemSelectionModel that is reset does not emit selectionChanged, so the buttons also
    // follow the model's own reset.
    connect(m_mountsController, &QAbstractItemModel::modelReset, this, &NFSMountsTopic::updateActionButtons);
    setInitialFirstResponder(m_mountsTable);
    // Ownership of the view passes to the base class here. The local pointer is empty afterwards,
    // so everything that needs it stands above.
    setControlView(std::move(view));

    makeDesktopIconSheet();
    makeMountInfoSheet();
    makeStaticMountPanel();
    return true;
}

void NFSMountsTopic::awakeFromLayout()
{
    // The dialog starts with "server:/share" on the default mount point and the single option
    // "resvport".
    m_staticMountRequest->resetAllOptions();
    m_staticMountRequest->setIsNetAutoMount(false);
    m_staticMountRequest->setUsesReservedPort(true);
    // A change to the request, whether typed, picked in a chooser or made by code, comes back
    // through this observation into the fields. showStaticMountRequest skips fields that already
    // hold the right text, so typing does not disturb itself.
    m_staticMountObservation = m_staticMountRequest->observe(ModificationMarkerKey, [this](const Change &) {
        showStaticMountRequest();
    });
    // The manager shares this very request object, so what its choosers and its options sheet
    // store is what the dialog shows and what is mounted later. It can be null, and its users
    // check for that.
    m_mountsGUIManager = NFSAutoMountsTopic::mountsGUIManager(m_staticMountRequest);
    if (m_mountsGUIManager)
        m_mountsGUIManager->redirectSheetsToWindow(m_staticMountPanel);
    showStaticMountRequest();
    // The dialog starts in root mode. The choice lives in the radio buttons alone, so
    // makeStaticMountPanel must have created them by now.
    setOwnedModeSelected(false);
    updateRecentStaticMountsMenu();

    m_updateTimer = new QTimer(this);
    m_updateTimer->setInterval(UpdateIntervalMs);
    connect(m_updateTimer, &QTimer::timeout, this, &NFSMountsTopic::performTimedUpdate);
    m_updateTimer->start();

    // The monitor must watch before the list is read, so that nothing mounted meanwhile is missed.
    QRVWorkspaceMountMonitor::sharedMonitor();
    // The notification's content is not used: whatever was mounted or unmounted, the whole list is
    // read again.
    const auto refresh = [this](const Notification &) { update(); };
    m_mountObservation = NotificationCenter::workspaceCenter().addObserver(
        QRVWorkspaceMountMonitor::DidMountNotification, nullptr, this, refresh);
    m_unmountObservation = NotificationCenter::workspaceCenter().addObserver(
        QRVWorkspaceMountMonitor::DidUnmountNotification, nullptr, this, refresh);
    m_automountObservation = NotificationCenter::defaultCenter().addObserver(AutoMountConfigurationDidChangeNotification,
                                                                             nullptr, this, refresh);
    // Fills the list for the first time; until this call the table is empty.
    update();
}

bool NFSMountsTopic::isListedFileSystem(const QRVActiveFileSystem &fileSystem)
{
    // Exactly "nfs": the automounter's triggers ("autofs") and other kernels' entries are not
    // mounts of a share. Shares mounted through FUSE are listed as "nfs" already.
    return fileSystem.fileSystemTypeName() == QLatin1String("nfs");
}

void NFSMountsTopic::update()
{
    // Fresh statistics, as the free space column shows them; the selection stays on the same
    // mount points where they are still there.
    QStringList selected;
    // The selection is remembered by path, and this has to happen before the list is cleared,
    // because the selected indexes refer to the old list.
    for (const qsizetype index : m_mountsController->selectedContentIndexes())
        selected.append(m_activeNFSFileSystems.at(index).mountPointPath());
    m_activeNFSFileSystems.clear();
    for (const QRVActiveFileSystem &fileSystem : QRVActiveFileSystem::mountedFileSystemsEnforcingUpdate(true)) {
        if (isListedFileSystem(fileSystem))
            m_activeNFSFileSystems.append(fileSystem);
    }
    // The controller asks for the row count and the values through callbacks into the list, so it
    // reloads only after the list is complete.
    m_mountsController->reload();
    // Positions may have shifted, so the row is looked up by mount point. With /a, /b and /c
    // listed and /b selected at index 1, losing /a puts /b at index 0, and that index is selected.
    for (qsizetype index = 0; index < m_activeNFSFileSystems.size(); ++index) {
        if (selected.contains(m_activeNFSFileSystems.at(index).mountPointPath())) {
            m_mountsController->setSelectedContentIndex(index);
            break;
        }
    }
    // Brings the buttons in line with the final selection, also when none of the remembered paths
    // is listed any more.
    updateActionButtons();
}

void NFSMountsTopic::performTimedUpdate()
{
    if (isSelectedTopicOfWindow())
        update();
}

// Answers false whenever a link in the chain is absent: a delegate that is not an
// NFSConfigDocument, a document without a window controller, or a topic without a view.
bool NFSMountsTopic::isSelectedTopicOfWindow() const
{
    const auto *document = dynamic_cast<const NFSConfigDocument *>(delegate());
    const NFSConfigWindowController *controller = document ? document->mainWindowController() : nullptr;
    if (!controller || !controlView())
        return false;
    // Both conditions count. A view that is not embedded in a window is its own top-level widget,
    // so the first comparison fails for it even if the controller names this topic as selected.
    return controller->window() == controlView()->window() && controller->selectedTopic() == this;
}

QWidget *NFSMountsTopic::documentWindow() const
{
    return windowForSheets();
}

// Returns a copy rather than a pointer into the list, so the caller's value stays valid when a
// refresh replaces the list. No selection and several selected rows both give nullopt.
std::optional<QRVActiveFileSystem> NFSMountsTopic::singleSelection() const
{
    const QList<qsizetype> selected = m_mountsController->selectedContentIndexes();
    if (selected.size() != 1)
        return std::nullopt;
    return m_activeNFSFileSystems.at(selected.first());
}

void NFSMountsTopic::updateActionButtons()
{
    const QList<qsizetype> selected = m_mountsController->selectedContentIndexes();
    // The size is tested first, so at() is reached only with one selected index. With several rows
    // selected the flag is false, and the button gets the title for file systems that are not
    // automounted.
    const bool automounted = selected.size() == 1 && m_activeNFSFileSystems.at(selected.first()).isAutomounted();
    // The action button's title follows the selection's automount flag, as its binding does.
    static const auto title
        = QRVValueTransformer::valueTransformerForName(QStringLiteral("QRVAutoMountFlagToActionTitleTransformer"));
    m_mountActionButton->setText(title->transformedValue(automounted).toString());
    // Enabled means that at least one row is selected. With several rows the buttons stay active,
    // and a click ends in a beep.
    m_mountActionButton->setEnabled(!selected.isEmpty());
    m_mountInfoButton->setEnabled(!selected.isEmpty());
}

// Branches on the automount flag: an automounted file system leads to the Desktop icon sheet, any
// other is unmounted at once. The unmount blocks until the helper has answered; the icon is made
// later, in the sheet's callback.
void NFSMountsTopic::performMountAction()
{
    const std::optional<QRVActiveFileSystem> fileSystem = singleSelection();
    if (!fileSystem) {
        QApplication::beep();
        return;
    }
    const QString mountPoint = fileSystem->mountPointPath();
    if (fileSystem->isAutomounted()) {
        // What the automounter mounted comes back on the next access; an icon leads there.
        m_desktopIconMountPoint = mountPoint;
        // Proposes the last path component as the icon's name, so /net/server/docs suggests
        // "docs". A path that ends in "/" has no such component and leaves the field empty.
        m_desktopIconField->setText(QFileInfo(mountPoint).fileName());
        // Set by hand because textChanged is not emitted when the new text equals the old one, as
        // when the same mount is chosen twice.
        m_desktopIconOKButton->setEnabled(!m_desktopIconField->text().isEmpty());
        PanelSheet::begin(m_desktopIconSheet, documentWindow(), this, [this](int code) {
            m_desktopIconSheet->hide();
            // The code is the tag given to closeDesktopIconSheet, 1 for OK and 0 for Cancel. The
            // mount point comes from the member stored when the sheet was opened, so a refresh or
            // a new selection meanwhile does not matter.
            if (code != 0)
                createDesktopIconNamed(m_desktopIconField->text(), m_desktopIconMountPoint);
        });
        return;
    }
    const Error error = executeStaticUnmountRequestAtMountPoint(mountPoint);
    // A null error and an error with code 0 both count as success; the callers of the helper in
    // this class use the same test.
    if (!error.isNull() && error.code() != 0) {
        QRVAlert alert;
        alert.messageText = localized("The operating system did not accept the unmount request.");
        alert.informativeText = localized("The detailed error message is: %@\n\nPlease resolve this problem and retry.")
                                    .replace(QStringLiteral("%@"), error.localizedDescription());
        alert.buttons = {localized("OK")};
        QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(alert, documentWindow(), {});
        return;
    }
    // Reached only after a successful unmount, when the folder shows its own content again instead
    // of the share's.
    askToRemoveMountPoint(mountPoint);
}

void NFSMountsTopic::askToRemoveMountPoint(const QString &path)
{
    // A folder that still holds something is left alone without asking.
    const QDir folder(SystemLayout::path(path));
    // Hidden and System are needed for a true answer: without them a folder holding just a dot
    // file or a broken symbolic link would pass as empty.
    if (folder.exists() && !folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return;
    QRVAlert question;
    question.messageText = localized("Do you like to remove the mount point?");
    question.informativeText = localized("The folder at '%@' is empty now. If you no longer need it, it could be removed.")
                                   .replace(QStringLiteral("%@"), path);
    // The order of the buttons matters, as the answer is compared by position: "Yes" is second and
    // matches SecondButtonReturn below. Swapping the titles would delete on "No".
    question.buttons = {localized("No"), localized("Yes")};
    question.cancelButtonIndex = 0;
    // The answer may arrive after this method has returned and the topic has been destroyed. The
    // QPointer then reads null and the callback does nothing; the path is captured by value for
    // the same reason.
    QPointer<NFSMountsTopic> self = this;
    QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(question, documentWindow(), [self, path](int answer) {
        if (!self || answer != QRVAlert::SecondButtonReturn)
            return;
        // Not recursive, stopping at the first error: only the emptied folder itself goes.
        const Error error = QRVPrivilegedOperationPerformer::sharedPerformer().performPrivilegedOperation(
            QRVPrivilegedToolOperationSetNFS::DeleteFileObjects, {QStringLiteral("0"), QStringLiteral("1"), path});
        if (error.isNull() || error.code() == 0)
            return;
        QRVAlert alert;
        alert.messageText = localized("An error occurred when trying to delete the mount point.");
        alert.informativeText = localized("The detailed error message is: %@\n\nPlease resolve this problem and retry.")
                                    .replace(QStringLiteral("%@"), error.localizedDescription());
        alert.buttons = {localized("OK")};
        QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(alert, self->documentWindow(), {});
    });
}

// Hands the helper the application's bundle path, the name of the utility and the mount point, in
// that order. The helper's error is returned unchanged for the caller to judge.
Error NFSMountsTopic::executeStaticUnmountRequestAtMountPoint(const QString &path)
{
    return QRVPrivilegedOperationPerformer::sharedPerformer().performPrivilegedOperation(
        QRVPrivilegedToolOperationSetNFS::ExecuteUtility,
        {ApplicationBundle::mainBundle().bundlePath(), QStringLiteral("umount"), path});
}

// Keeps the link directly inside the Desktop folder: "../x" fails because of its slash, while
// "..." is an ordinary name and passes. NUL is refused because symlink() takes C strings, which
// would end there and create a shorter name.
bool NFSMountsTopic::isAcceptableDesktopIconName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void NFSMountsTopic::createDesktopIconNamed(const QString &name, const QString &forMountPoint)
{
    QRVAlertPresenter &presenter = QRVAlertPresenter::sharedPresenter();
    const QString linkPath = QDir::homePath() + QStringLiteral("/Desktop/") + name;
    // Both tests on this object are needed: exists() follows a symbolic link and is false for a
    // broken one, whereas isSymLink() still finds the name taken.
    const QFileInfo existing(linkPath);
    if (!isAcceptableDesktopIconName(name) || existing.exists() || existing.isSymLink()) {
        QRVAlert alert;
        alert.messageText = localized("An object with that name already exists on your Desktop.");
        alert.informativeText = localized("Please select a name different from '%@' and retry.")
                                    .replace(QStringLiteral("%@"), name);
        alert.buttons = {localized("OK")};
        presenter.beginSheetModalForWindow(alert, documentWindow(), {});
        return;
    }
    // symlink() never replaces what appeared at the path meanwhile. The link leads to where the
    // mount point lies on this machine.
    if (::symlink(QFile::encodeName(SystemLayout::path(forMountPoint)).constData(), QFile::encodeName(linkPath).constData())
        != 0) {
        // errno is saved before anything else runs, because later calls may overwrite it.
        const int reason = errno;
        presenter.beginSheetModalForWindow(QRVAlert::alertWithError(Error::posix(reason, {{Error::FilePathKey, linkPath}})),
                                           documentWindow(), {});
        return;
    }
    if (!QFileInfo::exists(linkPath)) {
        QRVAlert alert;
        alert.messageText = localized("The Desktop icon could not be created.");
        alert.informativeText = localized("An unknown error occurred. Please verify that your personal Desktop folder "
                                          "exists and that you have write permission for it.");
        alert.buttons = {localized("OK")};
        presenter.beginSheetModalForWindow(alert, documentWindow(), {});
    }
}

// Ends the sheet with the tag as its result, which the callback in performMountAction receives as
// its code.
void NFSMountsTopic::closeDesktopIconSheet(int tag)
{
    m_desktopIconSheet->done(tag);
}

// Builds the sheet once; performMountAction fills the field anew each time it is shown.
void NFSMountsTopic::makeDesktopIconSheet()
{
    m_desktopIconSheet = new QDialog;
    m_desktopIconSheet->setWindowTitle(localized("Desktop Icon"));
    m_desktopIconSheet->setMinimumWidth(340);
    auto *layout = new QVBoxLayout(m_desktopIconSheet);
    layout->addWidget(new QLabel(localized("Name of the Desktop icon:")));
    m_desktopIconField = new QLineEdit;
    layout->addWidget(m_desktopIconField);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(localized("Cancel"));
    m_desktopIconOKButton = new QPushButton(localized("OK"));
    m_desktopIconOKButton->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_desktopIconOKButton);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { closeDesktopIconSheet(0); });
    connect(m_desktopIconOKButton, &QPushButton::clicked, this, [this] { closeDesktopIconSheet(1); });
    // The OK button follows the field: an empty name makes no icon.
    connect(m_desktopIconField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_desktopIconOKButton->setEnabled(!text.isEmpty()); });
}

void NFSMountsTopic::makeMountInfoSheet()
{
    m_mountInfoSheet = new QDialog;
    m_mountInfoSheet->setWindowTitle(localized("Mount Info"));
    m_mountInfoSheet->resize(620, 380);
    auto *layout = new QVBoxLayout(m_mountInfoSheet);
    m_mountInfoText = new QPlainTextEdit;
    m_mountInfoText->setReadOnly(true);
    // Without wrapping, a long line scrolls sideways instead of breaking the alignment of the
    // columns.
    m_mountInfoText->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The report lines up its columns in a fixed-pitch font.
    m_mountInfoText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_mountInfoText, 1);
    auto *buttons = new QHBoxLayout;
    auto *close = new QPushButton(localized("Close"));
    close->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &NFSMountsTopic::closeMountInfoSheet);
}

// The report is fetched anew at each opening, so the sheet does not follow later changes while it
// is up. If no report can be made for the path, the text is empty and the sheet still opens.
void NFSMountsTopic::openMountInfoSheet()
{
    const std::optional<QRVActiveFileSystem> fileSystem = singleSelection();
    if (!fileSystem) {
        QApplication::beep();
        return;
    }
    const std::optional<NFSMountInfo> info = NFSMountInfo::initForMountPath(fileSystem->mountPointPath());
    m_mountInfoText->setPlainText(info ? info->localizedDescription() : QString());
    // The empty callback is enough, since closing this sheet has no consequence.
    PanelSheet::begin(m_mountInfoSheet, documentWindow(), this, {});
}

void NFSMountsTopic::closeMountInfoSheet()
{
    m_mountInfoSheet->done(0);
}

void NFSMountsTopic::performFindPanelAction(int tag)
{
    // The find panel passes the controller's content objects, which are row indexes, so the
    // matcher checks the range before it takes an address in the list.
    QRVGenericFindPanel::sharedGenericFindPanel().performFindPanelActionOnTable(
        tag, *this, m_mountsController, [this](const QVariant &object, const QString &text) {
            const qsizetype index = object.toLongLong();
            return index >= 0 && index < m_activeNFSFileSystems.size()
                && isMountedFileSystemMatchingSearchString(&m_activeNFSFileSystems.at(index), text);
        });
}

// Looks for the text in the mount point and in the source, ignoring case, so "DOCS" finds
// server:/docs. The test for an empty string is needed because contains() is true for one, which
// would make each row a match.
bool NFSMountsTopic::isMountedFileSystemMatchingSearchString(const QRVActiveFileSystem *fileSystem,
                                                            const QString &searchString)
{
    return fileSystem && !searchString.isEmpty()
        && (fileSystem->mountPointPath().contains(searchString, Qt::CaseInsensitive)
            || fileSystem->mountSourcePath().contains(searchString, Qt::CaseInsensitive));
}
