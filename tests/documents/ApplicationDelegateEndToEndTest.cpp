// The main road of a user, as root and with nothing faked: a copy of the sample system laid out by
// its own script, its launch supervisor and its NFS server running; Tarnwick's core launches on it,
// installs the helper out of the built bundle, becomes ready, and an added share is applied.

#include "app/ScriptedAlertPresenter.h"
#include "app/ScriptedPasswordPrompter.h"
#include "helper/HelperTestEnvironment.h"

#include "app/ApplicationBundle.h"
#include "app/BundleStringTables.h"
#include "app/QRVSimpleCustomerSiteLogger.h"
#include "documents/Application.h"
#include "documents/ApplicationDelegate.h"
#include "documents/DocumentController.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigWindowController.h"
#include "documents/NFSExportDefsTopic.h"
#include "model/NFSExport.h"
#include "model/NFSServerFullDiskAccess.h"
#include "platform/LaunchControlChannel.h"
#include "support/DaemonProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sample system as the run command lays it out, copied into the helper's fixture root. The
// root keeps its own application link (this test program stands for the installed application).
bool layOutSampleSystem(TemporarySystemRoot &root, QString *problem)
{
    // The laid-out tree is deleted when this function returns, so the copy below has to be
    // finished by then, not merely started.
    QTemporaryDir state;
    const QString laidOut = state.filePath(QStringLiteral("sample-system"));
    QProcess layout;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script is told the build folder through its environment, on top of the inherited
    // variables such as PATH.
    environment.insert(QStringLiteral("TARNWICK_BUILD_DIR"), QStringLiteral(TARNWICK_BINARY_DIR));
    layout.setProcessEnvironment(environment);
    layout.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/layout-sample-system"), {laidOut});
    // waitForFinished() is false both when the script cannot be started and when 60 seconds pass,
    // so the exit code is looked at after the process has ended.
    if (!layout.waitForFinished(60000) || layout.exitCode() != 0) {
        *problem = QStringLiteral("layout-sample-system failed: ") + QString::fromLocal8Bit(layout.readAllStandardError());
        return false;
    }
    // Taken out before the copy, which would otherwise bring the sample's folder into the place of
    // the root's own application link.
    QDir(laidOut + QStringLiteral("/Applications")).removeRecursively();
    QProcess copy;
    // The "/." at the end of the source copies the contents of the folder, hidden files included,
    // and not a folder named sample-system. The -a option keeps modes, owners and links.
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), laidOut + QStringLiteral("/."), root.location() + u'/'});
    if (!copy.waitForFinished(60000) || copy.exitCode() != 0) {
        *problem = QStringLiteral("cannot copy the sample system: ") + QString::fromLocal8Bit(copy.readAllStandardError());
        return false;
    }
    // Written after the copy, so this content stands whatever the sample brought along at that
    // path.
    return root.writeFile(QStringLiteral("/proc/cmdline"), "ro quiet\n");
}

