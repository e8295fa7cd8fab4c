// The product's delegate: its identity, the launch with its gates and its poll, what it learns
// once the helper is ready, and an Apply whose helper cannot be reached.

#include "app/ApplicationStartupTest.h"
#include "app/ScriptedAlertPresenter.h"
#include "app/ScriptedPasswordPrompter.h"

#include "app/ApplicationBundle.h"
#include "app/BundleStringTables.h"
#include "app/QRVAboutPanel.h"
#include "app/QRVSimpleCustomerSiteLogger.h"
#include "app/QRVSoftwareUpdateManager.h"
#include "documents/Application.h"
#include "documents/ApplicationDelegate.h"
#include "documents/ApplicationMenu.h"
#include "documents/Document.h"
#include "documents/DocumentController.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigWindowController.h"
#include "documents/NFSExportDefsTopic.h"
#include "foundation/QRVIdentity.h"
#include "model/NFSExport.h"
#include "model/NFSServerFullDiskAccess.h"
#include "platform/NotificationCenter.h"
#include "protocol/QRVPrivacyPolicyEntryVersion0.h"
#include "protocol/QRVPrivacyPolicyEntryVersion1.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"
#include "support/PrivateNetwork.h"
#include "support/SettingsFolderScope.h"
#include "support/SlapdServer.h"
#include "support/StandInProgram.h"
#include "support/TemporarySystemRoot.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDialog>
#include <QMainWindow>
#include <QProgressBar>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

// The product's delegate with the helper's answers scripted and the steps of its launch recorded.
class LaunchTestDelegate : public ApplicationDelegate
{
public:
    using ApplicationDelegate::performPrivilegedOperation;

    // The list is borrowed and must outlive the delegate. The tests pass the fixture's list, so
    // steps of the launch and alerts end up in one sequence.
    explicit LaunchTestDelegate(QStringList *events)
        : m_events(events)
    {
    }

    // Answers of the helper by operation code; absent codes are answered with success.
    std::map<quint64, Error> answers;
    // Codes in the order they were asked for. Calls passed on to the real helper client are not
    // recorded here.
    QList<quint64> sent;
    // When false, the environment check of the start-up runs for real.
    bool skipEnvironmentCheck = true;
    // When false, the helper is really asked.
    bool scriptHelper = true;

    // The launch asks its questions through this virtual method, so its own calls land here as
    // well as those of a test. The scripted branch looks at the code alone and ignores the
    // arguments.
    Error performPrivilegedOperation(quint64 code, const QVariantList &arguments) override
    {
        if (!scriptHelper)
            return ApplicationDelegate::performPrivilegedOperation(code, arguments);
        sent.append(code);
        const auto answer = answers.find(code);
        // A default-constructed Error means success. With a single answer set for 9994, that code
        // returns it and code 6 simply succeeds, without any rows.
        return answer == answers.end() ? Error() : answer->second;
    }

protected:
    void checkApplicationEnvironment() override
    {
        // Recorded before the real check runs, so "environment" stands ahead of any alert that the
        // check raises.
        m_events->append(QStringLiteral("environment"));
        if (!skipEnvironmentCheck)
            ApplicationDelegate::checkApplicationEnvironment();
    }
    Error runHelperInstaller() override
    {
        m_events->append(QStringLiteral("install"));
        // No installer runs. The refusal stands for an installation that was not permitted, and
        // "install" in the event list shows that the launch got this far.
        return Error(LaunchdErrorDomain, InstallationNotAuthorized);
    }
    void openLaunchDocuments() override
    {
        // Recorded even when openDocuments is false, so a test can count this step without any
        // window being created.
        m_events->append(QStringLiteral("documents"));
        if (openDocuments)
            ApplicationDelegate::openLaunchDocuments();
    }

public:
    bool openDocuments = false;

private:
    QStringList *m_events;
};

// Builds the helper's reply to code 9994 from a plain number. In the cases below 2 means that root
// has full disk access, 1 that it has not, and 0 that this could not be determined.
Error securityPolicy(int result)
{
    return QRVPrivilegedError::securityPolicyCheckResult(QRVPrivilegedError::SecurityPolicyCheckResult(result));
}

QVariantMap version1Entry(const QString &client, bool allowed)
{
    QRVPrivacyPolicyEntryVersion1 entry;
    entry.setService(ApplicationDelegate::AllFilesService);
    entry.setClient(client);
    entry.setClientType(1);
    // Permission is a number in this entry version: 2 when allowed and 0 when not, where version 0
    // holds a boolean.
    entry.setAuthValue(allowed ? 2 : 0);
    entry.setAuthReason(4);
    entry.setAuthVersion(1);
    return entry.propertyListRepresentation();
}

