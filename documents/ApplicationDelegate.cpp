/*
 * Runs the launch and carries out the commands that belong to no single window.
 * applicationWillFinishLaunching sets up names and support and may end the program;
 * applicationDidFinishLaunching then opens the documents on its first pass and repeats by timer
 * until the helper is ready, when the remaining launch work is done once. Two flags keep those
 * repeated passes from opening documents or finishing the launch twice. The application object
 * with the documents exists only from that first pass on, so the menu and remote document code
 * tests for it first.
 */
#include "documents/ApplicationDelegate.h"

#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "app/QRVDNSTester.h"
#include "app/QRVHelperCleanerWindowController.h"
#include "app/QRVSoftwareUpdateManager.h"
#include "documents/Application.h"
#include "documents/ApplicationMenu.h"
#include "documents/Document.h"
#include "documents/DocumentController.h"
#include "documents/DocumentWindowController.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSHostTester.h"
#include "documents/QRVOpenDirectoryConnectPanel.h"
#include "documents/QRVOpenDirectoryPresenter.h"
#include "documents/WindowRestoration.h"
#include "foundation/QRVDirectorySession.h"
#include "foundation/NSProcessInfoQRVAdditions.h"
#include "foundation/QRVIdentity.h"
#include "model/NFSServerFullDiskAccess.h"
#include "platform/Log.h"
#include "platform/StringTable.h"
#include "platform/SystemVersionFile.h"
#include "protocol/QRVPrivacyPolicyEntry.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

#include <mutex>

namespace {

// The English text itself is the lookup key, so placeholders such as %1 must be filled in after
// the lookup, never before.
QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

// The version code of the system root as its version file says now. The launch's gates read the
// file itself rather than the code kept for the process, so that they follow the root they run on.
qint64 versionCodeOfSystemRoot()
{
    return NSProcessInfoQRVAdditions::versionCodeOfProductVersion(SystemVersionFile::productVersion());
}

} // namespace

ApplicationDelegate::ApplicationDelegate()
{
    initialize();
}

ApplicationDelegate::~ApplicationDelegate()
{
    // A token of 0 means nothing was registered. The observer captures this delegate, so it has to
    // be removed before the delegate goes away.
    if (m_windowSavingObservation)
        NotificationCenter::defaultCenter().removeObserver(m_windowSavingObservation);
    // The documents go before the delegate they work through, without ending the program.
    if (m_application)
        QObject::disconnect(&m_application->documentController(), nullptr, this, nullptr);
    // Closing the last document would otherwise reach the documentsChanged handler and quit the
    // program, hence the disconnect above. reset() clears the pointer before it deletes the
    // object, so code called back while the documents close finds m_application null.
    m_application.reset();
}

void ApplicationDelegate::initialize()
{
    // The once flag lets several delegates be made in one process while the setting is applied a
    // single time.
    static std::once_flag once;
    std::call_once(once, [] { QRVIdentity::setShouldNSCodingUsePOSIXIDs(true); });
}

const QRVPrivilegedToolOperationSet *ApplicationDelegate::availablePrivilegedOperationSet() const
{
    return &QRVPrivilegedToolOperationSetNFS::privilegedOperationSet();
}

void ApplicationDelegate::applicationWillFinishLaunching()
{
    setInternationalApplicationName(ProductName, ProductCode, VersionCode, ProductName, ProductName);
    setupApplicationSupport();
    // If the set-up has already ended the program, the version alert below must not appear as
    // well.
    if (hasTerminated())
        return;
    // The refusal comes after the start-up, so that on such a system a missing helper is still
    // installed before the application quits.
    if (versionCodeOfSystemRoot() >= RefusedOSVersionCode) {
        QRVAlert alert;
        alert.style = QRVAlert::Style::Critical;
        alert.messageText = localized("You are using the wrong application version for this operating system.");
        alert.informativeText = localized("Please update to the current version of Tarnwick if you like to use the "
                                          "application with macOS 11 or later. For more information, please see the "
                                          "official web page.");
        alert.buttons = {localized("Open web page"), localized("Quit")};
        // The index counts from 0, so 1 stands for "Quit". Either answer terminates; the first
        // button merely opens the web page beforehand.
        alert.cancelButtonIndex = 1;
        if (runAlert(alert) == QRVAlert::FirstButtonReturn)
            contactWebSite();
        terminate();
    }
}

