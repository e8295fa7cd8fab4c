/*
 * Drives the application delegate through the life of its privileged helper: file checks,
 * installation, version check, upgrade and removal. A delegate subclass writes installer runs and
 * readiness into the same event list that collects alerts and exits, so a test can compare the
 * whole sequence. The helper's files live in a temporary system root that has to exist before the
 * delegate works on them, and the main bundle has to be set before the delegate looks into it. The
 * tests range from scripted installer results and a fake helper on the service socket to the real
 * installer, supervisor and helper. Much of the work finishes asynchronously, so tests serve
 * events until the delegate is ready or has terminated.
 */
#include "ProductTestDelegate.h"
#include "ApplicationStartupTest.h"
#include "ScriptedAlertPresenter.h"
#include "ScriptedPasswordPrompter.h"
#include "helper/HelperTestEnvironment.h"

#include "app/ApplicationBundle.h"
#include "app/BundleStringTables.h"
#include "app/QRVSimpleCustomerSiteLogger.h"
#include "platform/LaunchControlChannel.h"
#include "platform/MessageConnection.h"
#include "platform/MessageListener.h"
#include "platform/ServiceAddress.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"
#include "support/LaunchSupervisorProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Paths as the product spells them. The tests pass them through root.path() to reach the real file
// in the temporary root, while messages and the launch description are expected to show this form.
const QString Helper = QStringLiteral("/Library/PrivilegedHelperTools/Helvane");
const QString Description = QStringLiteral("/Library/LaunchDaemons/Helvane.plist");

// The product's delegate with the installer and readiness replaced where a test says so, and
// every step it takes recorded.
class InstallationTestDelegate : public ProductTestDelegate
{
public:
    // With skipEnvironmentCheck, the start-up only opens its report-log section, so that the
    // steps a test calls itself can write to it.
    InstallationTestDelegate(QStringList *events, bool skipEnvironmentCheck = false)
        : m_events(events)
        , m_skipEnvironmentCheck(skipEnvironmentCheck)
    {
        // Alert texts are compared with this name in them, for example "Tarnwick cannot get
        // permission to perform privileged operations".
        setInternationalApplicationName(QStringLiteral("Tarnwick"), 1, 1170, QString(), QString());
    }

    // When set, the installer is not run and this is its result.
    std::optional<Error> installerResult;
    // When set, readiness is only recorded.
    bool recordReadinessOnly = false;

    // The call is recorded whether or not the real installer runs, so expected sequences read the
    // same in both modes. The optional keeps "run the real installer" apart from any scripted
    // result.
    Error runHelperInstaller() override
    {
        m_events->append(QStringLiteral("install"));
        return installerResult ? *installerResult : QRVApplicationDelegate::runHelperInstaller();
    }
    // Recorded before the product's own work, so "ready" stands ahead of whatever that work adds
    // to the list.
    void _declarePrivilegedHelperToBeReady() override
    {
        m_events->append(QStringLiteral("ready"));
        if (!recordReadinessOnly)
            QRVApplicationDelegate::_declarePrivilegedHelperToBeReady();
    }

protected:
    void checkApplicationEnvironment() override
    {
        if (!m_skipEnvironmentCheck)
            QRVApplicationDelegate::checkApplicationEnvironment();
    }

private:
    // Not owned; the fixture's list has to outlive the delegate.
    QStringList *m_events;
    bool m_skipEnvironmentCheck;
};

class HelperInstallationTest : public ApplicationStartupTest
{
protected:
    // The main bundle is global and several tests point it at a temporary folder. It is set back
    // here so that the next test does not look for its helper in a folder that is gone.
    void TearDown() override
    {
        ApplicationStartupTest::TearDown();
        ApplicationBundle::setMainBundle(ApplicationBundle(QString(), ApplicationBundle::embeddedInfoDictionary()));
    }

    // The report-log lines of the start-up section that the helper's life cycle wrote.
    QStringList helperStartupLines() const
    {
        // These lines are dropped by exact text, section marks and "Launching " lines by their
        // beginning. What remains is taken as the helper's, so a new general start-up message in
        // the product would show up in the comparisons until it is listed here.
        static const QStringList others{QStringLiteral("First stage of startup passed successfully."),
                                        QStringLiteral("OS environment checks completed."),
                                        QStringLiteral("Update management setup completed."),
                                        QStringLiteral("Application setup completed.")};
        QStringList lines;
        for (const QString &line : startupLines()) {
            if (!line.startsWith(QStringLiteral("--- ")) && !line.startsWith(QStringLiteral("Launching "))
                && !others.contains(line))
                lines.append(line);
        }
        return lines;
    }

    // Returns silently when the time is up, so the caller has to check the outcome itself.
    // processEvents does not wait when nothing is pending; the short sleep keeps the loop from
    // spinning.
    static void serveEventsUntil(const std::function<bool()> &done, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(5);
        }
    }
};

// Builds a launch description with the label and the service, plus the given keys. A given key
// replaces one of the same name, and an empty map yields a description that names no program at
// all.
QByteArray descriptionNaming(const QVariantMap &programKeys)
{
    QVariantMap description{{QStringLiteral("Label"), QStringLiteral("Helvane")},
                            {QStringLiteral("MachServices"),
                             QVariantMap{{QStringLiteral("com.quorvel.system.privilegedtool-qz4"), true}}}};
    for (auto it = programKeys.cbegin(); it != programKeys.cend(); ++it)
        description.insert(it.key(), it.value());
    return PropertyList::toData(description, PropertyList::Format::XML);
}

// Uses Helper during static initialization, which works because Helper is defined earlier in this
// same file.
const QVariantMap InstalledProgramKeys{{QStringLiteral("Program"), Helper},
                                       {QStringLiteral("ProgramArguments"), QVariantList{Helper}}};

// The text for code 2, the result that the scripted installer returns below. The apostrophe in
// "couldn't" is the typographic one, U+2019, and has to stay so for the comparison.
const QString NotAuthorizedLine =
    QStringLiteral("Privileged helper installation failed with error Error Domain=CFErrorDomainLaunchd Code=2 "
                   "\"The operation couldn\u2019t be completed. (CFErrorDomainLaunchd error 2.)\".");

} // namespace