// Takes the service as a parameter, unlike its version 1 counterpart, because one case needs an
// entry for a service that the delegate has to pass over.
QVariantMap version0Entry(const QString &service, const QString &client, bool allowed)
{
    QRVPrivacyPolicyEntryVersion0 entry;
    entry.setService(service);
    entry.setClient(client);
    entry.setIsAllowed(allowed);
    return entry.propertyListRepresentation();
}

// The helper's results travel in an Error as well: code 0 with the rows in its user info. A real
// failure, such as the EACCES reply in the cases below, carries no rows.
Error privacyRows(const QVariantList &rows)
{
    return Error(QStringLiteral("com.quorvel.error.privileged-operation"), 0, {{QStringLiteral("ResultArray"), rows}});
}

// The access flag of the NFS server is shared by the whole process. It is cleared before and after
// each test, so that no test starts with what another one learned.
class ApplicationDelegateTest : public ApplicationStartupTest
{
protected:
    void SetUp() override
    {
        ApplicationStartupTest::SetUp();
        NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(false);
    }
    void TearDown() override
    {
        NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(false);
        ApplicationStartupTest::TearDown();
    }

    // Launches the delegate on the root, with an empty exports file, opening the documents of the
    // launch as the application does.
    static void launchWithDocuments(LaunchTestDelegate &delegate, const TemporarySystemRoot &root)
    {
        // A failed ASSERT leaves this helper but not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, which stops them before they use an
        // application that is missing.
        ASSERT_TRUE(root.writeFile(NFSExportDefsTopic::ExportsFilePath, ""));
        delegate.openDocuments = true;
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(delegate.application());
    }

    // How often the full-disk-access notification was posted while the block ran.
    static int postsDuring(const std::function<void()> &block)
    {
        int posts = 0;
        const NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
            ApplicationDelegate::NFSServerFullDiskAccessDidChangeNotification, nullptr, nullptr,
            [&](const Notification &) { ++posts; });
        block();
        // Events are processed while the observer is still registered, so a notification that was
        // queued during the block counts too.
        QCoreApplication::processEvents();
        // The observer refers to the local counter and must be gone before this function returns.
        NotificationCenter::defaultCenter().removeObserver(token);
        return posts;
    }
};

// The texts carry the "alert " prefix under which alerts are recorded in m_events, so they can be
// compared with its entries directly.
const QString CatalinaWarning =
    QStringLiteral("alert Warning: This operating system version does not run stable enough to use all NFS client features.");
const QString Refusal = QStringLiteral("alert You are using the wrong application version for this operating system.");