void ApplicationDelegate::applicationDidFinishLaunching()
{
    // Covers a timer pass that arrives after termination, and a further call after the launch was
    // completed, which would repeat the ready work.
    if (hasTerminated() || m_hasCompletedLaunch)
        return;
    // Documents open on the first pass whether or not the helper is ready. The flag is set before
    // the call, so that entering this method again from within it cannot open them twice.
    if (!m_hasOpenedLaunchDocuments) {
        m_hasOpenedLaunchDocuments = true;
        openLaunchDocuments();
    }
    if (isPrivilegedHelperReady()) {
        m_hasCompletedLaunch = true;
        privilegedHelperBecameReadyAtLaunch();
        return;
    }
    // Registering a failed check can itself end the program, so the state is tested again before
    // another pass is scheduled. If the helper is ready on the fourth pass, three failed checks
    // were registered and at least 750 ms went by.
    registerUnsuccessfulPrivilegedHelperCheck();
    if (hasTerminated())
        return;
    // Passing the delegate as the timer's context drops the pending pass if the delegate is
    // destroyed first.
    QTimer::singleShot(LaunchPollIntervalMs, this, [this] { applicationDidFinishLaunching(); });
}

void ApplicationDelegate::privilegedHelperBecameReadyAtLaunch()
{
    updateAutomaticUpdateCheckMenuItem();
    // Has to come before updatePrivacyPolicyForNFSServer(), which returns at once while this flag
    // is false. Any result other than 2 leaves the privacy database unread.
    setCanPrivilegedlyAccessAllFiles(privacyPolicyOfRootForFullDiskAccess() == 2);
    updatePrivacyPolicyForNFSServer();
    const qint64 code = versionCodeOfSystemRoot();
    // The range is half open: 10.15.0 is included, 10.16.0 is not. The zero timer shows the modal
    // alert from the event loop, after the launch call has returned.
    if (code >= NSProcessInfoQRVAdditions::versionCode(10, 15, 0) && code < NSProcessInfoQRVAdditions::versionCode(10, 16, 0))
        QTimer::singleShot(0, this, [this] { showCatalinaCompatibilityWarning(); });
}

void ApplicationDelegate::openLaunchDocuments()
{
    m_application = std::make_unique<Application>(this);
    m_application->services().newRemoteDocument = [this] { newRemoteDocument(); };
    DocumentController &documents = m_application->documentController();
    // The program ends with its last document, since nothing is left to work with then. A new
    // document makes its windows right after it joins: their menus are completed a turn later.
    QObject::connect(&documents, &DocumentController::documentsChanged, this, [this, &documents] {
        if (documents.documents().empty())
            QApplication::quit();
        else
            QMetaObject::invokeMethod(this, &ApplicationDelegate::installApplicationMenus, Qt::QueuedConnection);
    });
    if (m_restoresWindows) {
        // What was open at the last quit comes back first; at this quit, what is open then is
        // kept for the next launch.
        WindowRestoration::restoreWindows(WindowRestoration::takeSavedWindows(), documents);
        m_windowSavingObservation = NotificationCenter::defaultCenter().addObserver(
            WillTerminateNotification, this, this, [this](const Notification &) {
                if (m_application)
                    WindowRestoration::saveOpenWindows(m_application->documentController());
            });
    }
    // The first argument is the program itself; every one after it is taken as a path, opened in
    // the order given.
    const QStringList arguments = QApplication::arguments().mid(1);
    for (const QString &path : arguments) {
        // A file that cannot be opened is logged and the loop goes on, so one bad path does not
        // keep the others from opening.
        Error error;
        if (!documents.openDocumentWithContentsOfURL(path, true, &error))
            Log::defaultLog().error(QStringLiteral("%1: %2").arg(path, error.localizedDescription()));
    }
    // Reached with no document when nothing was restored and no named file could be opened. If the
    // only path on the command line fails, the user still gets one new document.
    if (documents.documents().empty())
        documents.newDocument();
    // Completes the windows that exist by now; the calls queued by documentsChanged find their
    // menus in place and pass over them.
    installApplicationMenus();
}

void ApplicationDelegate::installApplicationMenus()
{
    if (!m_application)
        return;
    for (Document *document : m_application->documentController().documents()) {
        for (DocumentWindowController *controller : document->windowControllers()) {
            QMainWindow *window = controller ? controller->window() : nullptr;
            // The menu is made as a child of the menu bar, which is how a later call recognizes a
            // finished window. This makes the method repeatable without adding a second menu.
            if (!window || window->menuBar()->findChild<ApplicationMenu *>())
                continue;
            auto *menu = new ApplicationMenu(this, window->menuBar());
            const QList<QAction *> menus = window->menuBar()->actions();
            // With a null action insertMenu() appends, so an empty menu bar is handled too.
            window->menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.first(), menu);
            setPrefAutoUpdateMenuItem(menu->automaticUpdateCheckItem());
        }
    }
}