TEST_F(HelperInstallationTest, FileStatesDecideBetweenInstallationCheckAndAlert)
{
    // The checks expect root as owner of the files, so files written by an ordinary user would be
    // reported in every case, and chown to another user needs root as well.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper's files are root's";
    const QString installNeeded = QStringLiteral("(Re-)Installation of the privileged helper is necessary.");
    const QString installDialog = QStringLiteral("Showing dialog for privileged helper installation (authentication-based).");
    const QString installAlert = QStringLiteral("alert Security features need to be enabled.");
    const QString installFailedAlert =
        QStringLiteral("alert The auxiliary program to perform privileged operations could not be installed.");
    auto offending = [](const QString &path) {
        return QStringLiteral("A privileged helper failure is possible due to inconsistences at '%1'.").arg(path);
    };
    // What follows the installation dialog in each case that gets that far: the scripted installer
    // refuses, the failure is shown and the application exits.
    const QStringList refusedInstallation{QStringLiteral("install"), installFailedAlert, QStringLiteral("exit 0")};

    struct Case
    {
        const char *name;
        std::function<void(TemporarySystemRoot &)> layout;
        QStringList lines;
        QStringList events;
    };
    // The accepted starting point: helper 0544 without any write bit, description 0644, both
    // naming the same program. Most cases below start from it and spoil a single property, so the
    // reported path can be traced to that one change.
    auto sound = [](TemporarySystemRoot &root) {
        root.writeFile(Helper, "#!/bin/sh\n", 0544);
        root.writeFile(Description, descriptionNaming(InstalledProgramKeys), 0644);
    };
    // Two missing files count as a first installation and log no inconsistency. As soon as one
    // file exists and something is wrong, the line about the offending path comes first, then the
    // same installation steps.
    const Case cases[] = {
        {"both files missing", [](TemporarySystemRoot &) {},
         {installNeeded, installDialog, NotAuthorizedLine},
         QStringList{installAlert} + refusedInstallation},
        {"description missing", [](TemporarySystemRoot &root) { root.writeFile(Helper, "#!/bin/sh\n", 0544); },
         {offending(Helper), installNeeded, installDialog, NotAuthorizedLine},
         QStringList{installAlert} + refusedInstallation},
        {"description readable by its owner only",
         [&](TemporarySystemRoot &root) {
             // 0600 takes the read permission from group and others; the description is then the
             // file reported.
             sound(root);
             ::chmod(QFile::encodeName(root.path(Description)).constData(), 0600);
         },
         {offending(Description), installNeeded, installDialog, NotAuthorizedLine},
         QStringList{installAlert} + refusedInstallation},
        {"helper writable by its owner",
         [&](TemporarySystemRoot &root) {
             // 0744 is 0544 plus the owner's write bit. Even root as owner may not have it on the
             // helper.
             sound(root);
             ::chmod(QFile::encodeName(root.path(Helper)).constData(), 0744);
         },
         {offending(Helper), installNeeded, installDialog, NotAuthorizedLine},
         QStringList{installAlert} + refusedInstallation},
        {"helper owned by another user",
         [&](TemporarySystemRoot &root) {
             // User 1 with group 0, so the owner alone differs from the sound file.
             sound(root);
             ::chown(QFile::encodeName(root.path(Helper)).constData(), 1, 0);
         },
         {offending(Helper), installNeeded, installDialog, NotAuthorizedLine},
         QStringList{installAlert} + refusedInstallation},
        {"helper in a folder everybody may write to",
         [&](TemporarySystemRoot &root) {
             // The files themselves stay sound. The folder's mode is the problem, yet the line
             // names the helper inside it.
             sound(root);
             ::chmod(QFile::encodeName(root.path(QStringLiteral("/Library/PrivilegedHelperTools"))).constData(), 0777);
         },
         {offending(Helper), installNeeded, installDialog, NotAuthorizedLine},
         QStringList{installAlert} + refusedInstallation},
        {"description naming another program",
         [&](TemporarySystemRoot &root) {
             sound(root);
             // The modes are right and only the content is foreign. That is not repaired by a new
             // installation: no helper line is logged, the alert appears and the application
             // exits.
             root.writeFile(Description, descriptionNaming({{QStringLiteral("Program"), QStringLiteral("/tmp/other")}}), 0644);
         },
         {},
         {QStringLiteral("alert A third-party application appears to have manipulated the startup definition of the "
                         "privileged component."),
          QStringLiteral("exit 0")}},
        {"sound files, but no helper answers", sound,
         {QStringLiteral("About to initiate privileged helper version check."),
          QStringLiteral("Privileged helper was confirmed to be usable."),
          QStringLiteral("Privileged helper check failed with error Error Domain=NSPOSIXErrorDomain Code=25 "
                         "\"Inappropriate ioctl for device\".")},
         {QStringLiteral("alert The auxiliary program to perform privileged operations is not responding."),
          QStringLiteral("exit 0")}},
        {"safe boot", [](TemporarySystemRoot &root) { root.writeFile(QStringLiteral("/proc/cmdline"), "BOOT_IMAGE=/vmlinuz ro single\n"); },
         {QStringLiteral("Safe Mode alert.")},
         {QStringLiteral("alert The operating system is running in Safe Mode."), QStringLiteral("exit 0")}},
        {"no daemons folder", [](TemporarySystemRoot &root) { QDir(root.path(QStringLiteral("/Library/LaunchDaemons"))).removeRecursively(); },
         {QStringLiteral("Privileged daemons folder missing.")},
         {QStringLiteral("alert The system folder to define background services that should run for all users is missing."),
          QStringLiteral("exit 0")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture object serves all cases, so the log, the events and the shown alerts of the
        // previous case have to go first.
        m_sink.clear();
        m_events.clear();
        m_alerts->shown.clear();
        TemporarySystemRoot root;
        // An ordinary boot with both folders present. The case's layout runs after this, so it can
        // replace the command line or remove a folder.
        root.makeFolder(QStringLiteral("/Library/LaunchDaemons"));
        root.makeFolder(QStringLiteral("/Library/PrivilegedHelperTools"));
        root.writeFile(QStringLiteral("/proc/cmdline"), "BOOT_IMAGE=/vmlinuz root=/dev/sda1 ro quiet\n");
        c.layout(root);
        InstallationTestDelegate delegate(&m_events);
        // Set before the start-up, which may run the installer right away.
        delegate.installerResult = Error(QRVApplicationDelegate::LaunchdErrorDomain, 2);
        delegate.recordReadinessOnly = true;
        delegate.setupApplicationSupport();
        // Every case ends in "exit 0", so termination is the right thing to wait for. The case in
        // which no helper answers gets there through an asynchronous check.
        serveEventsUntil([&] { return delegate.hasTerminated(); }, 5000);
        EXPECT_EQ(helperStartupLines(), c.lines);
        EXPECT_EQ(m_events, c.events);
    }
}

TEST_F(HelperInstallationTest, AlertsOfTheEnvironmentCheck)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper's files are root's";
    TemporarySystemRoot root;
    root.makeFolder(QStringLiteral("/Library/LaunchDaemons"));
    // A second spelling of a safe boot, next to the word "single" in the test above.
    root.writeFile(QStringLiteral("/proc/cmdline"), "ro systemd.unit=emergency.target\n");
    {
        SCOPED_TRACE("safe boot");
        InstallationTestDelegate delegate(&m_events);
        // No installer result is scripted here: the Safe Mode alert ends the start-up before the
        // files are examined.
        delegate.setupApplicationSupport();
        ASSERT_EQ(m_alerts->shown.size(), 1);
        EXPECT_EQ(m_alerts->shown[0].style, QRVAlert::Style::Critical);
        EXPECT_EQ(m_alerts->shown[0].informativeText,
                  QStringLiteral("Tarnwick cannot get permission to perform privileged operations while macOS is running "
                                 "in Safe Mode. Please restart the system in standard operation mode."));
    }
    // The root is reused, so the boot line has to become an ordinary one before the file checks
    // can be reached.
    root.writeFile(QStringLiteral("/proc/cmdline"), "ro quiet\n");
    root.writeFile(Helper, "#!/bin/sh\n", 0544);
    // Program is right and the first of ProgramArguments is not; one wrong entry is enough for the
    // alert.
    root.writeFile(Description,
                   descriptionNaming({{QStringLiteral("Program"), Helper},
                                      {QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("/tmp/other")}}}),
                   0644);
    {
        SCOPED_TRACE("program arguments naming another program");
        m_alerts->shown.clear();
        InstallationTestDelegate delegate(&m_events);
        delegate.setupApplicationSupport();
        ASSERT_EQ(m_alerts->shown.size(), 1);
        EXPECT_EQ(m_alerts->shown[0].style, QRVAlert::Style::Warning);
        // The user is shown the product's path, without the location of the temporary root.
        EXPECT_TRUE(m_alerts->shown[0].informativeText.endsWith(
            QStringLiteral("the launch won't be continued.\n\nThe modified file was found at: /Library/LaunchDaemons/Helvane.plist")));
        EXPECT_TRUE(delegate.hasTerminated());
    }
}