TEST_F(ApplicationDelegateTest, IdentityOfTheProduct)
{
    // Version 10.14.6 gets neither the warning nor the refusal, so the environment check is the
    // sole event expected below.
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    LaunchTestDelegate delegate(&m_events);
    // Archives carry POSIX identities from the moment the delegate exists.
    EXPECT_TRUE(QRVIdentity::shouldNSCodingUsePOSIXIDs());
    delegate.applicationWillFinishLaunching();
    EXPECT_EQ(delegate.applicationName(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(delegate.productCode(), ApplicationDelegate::ProductCode);
    EXPECT_EQ(delegate.versionCode(), 1170u);
    EXPECT_EQ(delegate.feedbackSubject(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(delegate.updateRepositoryName(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(delegate.keyChainServiceName(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(delegate.availablePrivilegedOperationSet()->serviceIdentifierForHelper(),
              QStringLiteral("com.quorvel.system.privilegedtool-qz4"));
    EXPECT_EQ(m_events, QStringList{QStringLiteral("environment")});
    EXPECT_FALSE(delegate.hasTerminated());
}

TEST_F(ApplicationDelegateTest, VersionGatesOfTheLaunch)
{
    // The rows sit on both sides of the two limits: 10.14.6 passes quietly, 10.15 and 10.15.7 are
    // warned, and from 10.16 on the launch is refused. No row is both warned and refused.
    const struct
    {
        const char *version;
        bool warned;
        bool refused;
    } cases[] = {
        {"10.14.6", false, false}, {"10.15", true, false},  {"10.15.7", true, false},
        {"10.16", false, true},    {"11.0", false, true},   {"12.6.1", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        // Events and alerts belong to the fixture and carry over from row to row, so they are
        // emptied before the counts of the next version.
        m_events.clear();
        m_alerts->shown.clear();
        // The root comes before the delegate, so the delegate finds this row's version from its
        // construction on and is destroyed before the root goes.
        TemporarySystemRoot root(QString::fromLatin1(c.version));
        LaunchTestDelegate delegate(&m_events);
        // Result 1 says that root lacks full disk access, which ends the questions after 9994. No
        // privacy rows have to be scripted for this test.
        delegate.answers[9994] = securityPolicy(1);
        delegate.applicationWillFinishLaunching();
        // A refused version ends in applicationWillFinishLaunching(), so the second half of the
        // launch is not called for it.
        if (c.refused) {
            // The start-up (with the helper's installation) runs first; the web page is offered.
            EXPECT_EQ(m_events, (QStringList{QStringLiteral("environment"), Refusal,
                                             QStringLiteral("open https://www.quorvel.com/tarnwick/"),
                                             QStringLiteral("exit 0")}));
            ASSERT_EQ(m_alerts->shown.size(), 1);
            EXPECT_EQ(m_alerts->shown.first().style, QRVAlert::Style::Critical);
            EXPECT_EQ(m_alerts->shown.first().buttons, (QStringList{QStringLiteral("Open web page"), QStringLiteral("Quit")}));
            EXPECT_TRUE(delegate.hasTerminated());
            continue;
        }
        EXPECT_FALSE(delegate.hasTerminated());
        // Set before the launch goes on, so its first check of the helper succeeds and no poll has
        // to be waited for.
        delegate.setPrivilegedHelperReady(true);
        delegate.applicationDidFinishLaunching();
        // The warning comes one turn of the event loop later, once.
        EXPECT_FALSE(m_events.contains(CatalinaWarning));
        // One round delivers the warning. The second gives a repetition the chance to show, so
        // that a count of 1 really means once.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(m_events.count(CatalinaWarning), c.warned ? 1 : 0) << m_events.join(u'\n').toStdString();
        if (c.warned) {
            // Both texts are cut to 40 characters after the version is filled in. The pattern
            // gives 43 characters for 10.15 and 45 for 10.15.7, so the cut falls behind the
            // version and the version is compared in full.
            EXPECT_EQ(m_alerts->shown.last().informativeText.left(40), QStringLiteral("You are using macOS %1. When accessing f")
                                                                             .arg(QString::fromLatin1(c.version)).left(40));
            EXPECT_EQ(m_alerts->shown.last().style, QRVAlert::Style::Critical);
        }
        EXPECT_FALSE(m_events.contains(QStringLiteral("exit 0")));
    }
}

TEST_F(ApplicationDelegateTest, RefusalWithQuitOpensNothing)
{
    TemporarySystemRoot root(QStringLiteral("11.2.3"));
    LaunchTestDelegate delegate(&m_events);
    // The second button is Quit. Without a scripted answer the presenter would press the first
    // one, which opens the web page.
    m_alerts->answers = {QRVAlert::SecondButtonReturn};
    delegate.applicationWillFinishLaunching();
    EXPECT_EQ(m_events, (QStringList{QStringLiteral("environment"), Refusal, QStringLiteral("exit 0")}));
}

TEST_F(ApplicationDelegateTest, RootWithoutDaemonsFolderEndsTheLaunchBeforeAnyInstallation)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.writeFile(QStringLiteral("/proc/cmdline"), "ro quiet\n"));
    LaunchTestDelegate delegate(&m_events);
    // The real check is wanted here, because it is the step that finds the folder missing.
    delegate.skipEnvironmentCheck = false;
    delegate.applicationWillFinishLaunching();
    // There is no "install" entry between the check and the exit: the missing folder ends the
    // launch before runHelperInstaller() is called.
    EXPECT_EQ(m_events, (QStringList{QStringLiteral("environment"),
                                     QStringLiteral("alert The system folder to define background services that should "
                                                    "run for all users is missing."),
                                     QStringLiteral("exit 0")}));
    EXPECT_TRUE(delegate.hasTerminated());
}

TEST_F(ApplicationDelegateTest, PollEveryQuarterSecondUntilReadyThenTheReadyWorkOnce)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    LaunchTestDelegate delegate(&m_events);
    delegate.answers[9994] = securityPolicy(2);
    delegate.answers[6] = privacyRows({version1Entry(ApplicationDelegate::NFSServerPath, true)});
    // Started before the first check, so the time covers both intervals up to the third. At 250 ms
    // each the lower bound is 490 ms. The 10 ms taken off allow for Qt's coarse timers, which may
    // fire slightly early.
    QElapsedTimer elapsed;
    elapsed.start();
    delegate.applicationDidFinishLaunching();
    // The first check happens inside applicationDidFinishLaunching() itself, before the event loop
    // has run, so the count is already 1.
    EXPECT_EQ(delegate.unsuccessfulPrivilegedHelperChecks(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.unsuccessfulPrivilegedHelperChecks() >= 3; }, 5000));
    // Two more polls came no sooner than 0.25 s each.
    EXPECT_GE(elapsed.elapsed(), 2 * ApplicationDelegate::LaunchPollIntervalMs - 10);
    // Three checks have failed and nothing was sent: the questions wait until the helper is ready.
    EXPECT_TRUE(delegate.sent.isEmpty());

    // Set between two polls and not announced, so the launch has to notice it at its next check.
    delegate.setPrivilegedHelperReady(true);
    int posts = 0;
    const NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
        ApplicationDelegate::NFSServerFullDiskAccessDidChangeNotification, nullptr, nullptr,
        [&](const Notification &notification) {
            EXPECT_EQ(notification.object, &delegate);
            ++posts;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.hasCompletedLaunch(); }, 5000));
    // How many checks failed before the helper was ready depends on timing, so the number is taken
    // here and later compared with itself.
    const unsigned checks = delegate.unsuccessfulPrivilegedHelperChecks();
    // The order matters: 9994 asks about root's own access, and its answer 2 is what lets the
    // privacy rows be asked for with code 6.
    EXPECT_EQ(delegate.sent, (QList<quint64>{9994, 6}));
    EXPECT_TRUE(delegate.canPrivilegedlyAccessAllFiles());
    EXPECT_TRUE(delegate.hasNFSServerFullDiskAccess());
    EXPECT_EQ(posts, 1);
    // The poll has stopped: a later call finds the launch done and asks nothing.
    QTest::qWait(3 * ApplicationDelegate::LaunchPollIntervalMs);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(delegate.unsuccessfulPrivilegedHelperChecks(), checks);
    EXPECT_EQ(delegate.sent, (QList<quint64>{9994, 6}));
    EXPECT_EQ(m_events.count(QStringLiteral("documents")), 1);
    // The observer refers to the local counter and delegate, so it is removed before they go.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ApplicationDelegateTest, PrivacyEntryOfTheNFSServer)
{
    const QString other = QStringLiteral("com.quorvel.sample.terminal");
    // The first row shows how to read the table. The flag starts as false and policy 2 lets code 6
    // be sent. The terminal's entry is passed over, the server's first entry says allowed, and its
    // later contrary entry does not count. The flag becomes true with one notification.
    const struct
    {
        const char *name;
        bool before;
        // With 2 the rows are asked for. With 1 or 0 the launch stops after 9994, and the flag
        // stays false although the scripted rows would allow access.
        int rootPolicy;
        std::optional<Error> reply;
        QList<quint64> sent;
        bool after;
        // One notification is expected where the flag changes, in either direction, and none where
        // it stays. An empty list says nothing about the server, so an earlier true is kept
        // without a notification.
        int posts;
    } cases[] = {
        {"another client's entry before the server's", false, 2,
         privacyRows({version1Entry(other, false), version1Entry(ApplicationDelegate::NFSServerPath, true),
                      version1Entry(ApplicationDelegate::NFSServerPath, false)}),
         {9994, 6}, true, 1},
        {"other services and unknown classes are passed over", false, 2,
         privacyRows({version0Entry(QStringLiteral("kTCCServiceCamera"), ApplicationDelegate::NFSServerPath, false),
                      QVariantMap{{QStringLiteral("Class"), QStringLiteral("Unknown")}},
                      version0Entry(ApplicationDelegate::AllFilesService, ApplicationDelegate::NFSServerPath, true)}),
         {9994, 6}, true, 1},
        {"no entry of the server", false, 2, privacyRows({version1Entry(other, true)}), {9994, 6}, false, 0},
        {"an empty list", true, 2, privacyRows({}), {9994, 6}, true, 0},
        {"an error reply", false, 2, Error::posix(EACCES), {9994, 6}, false, 0},
        {"unchanged YES", true, 2, privacyRows({version1Entry(ApplicationDelegate::NFSServerPath, true)}), {9994, 6}, true, 0},
        {"a change to NO", true, 2, privacyRows({version1Entry(ApplicationDelegate::NFSServerPath, false)}), {9994, 6}, false, 1},
        {"root without full disk access", false, 1, privacyRows({version1Entry(ApplicationDelegate::NFSServerPath, true)}),
         {9994}, false, 0},
        {"root's access undetermined", false, 0, privacyRows({version1Entry(ApplicationDelegate::NFSServerPath, true)}),
         {9994}, false, 0},
    };
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the counting starts, so the number holds the notifications of the launch
        // alone.
        NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(c.before);
        // A delegate does its ready work once, so each row needs a fresh one, while the root can
        // serve them all.
        LaunchTestDelegate delegate(&m_events);
        delegate.answers[9994] = securityPolicy(c.rootPolicy);
        if (c.reply)
            delegate.answers[6] = *c.reply;
        // With the helper ready, the single call inside the counted block does all of the work,
        // without a poll.
        delegate.setPrivilegedHelperReady(true);
        const int posts = postsDuring([&] { delegate.applicationDidFinishLaunching(); });
        EXPECT_EQ(delegate.sent, c.sent);
        EXPECT_EQ(delegate.hasNFSServerFullDiskAccess(), c.after);
        EXPECT_EQ(posts, c.posts);
        EXPECT_EQ(delegate.canPrivilegedlyAccessAllFiles(), c.rootPolicy == 2);
    }
}

// The helper cannot be reached: Apply tells the user so in the words of the privileged client.
TEST_F(ApplicationDelegateTest, ApplyWithoutAHelperShowsTheCommunicationError)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    // Mode 01777 is the usual one of /tmp: writable for everybody, with the sticky bit.
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/tmp"), 01777));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/sbin")));
    ASSERT_TRUE(QFile::copy(StandInProgram::path(QStringLiteral("nfsd")), root.path(NFSExportDefsTopic::DaemonPath)));
    ASSERT_TRUE(root.writeFile(NFSExportDefsTopic::ExportsFilePath, "# managed by hand\n"));
    LaunchTestDelegate delegate(&m_events);
    // The real client runs in this test, so the error shown to the user comes from its own attempt
    // to reach a helper.
    delegate.scriptHelper = false;
    // This test does not go through the launch, which otherwise gives the delegate its name and
    // version code, so both are set by hand.
    delegate.setInternationalApplicationName(QStringLiteral("Tarnwick"), 1, 1170, QString(), QString());
    // An administrator who confirmed the password a moment ago.
    QRVApplicationDelegate::setAuthorizationGraceDate(QRVApplicationDelegate::now());

    // The application object hands the delegate to the topics' privileged operations.
    Application application(&delegate);
    DocumentController &documents = application.documentController();
    auto *document = qobject_cast<NFSConfigDocument *>(documents.openUntitledDocumentAndDisplay(false, nullptr));
    ASSERT_TRUE(document);
    NFSConfigWindowController *window = document->mainWindowController();
    auto *topic = qobject_cast<NFSExportDefsTopic *>(window->firstTopicForClass(QStringLiteral("NFSExportDefsTopic")));
    ASSERT_TRUE(topic);
    window->selectIndexPath(window->indexPathOfConfigurationNodeForTopic(topic));
    auto share = std::make_shared<NFSExport>();
    share->setExportPath(QStringLiteral("/srv/a"));
    topic->mutableExportDefinitions().append(share);
    topic->setIsEdited(true);
    // Emptied so that the last alert below is one that the action raised.
    m_alerts->shown.clear();
    window->performConfigurationAction(1);

    ASSERT_FALSE(m_alerts->shown.isEmpty());
    // This refers to an element of the recorded list and stays valid as long as no further alert
    // is appended.
    const QRVAlert &alert = m_alerts->shown.last();
    EXPECT_EQ(alert.messageText, QStringLiteral("The data could not be saved. The operating system did not allow this operation."));
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("The component to perform privileged operations is no longer responding.")))
        << alert.informativeText.toStdString();
    // The failed apply must leave the exports file as it was, without the new share and with its
    // old line intact.
    EXPECT_EQ(root.readFile(NFSExportDefsTopic::ExportsFilePath), QByteArray("# managed by hand\n"));
    documents.closeAllDocuments();
    // The grace date holds for the whole process and would spare later tests the password they
    // expect to be asked for.
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
}