bool ApplicationDelegate::hasNFSServerFullDiskAccess() const
{
    return NFSServerFullDiskAccess::hasNFSServerFullDiskAccess();
}

void ApplicationDelegate::setHasNFSServerFullDiskAccess(bool value)
{
    // Every share observes the change through the notification, with this delegate as its object.
    NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(value, this);
}

void ApplicationDelegate::updatePrivacyPolicyForNFSServer()
{
    // Without full disk access the helper cannot read the privacy database: the value stays.
    if (!m_canPrivilegedlyAccessAllFiles)
        return;
    const Error result = performPrivilegedOperation(ReadPrivacyDatabaseOperation, QVariantList());
    // A failed read says nothing about the server's access, so the last known value is kept.
    if (result.code() != 0)
        return;
    const QVariantList entries = result.userInfoValue(QStringLiteral("ResultArray")).toList();
    for (const QVariant &propertyList : entries) {
        const std::unique_ptr<QRVPrivacyPolicyEntry> entry = QRVPrivacyPolicyEntry::entryWithPropertyList(propertyList);
        // Entries that cannot be decoded, belong to another service or name another client are
        // skipped. The first match decides, whether it permits or denies; with no match the value
        // stays as it was.
        if (!entry || entry->service() != AllFilesService || entry->client() != NFSServerPath)
            continue;
        setHasNFSServerFullDiskAccess(entry->isAccessPermitted());
        return;
    }
}

void ApplicationDelegate::showCatalinaCompatibilityWarning()
{
    QRVAlert alert;
    alert.style = QRVAlert::Style::Critical;
    alert.messageText =
        localized("Warning: This operating system version does not run stable enough to use all NFS client features.");
    // Both placeholders are filled by a single arg() call, so a percent sign in the marketing name
    // could not be mistaken for the second one.
    alert.informativeText =
        localized("You are using %1 %2. When accessing files on NFS mounts with the Finder, this macOS version could "
                  "crash, which could cause data loss. The crash can also occur while shutting down the system. It is "
                  "strongly recommended to use an operating system version before or after macOS Catalina.\n\nNFS "
                  "server features can be used without major issues.")
            .arg(NSProcessInfoQRVAdditions::marketingName(versionCodeOfSystemRoot()), SystemVersionFile::productVersion());
    alert.buttons = {localized("OK")};
    runAlert(alert);
}

void ApplicationDelegate::setPrefAutoUpdateMenuItem(QAction *item)
{
    // The item may arrive before or after the helper becomes ready, so its check mark is set at
    // once instead of waiting for the launch to do it.
    m_prefAutoUpdateMenuItem = item;
    updateAutomaticUpdateCheckMenuItem();
}

QAction *ApplicationDelegate::prefAutoUpdateMenuItem() const
{
    return m_prefAutoUpdateMenuItem;
}

void ApplicationDelegate::updateAutomaticUpdateCheckMenuItem()
{
    // The pointer turns null by itself when the action is destroyed, for example together with its
    // window's menu.
    if (!m_prefAutoUpdateMenuItem)
        return;
    // Comes before setChecked(), since a check mark only shows on a checkable action.
    m_prefAutoUpdateMenuItem->setCheckable(true);
    m_prefAutoUpdateMenuItem->setChecked(userPrefersAutomaticUpdateCheck());
}

bool ApplicationDelegate::userPrefersAutomaticUpdateCheck() const
{
    return QRVSoftwareUpdateManager::userPrefersAutomaticUpdateCheck();
}

// A new window for a remote directory server: the connect panel asks for the server and an
// administrator, the proxy session is opened with them, and a failure offers to try again.

bool ApplicationDelegate::canCreateNewRemoteDocument() const
{
    return m_application != nullptr;
}