TEST_F(HelperInstallationTest, ConsistencyOfTheLaunchDescription)
{
    TemporarySystemRoot root;
    // Only a text that names another program counts as inconsistent. Missing keys, a number as
    // first argument and an unreadable file all pass this check. In ProgramArguments the first
    // entry decides: "/bin/sh" followed by the helper's path is rejected although the helper is in
    // the list.
    const struct
    {
        const char *name;
        QByteArray description;
        bool consistent;
    } cases[] = {
        {"both keys name the helper", descriptionNaming(InstalledProgramKeys), true},
        {"arguments start with a number",
         descriptionNaming({{QStringLiteral("Program"), Helper}, {QStringLiteral("ProgramArguments"), QVariantList{7}}}), true},
        {"no program keys", descriptionNaming({}), true},
        {"unreadable", "not a property list", true},
        {"only the program, elsewhere", descriptionNaming({{QStringLiteral("Program"), QStringLiteral("/bin/sh")}}), false},
        {"only the arguments, elsewhere",
         descriptionNaming({{QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("/bin/sh"), Helper}}}), false},
        {"program right, arguments elsewhere",
         descriptionNaming({{QStringLiteral("Program"), Helper}, {QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("/bin/sh")}}}),
         false},
    };
    // The consistency check is called directly, so no start-up is needed, and one delegate serves
    // all cases because each case rewrites the same file.
    InstallationTestDelegate delegate(&m_events);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(root.writeFile(Description, c.description));
        Error error;
        EXPECT_EQ(delegate._checkConsistencyOfHelperAtPath(Helper, Description, &error), c.consistent);
        // The error is set exactly when the result is false; it is created anew for each case, so
        // nothing is carried over.
        EXPECT_EQ(error.isNull(), c.consistent);
        if (!c.consistent) {
            EXPECT_EQ(error.domain(), QStringLiteral("com.quorvel.library"));
            EXPECT_EQ(error.code(), 9302);
        }
    }
}

TEST_F(HelperInstallationTest, InstallationErrorTexts)
{
    TemporarySystemRoot root;
    InstallationTestDelegate delegate(&m_events);
    // In the launchd domain, codes 9 and 2 have texts of their own, while code 1 falls back to the
    // description carried by the error. For an error of another domain the expected text is taken
    // from strerror, so it follows the C library of the machine.
    const struct
    {
        Error error;
        QString text;
    } cases[] = {
        {Error(QStringLiteral("CFErrorDomainLaunchd"), 9),
         QStringLiteral("An administrator has explicitly disabled the auxiliary program, so it is currently blocked by "
                        "macOS. The administrator must re-enable the job with 'sudo launchctl load -w "
                        "/Library/LaunchDaemons/Helvane.plist'.")},
        {Error(QStringLiteral("CFErrorDomainLaunchd"), 2),
         QStringLiteral("You did not authorize successfully or you canceled the operation.")},
        {Error(QStringLiteral("CFErrorDomainLaunchd"), 1, {{Error::LocalizedDescriptionKey, QStringLiteral("refused")}}),
         QStringLiteral("refused")},
        {Error::posix(EACCES), QString::fromLocal8Bit(std::strerror(EACCES))},
    };
    for (const auto &c : cases)
        EXPECT_EQ(delegate._localizedMessageForJobInstallationError(c.error), c.text) << c.error.code();
}