// Every window's menu bar begins with the application's menu, whose commands the delegate serves.
TEST_F(ApplicationDelegateTest, EveryWindowHasTheApplicationMenu)
{
    // The update preference lives in settings of the test's own.
    const SettingsFolderScope settings;
    // Without a stored value the automatic check counts as switched off, which the unchecked item
    // below relies on.
    QSettings().remove(QRVSoftwareUpdateManager::AutomaticCheckDefaultsKey);
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    LaunchTestDelegate delegate(&m_events);
    ASSERT_NO_FATAL_FAILURE(launchWithDocuments(delegate, root));
    DocumentController &documents = delegate.application()->documentController();
    ASSERT_EQ(documents.documents().size(), 1u);
    // A second window shows that the menu is made for each window and not for the first one alone.
    documents.newDocument();
    QCoreApplication::processEvents();
    ASSERT_EQ(documents.documents().size(), 2u);
    for (Document *document : documents.documents()) {
        auto *window = qobject_cast<NFSConfigDocument *>(document)->mainWindowController()->window();
        const QList<QAction *> menus = window->menuBar()->actions();
        ASSERT_FALSE(menus.isEmpty());
        auto *menu = qobject_cast<ApplicationMenu *>(menus.first()->menu());
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->title(), QStringLiteral("Tarnwick"));
        // Counts the children of the menu bar, so a menu that was added twice to the same window
        // would be noticed.
        EXPECT_EQ(window->menuBar()->findChildren<ApplicationMenu *>().size(), 1);
        // Brings the state of the items up to date before it is read below.
        menu->validateMenuItems();
        QStringList enabled;
        QStringList disabled;
        for (QAction *action : menu->actions()) {
            // Separators are actions too and would add their texts to the lists. The conditional
            // below yields a reference, so the text is appended to the chosen list itself and not
            // to a copy.
            if (!action->isSeparator())
                (action->isEnabled() ? enabled : disabled).append(action->text());
        }
        EXPECT_EQ(enabled, (QStringList{QStringLiteral("About Tarnwick"), QStringLiteral("Check for Updates..."),
                                        QStringLiteral("Check for Updates Automatically"), QStringLiteral("Test Local DNS..."),
                                        QStringLiteral("Clean Old Components..."), QStringLiteral("Uninstall Privileged Component..."),
                                        QStringLiteral("Contact the Author..."), QStringLiteral("Web Site"),
                                        QStringLiteral("Quit Tarnwick")}));
        EXPECT_TRUE(disabled.isEmpty()) << disabled.join(", ").toStdString();
        EXPECT_FALSE(menu->automaticUpdateCheckItem()->isChecked());
    }
    // The commands reach the delegate: the web site opens, the uninstall asks first.
    auto *window = qobject_cast<NFSConfigDocument *>(documents.documents().front())->mainWindowController()->window();
    auto *menu = window->menuBar()->findChild<ApplicationMenu *>();
    m_events.clear();
    menu->actionNamed(QStringLiteral("actionContactWebSite"))->trigger();
    // The second button answers the question about the removal. The event list then shows the
    // alert as its last entry, with nothing done after it.
    m_alerts->answers = {QRVAlert::SecondButtonReturn};
    menu->actionNamed(QStringLiteral("actionUninstallSecurityAgent"))->trigger();
    EXPECT_EQ(m_events, (QStringList{QStringLiteral("open https://www.quorvel.com/tarnwick/"),
                                     QStringLiteral("alert You are about to remove the auxiliary program which performs "
                                                    "privileged operations.")}));
    // The update preference switches on and off, and the item follows it.
    menu->actionNamed(QStringLiteral("actionToggleAutomaticUpdateChecks"))->trigger();
    EXPECT_TRUE(QRVSoftwareUpdateManager::userPrefersAutomaticUpdateCheck());
    EXPECT_TRUE(menu->automaticUpdateCheckItem()->isChecked());
    menu->actionNamed(QStringLiteral("actionToggleAutomaticUpdateChecks"))->trigger();
    EXPECT_FALSE(QRVSoftwareUpdateManager::userPrefersAutomaticUpdateCheck());
    EXPECT_FALSE(menu->automaticUpdateCheckItem()->isChecked());
    // The about panel and a DNS test window of its own.
    menu->actionNamed(QStringLiteral("actionOrderFrontStandardAboutPanel"))->trigger();
    EXPECT_TRUE(QRVAboutPanel::standardAboutPanel()->aboutPanel()->isVisible());
    QRVAboutPanel::standardAboutPanel()->closeAboutPanel();
    // Looks for the test windows by object name. Hidden ones are left out, because a closed widget
    // can remain among the top-level widgets.
    const auto dnsWindows = [] {
        QList<QWidget *> found;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->objectName() == QLatin1String("QRVDNSTester"))
                found.append(widget);
        }
        return found;
    };
    menu->actionNamed(QStringLiteral("actionRunLocalDNSTest"))->trigger();
    // The same command a second time must open another window and not bring the first one forward,
    // which makes two.
    menu->actionNamed(QStringLiteral("actionRunLocalDNSTest"))->trigger();
    const QList<QWidget *> testers = dnsWindows();
    EXPECT_EQ(testers.size(), 2);
    for (QWidget *tester : testers)
        tester->close();
    window->resize(1000, 620);
    window->show();
    // popup() returns at once, where exec() would wait for a choice. The events processed next let
    // the menu appear before it is grabbed.
    menu->popup(window->mapToGlobal(QPoint(0, window->menuBar()->height())));
    QCoreApplication::processEvents();
    const QString picture = QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("ApplicationMenu.png"));
    EXPECT_TRUE(menu->grab().save(picture));
    menu->hide();
    // Closing the last window would otherwise make the delegate end the program.
    QObject::disconnect(&documents, nullptr, &delegate, nullptr);
    documents.closeAllDocuments();
}

} // namespace