void ApplicationDelegate::newRemoteDocument()
{
    if (!m_application)
        return;
    const auto panel = QRVOpenDirectoryConnectPanel::remoteConnectPanel();
    panel->setKeyChainServiceName(keyChainServiceName());
    // Each round asks, tries to connect, and leaves on cancel, on success or when the user
    // declines to retry. The same panel object serves all rounds.
    for (;;) {
        if (panel->runModal() == QRVOpenDirectoryConnectPanel::CancelTag)
            return;
        Error error;
        const std::shared_ptr<QRVDirectorySession> session = QRVDirectorySession::sessionWithOptions(
            {{QRVDirectorySession::ODSessionProxyAddress, panel->hostName()},
             {QRVDirectorySession::ODSessionProxyUsername, panel->userName()},
             {QRVDirectorySession::ODSessionProxyPassword, panel->password()}},
            &error);
        // Called for failures as well as successes, so the panel learns the outcome before
        // anything else happens with the entered credentials.
        panel->confirmForKeyChainSuccessfulAuthentication(session != nullptr);
        if (session) {
            // The wait panel stays up while the document reads the server.
            QDialog *wait = remoteWaitPanel();
            // The size must be settled before the centre is computed. Over an active window 800
            // wide at x 100, the centres are 499 and 179, so the 360 wide panel starts at x 320.
            wait->adjustSize();
            if (const QWidget *active = QApplication::activeWindow())
                wait->move(active->geometry().center() - wait->rect().center());
            wait->show();
            // A range of 0 to 0 turns a Qt progress bar into a busy indicator.
            remoteWaitIndicator()->setRange(0, 0);
            // Gives the panel a chance to paint before the work below holds up the event loop.
            // User input is left out, so that no other command starts in between.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            DocumentController &documents = m_application->documentController();
            // Opened without display, because the remote mode and its session are set before the
            // window controllers are made and shown.
            auto *document = qobject_cast<NFSConfigDocument *>(documents.openUntitledDocumentAndDisplay(false, &error));
            if (document) {
                document->setConfigurationMode(NFSConfigDocument::RemoteMode, panel->hostName(), session);
                document->makeWindowControllers();
                document->showWindows();
            }
            remoteWaitIndicator()->setRange(0, 1);
            wait->hide();
            return;
        }
        QRVAlert alert;
        alert.messageText = StringTable::localizedString("Can't connect to remote Open Directory server");
        alert.informativeText = StringTable::localizedString("Open Directory failed to connect to the remote server: %1")
                                    .arg(QRVOpenDirectoryPresenter::localizedErrorForOpenDirectoryError(error).localizedDescription());
        alert.buttons = {StringTable::localizedString("Retry"), StringTable::localizedString("Cancel")};
        alert.cancelButtonIndex = 1;
        // Anything but "Retry", the first button, gives up; "Retry" goes back to the panel.
        if (QRVAlertPresenter::sharedPresenter().runModal(alert) != QRVAlert::FirstButtonReturn)
            return;
    }
}

QDialog *ApplicationDelegate::remoteWaitPanel()
{
    if (!m_remoteWaitPanel) {
        // The dialog has no parent, so the unique_ptr is its sole owner, while its children go
        // with it. The window hints give it a title but no close button, as the code that shows it
        // also hides it.
        m_remoteWaitPanel = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        m_remoteWaitPanel->setWindowTitle(applicationName());
        auto *layout = new QVBoxLayout(m_remoteWaitPanel.get());
        layout->addWidget(new QLabel(StringTable::localizedString("Reading the configuration of the remote server..."),
                                     m_remoteWaitPanel.get()));
        m_remoteWaitIndicator = new QProgressBar(m_remoteWaitPanel.get());
        m_remoteWaitIndicator->setRange(0, 1);
        m_remoteWaitIndicator->setTextVisible(false);
        layout->addWidget(m_remoteWaitIndicator);
        m_remoteWaitPanel->setFixedWidth(360);
    }
    return m_remoteWaitPanel.get();
}

QProgressBar *ApplicationDelegate::remoteWaitIndicator()
{
    // Called for its side effect: the bar is created along with the panel, so asking for the
    // indicator first works too.
    remoteWaitPanel();
    return m_remoteWaitIndicator;
}

bool ApplicationDelegate::canRunLocalDNSTest() const
{
    return true;
}

void ApplicationDelegate::runLocalDNSTest()
{
    // A fresh tester with its own window for every run.
    QRVDNSTester::runNewLocalDNSCheck();
}

bool ApplicationDelegate::canToggleAutomaticUpdateChecks() const
{
    return true;
}

void ApplicationDelegate::toggleAutomaticUpdateChecks()
{
    // The stored preference is flipped, and the menu item is then set from it instead of from its
    // own state. If automatic checks were on, they are now off and the item loses its mark.
    QRVSoftwareUpdateManager::setUserPrefersAutomaticUpdateCheck(!QRVSoftwareUpdateManager::userPrefersAutomaticUpdateCheck());
    updateAutomaticUpdateCheckMenuItem();
}

bool ApplicationDelegate::canTestHost() const
{
    return true;
}

void ApplicationDelegate::testHost()
{
    NFSHostTester::hostTester()->testHost();
}

bool ApplicationDelegate::canOrderFrontAboutPanel() const
{
    return true;
}

bool ApplicationDelegate::canCheckForSoftwareUpdate() const
{
    // Without an update manager the update check is not offered.
    return updateManager() != nullptr;
}

void ApplicationDelegate::uninstallSecurityAgent()
{
    runUninstallOfPrivilegedHelperAndTerminate();
}