TEST_F(HelperInstallationTest, VersionComparison)
{
    TemporarySystemRoot root;
    // The build is left out of the comparison: "2.2" equals "2.2 (Build 200821)". 2.1 is below 2.2
    // and is upgraded, 2.3 is kept. Without a provided version there is nothing to upgrade to, so
    // even 0.1 stays, while an installed text without a number ranks below 2.2.
    const struct
    {
        const char *name;
        QString installed;
        QString provided;
        bool upgrades;
    } cases[] = {
        {"same version, one with its build", QStringLiteral("2.2"), QStringLiteral("2.2 (Build 200821)\n"), false},
        {"older installed helper", QStringLiteral("2.1 (Build 200101)\n"), QStringLiteral("2.2 (Build 200821)\n"), true},
        {"newer installed helper", QStringLiteral("2.3"), QStringLiteral("2.2 (Build 200821)\n"), false},
        {"no provided version", QStringLiteral("0.1"), QString(), false},
        {"installed text without a number", QStringLiteral("unknown"), QStringLiteral("2.2"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_events.clear();
        // The environment check is skipped, otherwise the start-up would begin an installation or
        // check of its own and add to the events.
        InstallationTestDelegate delegate(&m_events, true);
        delegate.setupApplicationSupport();
        delegate.recordReadinessOnly = true;
        delegate.installerResult = Error(QRVApplicationDelegate::LaunchdErrorDomain, 2);
        // Enters at the point where the helper has answered; the empty error stands for a check
        // that succeeded.
        delegate._handleCompletionOfPrivilegedHelperCheckWithVersion(c.installed, c.provided, Error());
        // An upgrade ends with termination because the scripted installer fails, and the other
        // cases end with "ready". Waiting for either ends the loop early in both.
        serveEventsUntil([&] { return delegate.hasTerminated() || m_events.contains(QStringLiteral("ready")); }, 2000);
        if (c.upgrades) {
            // The upgrade explains itself, then installs without the installation's own dialog.
            EXPECT_EQ(m_events, (QStringList{QStringLiteral("alert The security component needs to be updated."),
                                             QStringLiteral("install"),
                                             QStringLiteral("alert The auxiliary program to perform privileged "
                                                            "operations could not be installed."),
                                             QStringLiteral("exit 0")}));
            // The log names an upgrade, not an installation, although both run the same installer.
            EXPECT_EQ(helperStartupLines().first(),
                      QStringLiteral("Showing dialog for privileged helper upgrade (authentication-based)."));
        } else {
            EXPECT_EQ(m_events, QStringList{QStringLiteral("ready")});
        }
        m_sink.clear();
    }
}

TEST_F(HelperInstallationTest, BlackoutAfter120CountedPolls)
{
    TemporarySystemRoot root;
    InstallationTestDelegate delegate(&m_events, true);
    delegate.setupApplicationSupport();
    // Polls are not counted while an installation is running, since the helper cannot be expected
    // to answer then. 200 polls are well above the limit of 120, so counting them by mistake would
    // already have raised the alert.
    delegate.setHelperInstallationRunning(true);
    for (int poll = 0; poll < 200; ++poll)
        delegate.registerUnsuccessfulPrivilegedHelperCheck();
    EXPECT_EQ(delegate.unsuccessfulPrivilegedHelperChecks(), 0u);
    delegate.setHelperInstallationRunning(false);
    // 119 counted polls stay quiet, and the next one is the 120th and raises the alert. The 200
    // polls from before must not have left anything in the counter for this to hold.
    for (int poll = 0; poll < 119; ++poll)
        delegate.registerUnsuccessfulPrivilegedHelperCheck();
    EXPECT_TRUE(m_events.isEmpty());
    delegate.registerUnsuccessfulPrivilegedHelperCheck();
    EXPECT_EQ(m_events, (QStringList{QStringLiteral("alert This operating system installation does not behave as expected."),
                                     QStringLiteral("exit 0")}));
    // The report log keeps the state at the moment of the blackout: the helper was neither alive
    // nor ready.
    EXPECT_EQ(helperStartupLines(), (QStringList{QStringLiteral("Privileged helper blackout alert."),
                                           QStringLiteral("Helper is alive: 0, ready: 0.")}));
    ASSERT_EQ(m_alerts->shown.size(), 1);
    EXPECT_EQ(m_alerts->shown[0].style, QRVAlert::Style::Critical);
    EXPECT_TRUE(m_alerts->shown[0].informativeText.contains(QStringLiteral("technical issues within 30 seconds.")));
    // The alert comes once.
    delegate.registerUnsuccessfulPrivilegedHelperCheck();
    EXPECT_EQ(m_alerts->shown.size(), 1);
}

TEST_F(HelperInstallationTest, ProvidedVersionOfAHangingCopyIsNone)
{
    TemporarySystemRoot root;
    QTemporaryDir bundles;
    // A bundle that holds nothing but the helper copy, which is the one file this test needs from
    // it.
    const QString bundle = bundles.filePath(QStringLiteral("Tarnwick.app"));
    const QString copy = bundle + QStringLiteral("/Contents/Library/LaunchServices/Helvane");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
    // The temporary bundle has no information file of its own, so it is given the embedded
    // dictionary.
    ApplicationBundle::setMainBundle(ApplicationBundle(bundle, ApplicationBundle::embeddedInfoDictionary()));
    InstallationTestDelegate delegate(&m_events, true);
    delegate.setupApplicationSupport();
    // Half a second instead of the product's limit, so that the script sleeping 30 seconds does
    // not hold up the test.
    delegate.setProvidedHelperVersionTimeout(0.5);
    // The two numbers in the failure line are the exit status and the number of bytes printed.
    // "broken" with its line break makes 7 bytes and the script exits with 3, hence (3-7); silence
    // with success gives (0-0). The script stopped by the timeout has no status, hence (-1-0). A
    // version is returned just for status 0 with output, and it keeps its line break.
    const struct
    {
        const char *name;
        QByteArray script;
        QString version;
        QString line;
    } cases[] = {
        {"answers", "#!/bin/sh\necho '2.2 (Build 200821)'\n", QStringLiteral("2.2 (Build 200821)\n"),
         QStringLiteral("Privileged helper version 2.2 (Build 200821)\n detected.")},
        {"fails", "#!/bin/sh\necho broken\nexit 3\n", QString(),
         QStringLiteral("Privileged helper version checked failed due to reason (3-7).")},
        {"says nothing", "#!/bin/sh\nexit 0\n", QString(),
         QStringLiteral("Privileged helper version checked failed due to reason (0-0).")},
        {"hangs", "#!/bin/sh\nexec sleep 30\n", QString(),
         QStringLiteral("Privileged helper version checked failed due to reason (-1-0).")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_sink.clear();
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.script);
        // Closed before the script is run: on Linux a file that is still open for writing cannot
        // be executed.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_EQ(delegate.versionStringOfProvidedPrivilegedHelper(), c.version);
        // Exactly one line per question, because the log was cleared at the top of the loop.
        EXPECT_EQ(helperStartupLines(), QStringList{c.line});
    }
}

// A fixture root for the helper with the launch supervisor running for it: the root's launchctl
// (with which the helper removes its job), a guarded folder that root can list (so that root has
// Full Disk Access), and the helper's fixture settings passed on to the jobs.
class SupervisedHelperTest : public HelperInstallationTest
{
protected:
    // Returns false with a reason in problem, so the caller can stop with a readable message. The
    // steps build on each other: the root is laid out first, then the supervisor is started in it.
    bool startSupervisedRoot(QString *problem)
    {
        TemporarySystemRoot &root = m_environment.root();
        QFile launchctl(QStringLiteral(TARNWICK_BINARY_DIR "/programs/launchctl"));
        if (!m_environment.isValid(problem))
            return false;
        if (!root.makeFolder(QStringLiteral("/Library/LaunchDaemons")) || !root.writeFile(QStringLiteral("/proc/cmdline"), "ro quiet\n")
            || !launchctl.open(QIODevice::ReadOnly) || !root.writeFile(QStringLiteral("/bin/launchctl"), launchctl.readAll(), 0755)
            || !root.writeFile(QStringLiteral("/var/db/Sandbox/entry"), "x")) {
            *problem = QStringLiteral("cannot lay out the root");
            return false;
        }
        // A started process is not yet a usable one. The control socket appears when the
        // supervisor can be reached, and an installer that ran earlier would find nobody to load
        // the job.
        if (!m_environment.startWithHelperSettings(m_supervisor, QStringLiteral(TARNWICK_BINARY_DIR "/programs/launchd"),
                                                   root.location() + QStringLiteral("/supervisor.log"))
            || !m_supervisor.waitUntil([&] { return QFile::exists(root.path(LaunchControlChannel::SocketPath)); })) {
            *problem = QStringLiteral("the supervisor does not start");
            return false;
        }
        return true;
    }

    // Members are destroyed in reverse order, so the supervisor goes before the environment that
    // holds its root.
    HelperTestEnvironment m_environment;
    DaemonProcess m_supervisor;
};

// A bundle of the test's own with the built installer in it and the given helper copy.
static bool makeBundleWithInstaller(const QString &bundle, const QByteArray &helperCopy, int copyMode, const QByteArray &description)
{
    const QString services = bundle + QStringLiteral("/Contents/Library/LaunchServices");
    QFile copy(services + QStringLiteral("/Helvane"));
    QFile descriptionFile(services + QStringLiteral("/Helvane.plist"));
    const QString installer = bundle + QStringLiteral("/Contents/MacOS/HelvaneInstaller");
    // QFile::copy does not overwrite an existing file, so an installer left by an earlier call for
    // the same bundle is removed first. A missing file is no problem, as the result is not looked
    // at.
    QFile::remove(installer);
    // The chain stops at the first step that fails and the function returns false. The folders
    // come first because the files are written into them. The mode is set with chmod after
    // writing, so the process's umask has no say: with 022 a requested 0775 would otherwise become
    // 0755.
    return QDir().mkpath(services) && QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"))
           && QFile::copy(QStringLiteral(TARNWICK_BINARY_DIR "/Tarnwick.app/Contents/MacOS/HelvaneInstaller"), installer)
           && copy.open(QIODevice::WriteOnly | QIODevice::Truncate) && copy.write(helperCopy) == helperCopy.size()
           && copy.flush() && ::chmod(QFile::encodeName(copy.fileName()).constData(), mode_t(copyMode)) == 0
           && descriptionFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && descriptionFile.write(description) == description.size();
}

// Everything real: the installer run as root out of the built bundle, the launch supervisor
// starting the built helper on demand, the application's core without a window.
TEST_F(SupervisedHelperTest, WholeLifeCycleAgainstTheRealHelper)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer and the supervisor run as root";
    QString problem;
    ASSERT_TRUE(startSupervisedRoot(&problem)) << problem.toStdString();
    TemporarySystemRoot &root = m_environment.root();
    // Set before the delegate starts, because the installer and the helper copy are taken from
    // this bundle.
    ApplicationBundle::setMainBundle(ApplicationBundle(QStringLiteral(TARNWICK_BINARY_DIR "/Tarnwick.app")));
    ScriptedPasswordPrompter::State &passwords = ScriptedPasswordPrompter::install();

    {
        SCOPED_TRACE("first launch installs");
        InstallationTestDelegate delegate(&m_events);
        delegate.setupApplicationSupport();
        // Stops on readiness or termination, so a failed installation is reported at once with its
        // events instead of after the full timeout.
        serveEventsUntil([&] { return delegate.isPrivilegedHelperReady() || delegate.hasTerminated(); });
        ASSERT_TRUE(delegate.isPrivilegedHelperReady()) << m_events.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(delegate.saltData().size(), 4);
        // The complete first launch: the explanation, one installer run, then readiness. The real
        // check has found the fresh helper usable without a further alert.
        EXPECT_EQ(m_events, (QStringList{QStringLiteral("alert Security features need to be enabled."),
                                         QStringLiteral("install"), QStringLiteral("ready")}));
        const QStringList lines = helperStartupLines();
        EXPECT_TRUE(lines.contains(QStringLiteral("Privileged helper version 2.2 (Build 200821)\n detected.")));
        EXPECT_EQ(lines.last(), QStringLiteral("***Privileged helper has become ready.***"));

        struct stat helper, description;
        ASSERT_EQ(::stat(QFile::encodeName(root.path(Helper)).constData(), &helper), 0);
        ASSERT_EQ(::stat(QFile::encodeName(root.path(Description)).constData(), &description), 0);
        // The mask removes the file type and keeps the permission bits, which have to be the ones
        // the file check accepts: 0544 and 0644.
        EXPECT_EQ(helper.st_mode & 07777, 0544u);
        EXPECT_EQ(description.st_mode & 07777, 0644u);
        // Ids are unsigned, so one comparison of the sum covers the owner and group of both files:
        // all four have to be 0.
        EXPECT_EQ(helper.st_uid + helper.st_gid + description.st_uid + description.st_gid, 0u);
        const QVariantMap written = PropertyList::readFile(root.path(Description)).toMap();
        // The installed description names the product's path, not the one in the temporary root;
        // otherwise the consistency check of the next launch would take it for a foreign program.
        EXPECT_EQ(written.value(QStringLiteral("Program")).toString(), Helper);
        EXPECT_EQ(written.value(QStringLiteral("ProgramArguments")).toList(), QVariantList{Helper});
        // Ends the first application before the second one is created; what it records is wiped
        // just below.
        delegate.terminate();
    }
    m_events.clear();
    m_sink.clear();

    // Declared outside the block because the uninstall further down needs the same delegate with
    // its ready helper.
    InstallationTestDelegate delegate(&m_events);
    {
        SCOPED_TRACE("second launch checks the installed helper");
        delegate.setupApplicationSupport();
        serveEventsUntil([&] { return delegate.isPrivilegedHelperReady() || delegate.hasTerminated(); });
        ASSERT_TRUE(delegate.isPrivilegedHelperReady()) << m_events.join(QLatin1Char('\n')).toStdString();
        // No alert and no installer run: files left by the first launch are accepted, and the
        // helper's answer is all that is needed.
        EXPECT_EQ(m_events, QStringList{QStringLiteral("ready")});
        EXPECT_EQ(helperStartupLines().first(), QStringLiteral("About to initiate privileged helper version check."));
    }
    EXPECT_EQ(delegate.privacyPolicyOfRootForFullDiskAccess(), 2);
    {
        SCOPED_TRACE("uninstall");
        m_events.clear();
        // The second button is Cancel. The confirmation is then the only event and the helper
        // stays in place.
        m_alerts->answers = {QRVAlert::SecondButtonReturn};
        delegate.runUninstallOfPrivilegedHelperAndTerminate();
        EXPECT_EQ(m_events, QStringList{QStringLiteral("alert You are about to remove the auxiliary program which "
                                                       "performs privileged operations.")});
        EXPECT_TRUE(QFile::exists(root.path(Helper)));

        m_events.clear();
        // The uninstall needs authorization, and this scripted answer is the password for it.
        passwords.answers = {HelperTestEnvironment::RootPassword};
        // Shortens the steps in which the delegate waits for the helper to go.
        delegate.setUninstallWaitSliceMs(500);
        delegate.runUninstallOfPrivilegedHelperAndTerminate();
        serveEventsUntil([&] { return delegate.hasTerminated(); });
        EXPECT_EQ(m_events, (QStringList{QStringLiteral("alert You are about to remove the auxiliary program which "
                                                        "performs privileged operations."),
                                         QStringLiteral("alert The privileged component has been deactivated and "
                                                        "removed successfully."),
                                         QStringLiteral("exit 0")}))
            << m_alerts->shown.last().informativeText.toStdString();
        // Removed by the helper itself, on the delegate's request; the test deletes nothing.
        EXPECT_FALSE(QFile::exists(root.path(Helper)));
        EXPECT_FALSE(QFile::exists(root.path(Description)));
        // The job is gone from the supervisor too.
        const LaunchSupervisorProcess::Result print =
            LaunchSupervisorProcess(root).launchctl({QStringLiteral("print"), QStringLiteral("system/Helvane")});
        // Files that are gone do not prove that the job is unloaded, so the supervisor is asked as
        // well. Status 113 is taken as its answer for a job it no longer knows.
        EXPECT_EQ(print.status, 113) << "the job is still loaded";
    }
    // The prompter is shared by the whole process and would otherwise go on answering in later
    // tests.
    QRVPasswordPrompter::setSharedPrompter(nullptr);
}

// The installer run as root on bundles of the test's own: it installs only a copy that root alone
// could have put there, and a disabled job comes back as the job-disabled error.
TEST_F(HelperInstallationTest, InstallerRefusesUnsafeCopiesAndReportsDisabledJobs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer runs as root";
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Library/LaunchDaemons")));
    // Marks the job as disabled by its label. The file is written before the supervisor starts, so
    // the setting is there from its first moment.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/var/db/com.apple.xpc.launchd/disabled.plist"),
                               PropertyList::toData(QVariantMap{{QStringLiteral("Helvane"), true}}, PropertyList::Format::XML)));
    DaemonProcess supervisor;
    ASSERT_TRUE(supervisor.start(QStringLiteral(TARNWICK_BINARY_DIR "/programs/launchd"), {},
                                 {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.location()}, root.location() + QStringLiteral("/supervisor.log")));
    // The installer talks to the supervisor through this socket, so it has to exist before the
    // first case.
    ASSERT_TRUE(supervisor.waitUntil([&] { return QFile::exists(root.path(LaunchControlChannel::SocketPath)); }));

    QTemporaryDir bundles;
    const QString bundle = bundles.filePath(QStringLiteral("Tarnwick.app"));
    ApplicationBundle::setMainBundle(ApplicationBundle(bundle, ApplicationBundle::embeddedInfoDictionary()));
    // No scripted result is set, so runHelperInstaller starts the real installer from the
    // temporary bundle.
    InstallationTestDelegate delegate(&m_events);

    // The order matters because both cases share one root. 0775 carries the group's write bit and
    // has to be refused with no helper in place; after the accepted 0755 copy the file would
    // already be there and the check at the end of the loop could not tell.
    const struct
    {
        const char *name;
        int copyMode;
        qint64 code;
    } cases[] = {
        {"copy writable by its group", 0775, QRVApplicationDelegate::InstallationFailed},
        {"sound copy of a disabled job", 0755, QRVApplicationDelegate::JobDisabled},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites the bundle for each case, with the same contents and another mode for the
        // helper copy.
        ASSERT_TRUE(makeBundleWithInstaller(bundle, "#!/bin/sh\n", c.copyMode, descriptionNaming({})));
        const Error error = delegate.runHelperInstaller();
        EXPECT_EQ(error.domain(), QStringLiteral("CFErrorDomainLaunchd"));
        EXPECT_EQ(error.code(), c.code) << error.localizedDescription().toStdString();
        // A refused copy leaves nothing behind; an accepted one is in place, only not loaded.
        EXPECT_EQ(QFile::exists(root.path(Helper)), c.code == QRVApplicationDelegate::JobDisabled);
    }
}