namespace {

// Answers the connect panel once it runs: fills the fields and presses Connect, or Cancel.
void answerConnectPanel(const QString &host, bool connect, const QString &user = QString(),
                        const QString &password = QStringLiteral("secret"))
{
    // Call this before the panel is opened: opening it blocks the caller, and the timer then fires
    // inside the panel's own event loop, when the panel is the active modal widget. The values are
    // captured by copy, because the caller's temporaries may be gone by then.
    QTimer::singleShot(0, [host, connect, user, password] {
        QWidget *panel = QApplication::activeModalWidget();
        ASSERT_TRUE(panel);
        ASSERT_EQ(panel->objectName(), QStringLiteral("QRVOpenDirectoryConnectPanel"));
        panel->findChild<QLineEdit *>(QStringLiteral("hostField"))->setText(host);
        // An empty user name leaves the field as the panel filled it, while host and password are
        // always overwritten.
        if (!user.isEmpty())
            panel->findChild<QLineEdit *>(QStringLiteral("userNameField"))->setText(user);
        panel->findChild<QLineEdit *>(QStringLiteral("passwordField"))->setText(password);
        panel->findChild<QPushButton *>(connect ? QStringLiteral("connectButton") : QStringLiteral("cancelButton"))->click();
    });
}

// The panel shown while a remote document reads its server.
TEST_F(ApplicationDelegateTest, RemoteWaitPanelShowsABusyIndicator)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    LaunchTestDelegate delegate(&m_events);
    delegate.setInternationalApplicationName(QStringLiteral("Tarnwick"), 1, 1170, QString(), QString());
    QDialog *wait = delegate.remoteWaitPanel();
    // The second call must return the same dialogue. The panel is kept, so a caller can show it at
    // one place and hide it at another.
    EXPECT_EQ(wait, delegate.remoteWaitPanel());
    EXPECT_EQ(wait->windowTitle(), QStringLiteral("Tarnwick"));
    // A range from 0 to 0 turns a QProgressBar into a busy indicator, which moves without showing
    // a percentage.
    delegate.remoteWaitIndicator()->setRange(0, 0);
    wait->show();
    QCoreApplication::processEvents();
    const QString picture = QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("RemoteWaitPanel.png"));
    EXPECT_TRUE(wait->grab().save(picture));
    wait->hide();
}

} // namespace