TEST(ApplicationDelegateEndToEnd, LaunchInstallsBecomesReadyAndApplyReachesTheServer)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer, the supervisor, the helper and the NFS server run as root";
    // Declared before the two daemons and so destroyed after them: the root outlives the objects
    // whose programs run on it.
    HelperTestEnvironment environment;
    QString problem;
    ASSERT_TRUE(environment.isValid(&problem)) << problem.toStdString();
    TemporarySystemRoot &root = environment.root();
    ASSERT_TRUE(layOutSampleSystem(root, &problem)) << problem.toStdString();

    DaemonProcess supervisor;
    ASSERT_TRUE(environment.startWithHelperSettings(supervisor, root.path(QStringLiteral("/usr/libexec/launchd")),
                                                    root.location() + QStringLiteral("/supervisor.log")));
    // The socket file tells that the supervisor has come up. Without the wait, the launch below
    // could ask for it too early.
    ASSERT_TRUE(supervisor.waitUntil([&] { return QFile::exists(root.path(LaunchControlChannel::SocketPath)); }));
    DaemonProcess server;
    ASSERT_TRUE(server.start(root.path(NFSExportDefsTopic::DaemonPath), {},
                             {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.location()}));
    // The pid file plays the same part for the NFS server, which must be running before a change
    // is applied to it.
    ASSERT_TRUE(server.waitUntil([&] { return QFile::exists(root.path(NFSExportDefsTopic::DaemonPidFilePath)); }));

    QTemporaryDir desktop;
    QRVSimpleCustomerSiteLogger::Environment logging;
    logging.desktopFolder = desktop.path();
    logging.bundleIdentifier = QStringLiteral("com.quorvel.system.tarnwick");
    logging.userDefaultsActivation = QVariantMap{{QRVSimpleCustomerSiteLogger::DisableReportFileKey, true}};
    QRVSimpleCustomerSiteLogger::setSharedLogger(std::make_unique<QRVSimpleCustomerSiteLogger>(logging));
    BundleStringTables tables{{BundleStringTables::EmbeddedFolder}};
    QCoreApplication::installTranslator(&tables);
    QStringList events;
    // An exit is recorded as an event, so a launch that gives up shows in the list and does not
    // end the test program.
    QRVApplicationDelegate::setProcessExit([&](int status) { events.append(QStringLiteral("exit %1").arg(status)); });
    ScriptedAlertPresenter::State &alerts = ScriptedAlertPresenter::install();
    alerts.onShow = [&](const QRVAlert &alert) { events.append(QStringLiteral("alert ") + alert.messageText); };
    ScriptedPasswordPrompter::State &passwords = ScriptedPasswordPrompter::install();
    // There is one answer. A second prompt would find the script empty and count as cancelled, so
    // the whole launch has to manage with one password.
    passwords.answers = {HelperTestEnvironment::RootPassword};
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
    // Starts as false, so the true expected after the launch must come from what the helper
    // reported.
    NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(false);
    ApplicationBundle::setMainBundle(ApplicationBundle(QStringLiteral(TARNWICK_BINARY_DIR "/Tarnwick.app")));

    ApplicationDelegate delegate;
    delegate.applicationWillFinishLaunching();
    ASSERT_FALSE(delegate.hasTerminated()) << events.join(u'\n').toStdString();
    delegate.applicationDidFinishLaunching();
    // The wait also ends when the delegate terminates, so a failed launch is reported at once and
    // not after 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.hasCompletedLaunch() || delegate.hasTerminated(); }, 30000))
        << events.join(u'\n').toStdString();
    ASSERT_TRUE(delegate.hasCompletedLaunch()) << events.join(u'\n').toStdString();
    // The warning about the operating system comes a turn of the event loop after the launch, so
    // it gets time to arrive before the list is compared.
    QTest::qWait(50);
    // The whole list is compared in order, so a further alert or an exit would fail here too.
    EXPECT_EQ(events, (QStringList{QStringLiteral("alert Security features need to be enabled."),
                                   QStringLiteral("alert Warning: This operating system version does not run stable "
                                                  "enough to use all NFS client features.")}));
    // The helper is in place, root's alone, and told the launch what the sample system's privacy
    // database says of the NFS server.
    struct stat helper;
    ASSERT_EQ(::stat(QFile::encodeName(root.path(QStringLiteral("/Library/PrivilegedHelperTools/Helvane"))).constData(), &helper), 0);
    EXPECT_EQ(helper.st_uid, 0u);
    EXPECT_TRUE(delegate.canPrivilegedlyAccessAllFiles());
    EXPECT_TRUE(delegate.hasNFSServerFullDiskAccess());

    ASSERT_TRUE(delegate.application());
    DocumentController &documents = delegate.application()->documentController();
    ASSERT_EQ(documents.documents().size(), 1u);
    auto *document = qobject_cast<NFSConfigDocument *>(documents.documents().front());
    ASSERT_TRUE(document);
    NFSConfigWindowController *window = document->mainWindowController();
    ASSERT_TRUE(window);
    auto *topic = qobject_cast<NFSExportDefsTopic *>(window->firstTopicForClass(QStringLiteral("NFSExportDefsTopic")));
    ASSERT_TRUE(topic);
    window->selectIndexPath(window->indexPathOfConfigurationNodeForTopic(topic));
    window->window()->resize(1000, 620);
    // Lets the new size and the selection reach the widgets before the window is grabbed.
    QCoreApplication::processEvents();
    const QString picture = QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("TarnwickAfterLaunch.png"));
    EXPECT_TRUE(window->window()->grab().save(picture));

    ASSERT_TRUE(root.makeFolder(QStringLiteral("/System/Volumes/Data/Projects/Reports")));
    auto share = std::make_shared<NFSExport>();
    share->setExportPath(QStringLiteral("/System/Volumes/Data/Projects/Reports"));
    topic->mutableExportDefinitions().append(share);
    // The share was appended straight to the topic's list, so the topic is marked as edited by
    // hand.
    topic->setIsEdited(true);
    // Emptied so that an empty list after the action means that applying raised no alert and no
    // exit.
    events.clear();
    window->performConfigurationAction(1);
    EXPECT_TRUE(events.isEmpty()) << events.join(u'\n').toStdString();
    EXPECT_FALSE(topic->isEdited());
    const QByteArray exports = root.readFile(NFSExportDefsTopic::ExportsFilePath);
    // The old first line must survive the rewrite, and the line break in front of the path checks
    // that the new share begins a line of its own.
    EXPECT_TRUE(exports.startsWith("# Shares of the sample system.\n")) << exports.toStdString();
    EXPECT_TRUE(exports.contains("\n/System/Volumes/Data/Projects/Reports")) << exports.toStdString();

    const auto reloads = [&] { return root.readFile(QStringLiteral("/var/run/nfsd.reloads")); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reloads().isEmpty(); }, 10000));
    // A further 300 ms give a second reload the chance to appear. The exact comparison then shows
    // that one apply led to one reload.
    QTest::qWait(300);
    EXPECT_EQ(reloads(), QByteArray("reload 1: accepted, 3 shares\n"));

    // The program would end with its last window; the test closes it without ending.
    QObject::disconnect(&documents, nullptr, &delegate, nullptr);
    documents.closeAllDocuments();
    // Called while the recording exit handler is still in place, so that ending the delegate does
    // not end the test program.
    delegate.terminate();
    QCoreApplication::removeTranslator(&tables);
    QRVPasswordPrompter::setSharedPrompter(nullptr);
    QRVAlertPresenter::setSharedPresenter(nullptr);
    QRVSimpleCustomerSiteLogger::setSharedLogger(nullptr);
    // The handler refers to the local event list, so it must be withdrawn before this function
    // returns.
    QRVApplicationDelegate::setProcessExit(nullptr);
    ApplicationBundle::setMainBundle(ApplicationBundle(QString(), ApplicationBundle::embeddedInfoDictionary()));
    NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(false);
}

} // namespace