TEST_F(HelperInstallationTest, UninstallThatIsCancelledOrRefused)
{
    TemporarySystemRoot root;
    // The helper's file alone, with nothing running behind it, so that the test can see whether an
    // uninstall touches it.
    ASSERT_TRUE(root.writeFile(Helper, "#!/bin/sh\n", 0544));
    {
        SCOPED_TRACE("cancelled");
        m_alerts->answers = {QRVAlert::SecondButtonReturn};
        InstallationTestDelegate delegate(&m_events);
        delegate.runUninstallOfPrivilegedHelperAndTerminate();
        // Nothing is expected to happen, so this short wait runs to its end; it gives an unwanted
        // termination time to show.
        serveEventsUntil([&] { return delegate.hasTerminated(); }, 200);
        EXPECT_FALSE(delegate.hasTerminated());
        ASSERT_EQ(m_alerts->shown.size(), 1);
        EXPECT_EQ(m_alerts->shown[0].buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
        EXPECT_TRUE(QFile::exists(root.path(Helper)));
    }
    {
        SCOPED_TRACE("a user who may not administer this computer");
        m_events.clear();
        InstallationTestDelegate delegate(&m_events);
        // A user id without the right to administer the computer. The confirmation still comes
        // first, and the refusal after it ends the application.
        delegate.user = 4343;
        delegate.runUninstallOfPrivilegedHelperAndTerminate();
        serveEventsUntil([&] { return delegate.hasTerminated(); }, 5000);
        EXPECT_EQ(m_events, (QStringList{QStringLiteral("alert You are about to remove the auxiliary program which "
                                                        "performs privileged operations."),
                                         QStringLiteral("alert The privileged component could not be removed."),
                                         QStringLiteral("exit 0")}));
        EXPECT_TRUE(m_alerts->shown.last().informativeText.contains(QStringLiteral("You have no permission to administer this computer.")));
    }
    {
        SCOPED_TRACE("no helper to talk to");
        m_events.clear();
        InstallationTestDelegate delegate(&m_events);
        // A fresh grace date lets the request pass without a password, which nobody would enter
        // here. The date is shared by all delegates, so it is cleared right after the call, which
        // has used it by then.
        QRVApplicationDelegate::setAuthorizationGraceDate(QRVApplicationDelegate::now());
        delegate.runUninstallOfPrivilegedHelperAndTerminate();
        QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
        serveEventsUntil([&] { return delegate.hasTerminated(); }, 5000);
        // Entry 0 is the confirmation. value() yields an empty string when the list is too short,
        // so a missing alert fails the comparison instead of ending the program.
        EXPECT_EQ(m_events.value(1), QStringLiteral("alert The privileged component could not be removed."));
        // The same system error that the start-up check reports when no helper answers.
        EXPECT_TRUE(m_alerts->shown.last().informativeText.contains(QStringLiteral("Inappropriate ioctl for device")));
    }
}

namespace {

// The helper's side of an uninstall: it takes the request and then either leaves without a reply
// (as the helper does once it removed itself) or stays without ever answering.
class UninstallPeer
{
public:
    enum Behaviour { LeavesWithoutReply, StaysSilent };

    // The socket is opened in the initializer, before the thread exists, so a delegate may connect
    // as soon as the constructor has returned. If that fails no thread is started, and isValid()
    // tells the test.
    UninstallPeer(const TemporarySystemRoot &root, Behaviour behaviour, std::function<void()> beforeLeaving)
        : m_listener(MessageListener::listenOnPath(
              root.path(ServiceAddress::socketPathForService(QStringLiteral("com.quorvel.system.privilegedtool-qz4")))))
    {
        if (!m_listener)
            return;
        // Started in the constructor's body, when all members including the flags declared after
        // the thread are initialized. The behaviour and the callback are copied into the thread;
        // what the callback refers to has to outlive this object.
        m_thread = std::thread([this, behaviour, beforeLeaving] {
            std::unique_ptr<MessageConnection> connection = m_listener->accept();
            // The greeting goes out before the request is read. It carries the id of the test's
            // own process, which goes on running after the connection is closed.
            if (!connection || !connection->send({{QStringLiteral("Msg"), QStringLiteral("hello")}, {QStringLiteral("PID"), qint64(::getpid())}}))
                return;
            QVariantMap request;
            if (!connection->receive(&request))
                return;
            // Kept in an atomic for the test's thread. A request without the key would leave 0 and
            // fail the comparison there.
            m_opCode = request.value(QStringLiteral("OpCode")).toLongLong();
            if (behaviour == StaysSilent) {
                // The connection stays open all this time, so the delegate gets neither a reply
                // nor an end of the connection and has to run into its timeout.
                while (!m_stop)
                    QThread::msleep(10);
                return;
            }
            // Runs before the connection is closed, because the delegate may look for the files as
            // soon as it sees the connection end.
            if (beforeLeaving)
                beforeLeaving();
            connection.reset();
            // Gone, the helper would be started again by whoever connects next.
            while (!m_stop) {
                // Waits at most 10 ms at a time instead of blocking in accept, so that m_stop is
                // noticed soon.
                pollfd waiting{m_listener->descriptor(), POLLIN, 0};
                if (::poll(&waiting, 1, 10) > 0 && m_listener->accept())
                    ++m_laterConnections;
            }
        });
    }
    // The flag ends the loops, and the listener is closed because the thread may still be in
    // accept without having seen a client. The join comes last and keeps the members alive until
    // the thread is done with them.
    ~UninstallPeer()
    {
        m_stop = true;
        if (m_listener)
            m_listener->close();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool isValid() const { return m_listener != nullptr; }
    qint64 opCode() const { return m_opCode; }
    int laterConnections() const { return m_laterConnections; }

private:
    std::unique_ptr<MessageListener> m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_opCode{0};
    std::atomic<int> m_laterConnections{0};
};

} // namespace

TEST_F(HelperInstallationTest, UninstallSucceedsOnlyWhenBothFilesAreGone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper's socket is root's";
    const QString failed = QStringLiteral("alert The privileged component could not be removed.");
    // The missing reply is the same in all three cases, so it cannot decide. A closed connection
    // means success when both files are gone and failure when they remain; with a silent peer the
    // timeout is the result.
    const struct
    {
        const char *name;
        UninstallPeer::Behaviour behaviour;
        bool removesFiles;
        QString alert;
        QString text;
    } cases[] = {
        {"helper leaves after removing its files", UninstallPeer::LeavesWithoutReply, true,
         QStringLiteral("alert The privileged component has been deactivated and removed successfully."), QString()},
        {"helper leaves, files still there", UninstallPeer::LeavesWithoutReply, false, failed,
         QStringLiteral("The file /Library/LaunchDaemons/Helvane.plist of the privileged component is still there.")},
        {"helper neither answers nor leaves", UninstallPeer::StaysSilent, false, failed,
         QString::fromLocal8Bit(std::strerror(ETIMEDOUT))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_events.clear();
        m_sink.clear();
        TemporarySystemRoot root;
        // The peer's socket is created below this folder.
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/var/run")));
        ASSERT_TRUE(root.writeFile(Helper, "#!/bin/sh\n", 0544));
        ASSERT_TRUE(root.writeFile(Description, descriptionNaming(InstalledProgramKeys), 0644));
        // Declared after the root and therefore destroyed before it, so the thread that may remove
        // files there has been joined by then.
        UninstallPeer peer(root, c.behaviour, [&] {
            if (c.removesFiles) {
                QFile::remove(root.path(Helper));
                QFile::remove(root.path(Description));
            }
        });
        ASSERT_TRUE(peer.isValid());
        InstallationTestDelegate delegate(&m_events);
        // The wait has to be over within the 5 seconds served below, although its message speaks
        // of 30 seconds; short slices make that possible.
        delegate.setUninstallWaitSliceMs(50);
        QRVApplicationDelegate::setAuthorizationGraceDate(QRVApplicationDelegate::now());
        delegate.runUninstallOfPrivilegedHelperAndTerminate();
        QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
        serveEventsUntil([&] { return delegate.hasTerminated(); }, 5000);
        EXPECT_EQ(peer.opCode(), 9995);
        // A new connection after the helper has left would make the supervisor start it again, so
        // the delegate has to judge by the files alone.
        EXPECT_EQ(peer.laterConnections(), 0);
        EXPECT_EQ(m_events.value(1), c.alert);
        EXPECT_EQ(m_events.value(2), QStringLiteral("exit 0"));
        if (!c.text.isEmpty()) {
            EXPECT_TRUE(m_alerts->shown.last().informativeText.contains(c.text)) << m_alerts->shown.last().informativeText.toStdString();
        }
        // Searches all records for the fault about the missing shutdown. It must appear for the
        // silent peer and must be absent when the helper left, even if its files remained.
        bool timeoutLogged = false;
        for (const LogRecord &record : m_sink.records())
            timeoutLogged = timeoutLogged
                            || (record.level == LogLevel::Fault
                                && record.message == QStringLiteral("Privileged helper 'com.quorvel.system.privilegedtool-qz4' "
                                                                    "did not shut down within 30 seconds although an "
                                                                    "uninstall request was initiated."));
        EXPECT_EQ(timeoutLogged, c.behaviour == UninstallPeer::StaysSilent);
    }

}

// An upgrade with everything real: the copy inside the application says it is newer than the
// helper it installs (a wrapper that tells a later version but runs the built helper), so the
// installed helper is replaced once; when it still tells the older version, the upgrade fails
// instead of asking again and again.
TEST_F(SupervisedHelperTest, UpgradeReplacesTheHelperOnceAndThenGivesUp)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer and the supervisor run as root";
    QString problem;
    ASSERT_TRUE(startSupervisedRoot(&problem)) << problem.toStdString();
    TemporarySystemRoot &root = m_environment.root();
    QTemporaryDir bundles;
    const QString bundle = bundles.filePath(QStringLiteral("Tarnwick.app"));
    // The description of the built application is reused, so the wrapper is the one part of this
    // bundle that differs from a real one.
    QFile description(QStringLiteral(TARNWICK_BINARY_DIR "/Tarnwick.app/Contents/Library/LaunchServices/Helvane.plist"));
    ASSERT_TRUE(description.open(QIODevice::ReadOnly));
    // Called with "v" the wrapper prints 2.3 and exits; with other arguments it turns into the
    // built helper, which reports 2.2 when asked over its connection. The provided copy therefore
    // stays newer than the running one, however often it is installed.
    ASSERT_TRUE(makeBundleWithInstaller(bundle,
                                        "#!/bin/sh\nif [ \"$1\" = v ]; then echo '2.3 (Build 230101)'; exit 0; fi\nexec "
                                        TARNWICK_BINARY_DIR "/helper/Helvane \"$@\"\n",
                                        0755, description.readAll()));
    ApplicationBundle::setMainBundle(ApplicationBundle(bundle, ApplicationBundle::embeddedInfoDictionary()));

    InstallationTestDelegate delegate(&m_events);
    delegate.setupApplicationSupport();
    serveEventsUntil([&] { return delegate.hasTerminated(); });
    // The first installation is followed by a check that finds 2.2 below 2.3, so the update is
    // announced and installed. The second check finds 2.2 again, and this time the failure is
    // shown and the application exits. "ready" does not appear, as the outdated helper is not
    // accepted in between.
    EXPECT_EQ(m_events, (QStringList{QStringLiteral("alert Security features need to be enabled."), QStringLiteral("install"),
                                     QStringLiteral("alert The security component needs to be updated."),
                                     QStringLiteral("install"),
                                     QStringLiteral("alert The auxiliary program to perform privileged operations could "
                                                    "not be installed."),
                                     QStringLiteral("exit 0")}));
    EXPECT_TRUE(m_alerts->shown.last().informativeText.contains(
        QStringLiteral("After its update the auxiliary program still reports version 2.2, older than the "
                       "version 2.3 (Build 230101) inside the application.")))
        << m_alerts->shown.last().informativeText.toStdString();
    // The helper that answered the second check is a new process: the old one ended with its job.
    QFile log(root.location() + QStringLiteral("/supervisor.log"));
    // This is the log file that was handed to the supervisor at its start.
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // One start for each of the two installations. A count of 1 would mean that the old process
    // had answered the second check as well.
    EXPECT_EQ(QString::fromUtf8(log.readAll()).count(QStringLiteral("Started job Helvane as process")), 2);
}