TEST_F(ApplicationDelegateTest, TheWindowsOpenAtTheQuitComeBackAtTheNextLaunch)
{
    // Declared outside the inner block, so the later launches read the settings that the first one
    // wrote at its end.
    const SettingsFolderScope settings;
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    {
        // The first delegate lives in a block of its own and is gone before the next one is
        // created, as with two runs of the program.
        LaunchTestDelegate first(&m_events);
        first.setRestoresWindows(true);
        ASSERT_NO_FATAL_FAILURE(launchWithDocuments(first, root));
        DocumentController &documents = first.application()->documentController();
        documents.newDocument();
        ASSERT_EQ(documents.documents().size(), 2u);
        auto *second = qobject_cast<NFSConfigDocument *>(documents.documents().back());
        const QList<int> shares = second->mainWindowController()->indexPathOfConfigurationNodeForTopic(
            second->mainWindowController()->firstTopicForClass(QStringLiteral("NFSExportDefsTopic")));
        // Selects a topic in the second window, so the next launch can be checked for the
        // selection as well as for the number of windows.
        second->mainWindowController()->selectIndexPath(shares);
        // The windows are still open at this point. That matters, because the state to bring back
        // is the one found at the quit.
        first.terminate();
    }
    LaunchTestDelegate next(&m_events);
    next.setRestoresWindows(true);
    ASSERT_NO_FATAL_FAILURE(launchWithDocuments(next, root));
    DocumentController &documents = next.application()->documentController();
    ASSERT_EQ(documents.documents().size(), 2u) << "both windows, and no extra untitled one";
    auto *second = qobject_cast<NFSConfigDocument *>(documents.documents().back());
    // The topics are new objects in this launch, so the visible one is compared with the topic of
    // the same window and not with one kept from before.
    EXPECT_EQ(second->mainWindowController()->visibleTopic(),
              second->mainWindowController()->firstTopicForClass(QStringLiteral("NFSExportDefsTopic")));

    // A delegate that does not restore opens the one window of the local computer.
    next.terminate();
    // Two windows were open when the delegate before it quit. This one leaves restoring at its
    // default, so a single window shows that the remembered ones are not brought back.
    LaunchTestDelegate plain(&m_events);
    ASSERT_NO_FATAL_FAILURE(launchWithDocuments(plain, root));
    EXPECT_EQ(plain.application()->documentController().documents().size(), 1u);
}

TEST_F(ApplicationDelegateTest, NewRemoteWindowAsksForTheServerAndOffersARetry)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    LaunchTestDelegate delegate(&m_events);
    ASSERT_NO_FATAL_FAILURE(launchWithDocuments(delegate, root));
    EXPECT_TRUE(delegate.canCreateNewRemoteDocument());
    ASSERT_TRUE(delegate.application()->services().newRemoteDocument);
    DocumentController &documents = delegate.application()->documentController();
    // The launch has already opened a document, so the counts below are compared with this number
    // and not with zero.
    const size_t before = documents.documents().size();

    // Cancel opens nothing and says nothing.
    m_events.clear();
    // Scheduled before the command, which does not return until the panel has been closed.
    answerConnectPanel(QStringLiteral("ldap.example"), false);
    delegate.application()->services().newRemoteDocument();
    EXPECT_EQ(documents.documents().size(), before);
    EXPECT_TRUE(m_events.isEmpty());

    // A server that cannot be reached: the alert with Retry, which runs the panel again, and Cancel.
    m_alerts->answers = {QRVAlert::FirstButtonReturn, QRVAlert::SecondButtonReturn};
    // Setting onShow replaces any callback that was there, so this one records the alert itself.
    // The first alert makes the list one entry long and schedules the answer for the panel that
    // Retry opens. The second makes it two and schedules nothing, because Cancel opens no further
    // panel.
    m_alerts->onShow = [this](const QRVAlert &alert) {
        m_events.append(QStringLiteral("alert ") + alert.messageText);
        if (m_events.size() == 1)
            answerConnectPanel(QStringLiteral("127.0.0.1:1"), true);
    };
    // Port 1 of this computer is expected to have no server, so the attempt fails without any
    // network being needed.
    answerConnectPanel(QStringLiteral("127.0.0.1:1"), true);
    delegate.newRemoteDocument();
    EXPECT_EQ(m_events, (QStringList{QStringLiteral("alert Can't connect to remote Open Directory server"),
                                     QStringLiteral("alert Can't connect to remote Open Directory server")}));
    // The recorded alerts were not emptied in this test, so two in all also means that the launch
    // raised none.
    ASSERT_EQ(m_alerts->shown.size(), 2);
    EXPECT_TRUE(m_alerts->shown.first().informativeText.startsWith(
        QStringLiteral("Open Directory failed to connect to the remote server: ")));
    EXPECT_EQ(m_alerts->shown.first().buttons, (QStringList{QStringLiteral("Retry"), QStringLiteral("Cancel")}));
    EXPECT_EQ(documents.documents().size(), before);
}

TEST_F(ApplicationDelegateTest, NewRemoteWindowOpensTheDocumentOfTheServer)
{
    PrivateNetwork network;
    // Not every system lets a test set up a network of its own. The test is then skipped with the
    // reason and does not count as failed.
    if (!network.isValid())
        GTEST_SKIP() << qPrintable(network.reason());
    // The server runs in the private network. It is declared after the network and so is destroyed
    // before it.
    SlapdServer server(network);
    ASSERT_TRUE(server.isRunning()) << qPrintable(server.problem());
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    LaunchTestDelegate delegate(&m_events);
    ASSERT_NO_FATAL_FAILURE(launchWithDocuments(delegate, root));
    DocumentController &documents = delegate.application()->documentController();
    const size_t before = documents.documents().size();
    ASSERT_TRUE(network.enter());
    m_events.clear();
    answerConnectPanel(QStringLiteral("127.0.0.1"), true, SlapdServer::Administrator, SlapdServer::AdministratorPassword);
    delegate.newRemoteDocument();
    network.leave();
    // A failed connection would have recorded its alert here, so an empty list means that the
    // first attempt succeeded.
    EXPECT_TRUE(m_events.isEmpty()) << qPrintable(m_events.join(QLatin1Char('\n')));
    ASSERT_EQ(documents.documents().size(), before + 1);
    auto *remote = qobject_cast<NFSConfigDocument *>(documents.documents().back());
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->configurationMode(), NFSConfigDocument::RemoteMode);
    EXPECT_EQ(remote->hostSpecifier(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(remote->mainWindowController());
    EXPECT_TRUE(remote->mainWindowController()->window()->isVisible());
}
