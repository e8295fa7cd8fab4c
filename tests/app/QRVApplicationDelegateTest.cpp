/*
 * Tests the application delegate's start-up and termination, its alerts and its identity, then the
 * string tables and the bundle layout. StartupFixture collects alerts, opened URLs, the
 * termination notice and exits in one list, m_events, so a test can compare their order. Exits are
 * recorded and do not end the process, which lets a test look at the delegate afterwards. The main
 * bundle is shared by the whole process, so whatever replaces it puts the embedded dictionary
 * back.
 */
#include "ApplicationStartupTest.h"

#include "app/ApplicationBundle.h"
#include "app/BundleStringTables.h"
#include "app/QRVApplicationDelegate.h"
#include "app/QRVSimpleCustomerSiteLogger.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"
#include "support/TemporarySystemRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace {

// What one start-up did: the report-log lines of the start-up section, the alerts, and where the
// process would have ended.
class StartupFixture : public ApplicationStartupTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // The path lies in a temporary folder, where CopyFromTheDistributionImage later builds a
        // real bundle, while the dictionary stays the embedded one that the expected version texts
        // come from.
        ApplicationBundle::setMainBundle(ApplicationBundle(m_bundles.filePath(QStringLiteral("Tarnwick.app")),
                                                           ApplicationBundle::embeddedInfoDictionary()));
        ApplicationStartupTest::SetUp();
        // The notice goes into the same list as the alerts and exits, so that a test sees that it
        // comes after the alert and before the exit.
        m_terminationObservation = NotificationCenter::defaultCenter().addObserver(
            QRVApplicationDelegate::WillTerminateNotification, nullptr, nullptr,
            [this](const Notification &) { m_events.append(QStringLiteral("will terminate")); });
    }
    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(m_terminationObservation);
        ApplicationBundle::setMainBundle(ApplicationBundle(QString(), ApplicationBundle::embeddedInfoDictionary()));
        ApplicationStartupTest::TearDown();
    }

    // The version that the start-up sees. In the log it appears as 0x10f7: 10, then 15 as the
    // digit f, then 7.
    TemporarySystemRoot m_root{QStringLiteral("10.15.7")};
    QTemporaryDir m_bundles;
    NotificationCenter::Token m_terminationObservation = 0;
};

// A delegate whose environment is sound, so that the rest of the start-up can be seen.
class SoundEnvironmentDelegate : public QRVApplicationDelegate
{
protected:
    void checkApplicationEnvironment() override {}
};

// A delegate whose environment check ends the process, as a failed helper check does.
class FailingEnvironmentDelegate : public QRVApplicationDelegate
{
protected:
    // Logs one line and then ends through runFatalAlertAndTerminate(), so the tests can see both
    // the last log line and the events that follow from a failed check.
    void checkApplicationEnvironment() override
    {
        logStartup(QStringLiteral("Privileged daemons folder missing."));
        QRVAlert alert;
        alert.messageText = QStringLiteral("fatal");
        runFatalAlertAndTerminate(alert);
    }
};

} // namespace

TEST_F(StartupFixture, LogsEachStageInOrder)
{
    SoundEnvironmentDelegate delegate;
    // 1170 is 0x492 (4 * 256 + 9 * 16 + 2), which the log line below prints after the product code
    // 4711.
    delegate.setInternationalApplicationName(QStringLiteral("Tarnwick"), 4711, 1170, QStringLiteral("Tarnwick"),
                                             QStringLiteral("Tarnwick"));
    delegate.setupApplicationSupport();
    EXPECT_EQ(delegate.startLog(), 1);
    EXPECT_EQ(startupLines(),
              (QStringList{
                  QStringLiteral("--- Begin of log Application-startup ---"),
                  QStringLiteral("Launching 'Tarnwick' with personality 4711-0x492 OS limiter 0x0, identifier "
                                 "com.quorvel.system.tarnwick, on 0x10f7."),
                  QStringLiteral("First stage of startup passed successfully."),
                  QStringLiteral("OS environment checks completed."),
                  QStringLiteral("Update management setup completed."),
                  QStringLiteral("Application setup completed."),
              }));
    EXPECT_TRUE(m_alerts->shown.isEmpty());
    EXPECT_TRUE(m_events.isEmpty());
    EXPECT_FALSE(delegate.hasTerminated());
}

TEST_F(StartupFixture, FatalConditionsEndWithTheAlertThenTermination)
{
    {
        SCOPED_TRACE("OS limit reached");
        QRVApplicationDelegate delegate;
        delegate.setInternationalApplicationName(QStringLiteral("Tarnwick"), 1, 1170, QString(), QString());
        // 0x10F0 is below the running 0x10f7, so this start-up counts as beyond the limit and
        // raises the alert.
        delegate.setMaximumOSVersionCode(0x10F0);
        delegate.setupApplicationSupport();
        // The web page opens after the alert and before the termination notice; the exit comes
        // last.
        EXPECT_EQ(m_events, (QStringList{QStringLiteral("alert Unknown operating system version"),
                                         QStringLiteral("open https://www.quorvel.com/tarnwick/"),
                                         QStringLiteral("will terminate"), QStringLiteral("exit 0")}));
        // Nothing is logged because the limit ends the start-up before its first line is written.
        EXPECT_TRUE(startupLines().isEmpty());
        ASSERT_EQ(m_alerts->shown.size(), 1);
        const QRVAlert &alert = m_alerts->shown.first();
        EXPECT_EQ(alert.style, QRVAlert::Style::Critical);
        EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Open web page"), QStringLiteral("Cancel")}));
        EXPECT_TRUE(alert.informativeText.startsWith(
            QStringLiteral("You are using macOS Version 10.15.7. Tarnwick has not been tested with this system version.")));
        EXPECT_TRUE(alert.informativeText.endsWith(QStringLiteral("\n\nThis is Tarnwick Version 2.2 (Build 200821).")));
    }
    // Both blocks share the fixture, so the first one's events and alerts must not count in the
    // second.
    m_events.clear();
    m_alerts->shown.clear();
    {
        SCOPED_TRACE("environment check fails");
        FailingEnvironmentDelegate delegate;
        delegate.setupApplicationSupport();
        EXPECT_EQ(m_events,
                  (QStringList{QStringLiteral("alert fatal"), QStringLiteral("will terminate"), QStringLiteral("exit 0")}));
        // The failure's own line is the last: no later stage is logged, although the recorded exit
        // lets the code return here.
        EXPECT_EQ(startupLines().mid(startupLines().size() - 2),
                  (QStringList{QStringLiteral("First stage of startup passed successfully."),
                               QStringLiteral("Privileged daemons folder missing.")}));
    }
}

TEST_F(StartupFixture, OSLimitBelowTheRunningVersionOrZeroNeverAlerts)
{
    // Zero stands for no limit, and 0x1100 lies above the running 0x10f7; neither may stop the
    // start-up.
    for (quint64 limit : {quint64(0), quint64(0x1100)}) {
        SoundEnvironmentDelegate delegate;
        delegate.setMaximumOSVersionCode(limit);
        delegate.setupApplicationSupport();
        EXPECT_TRUE(m_alerts->shown.isEmpty()) << limit;
        EXPECT_EQ(startupLines().last(), QStringLiteral("Application setup completed.")) << limit;
    }
}

TEST_F(StartupFixture, TerminationRunsTheWillTerminateWorkOnce)
{
    QRVApplicationDelegate delegate;
    delegate.terminate();
    // The recorded exit returns, so a second call is possible here. It exits again but does not
    // repeat the notice.
    delegate.terminate();
    EXPECT_EQ(m_events, (QStringList{QStringLiteral("will terminate"), QStringLiteral("exit 0"), QStringLiteral("exit 0")}));
}

TEST_F(StartupFixture, ContactActions)
{
    QRVApplicationDelegate delegate;
    // The subject is handed over already percent-encoded and must reach the mailto URL unchanged;
    // encoding it again would turn %20 into %2520.
    delegate.setInternationalApplicationName(QStringLiteral("Tarnwick"), 1, 1170, QStringLiteral("Tarnwick%20Feedback"),
                                             QString());
    delegate.contactAuthor();
    delegate.contactWebSite();
    EXPECT_EQ(m_events, (QStringList{QStringLiteral("open mailto:support@quorvel.com?subject=Tarnwick%20Feedback"),
                                     QStringLiteral("open https://www.quorvel.com/tarnwick/")}));
}

TEST_F(StartupFixture, LocationAlertAnswers)
{
    // The third answer, copying, needs a real bundle and is covered by
    // CopyFromTheDistributionImage.
    const struct
    {
        const char *name;
        int answer;
        bool terminates;
    } cases[] = {
        {"Continue", QRVAlert::FirstButtonReturn, false},
        {"Quit", QRVAlert::SecondButtonReturn, true},
    };
    for (const auto &c : cases) {
        m_events.clear();
        m_alerts->answers = {c.answer};
        QRVApplicationDelegate delegate;
        delegate.setInternationalApplicationName(QStringLiteral("Tarnwick"), 1, 1170, QString(), QString());
        delegate.runApplicationLocationAlert();
        EXPECT_EQ(delegate.hasTerminated(), c.terminates) << c.name;
        EXPECT_EQ(m_alerts->shown.last().buttons,
                  (QStringList{QStringLiteral("Continue"), QStringLiteral("Quit"), QStringLiteral("Copy automatically")}));
        EXPECT_TRUE(m_alerts->shown.last().informativeText.startsWith(QStringLiteral("Tarnwick can be used this way, but macOS")));
    }
}

TEST_F(StartupFixture, CopyFromTheDistributionImage)
{
    // A bundle whose program exists, copied into the root's "/Applications" and started there.
    const QString bundle = m_bundles.filePath(QStringLiteral("Tarnwick.app"));
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
    QFile program(bundle + QStringLiteral("/Contents/MacOS/Tarnwick"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    // The script leaves its mark beside itself, wherever it runs, so a mark in the copied bundle
    // proves that the copy was started and not the original.
    program.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    {
        SCOPED_TRACE("no Applications folder");
        m_alerts->answers = {QRVAlert::ThirdButtonReturn};
        QRVApplicationDelegate delegate;
        // A plain file with the folder's name makes the copy fail. The delegate then shows a
        // second alert and keeps running.
        const QString blocker = m_root.path(QStringLiteral("/Applications"));
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the folder should be
        file.close();
        delegate.runApplicationLocationAlert();
        EXPECT_FALSE(delegate.hasTerminated());
        EXPECT_EQ(m_alerts->shown.size(), 2); // the location alert, then the error
        QFile::remove(blocker);
    }
    {
        SCOPED_TRACE("copied and started");
        m_alerts->answers = {QRVAlert::ThirdButtonReturn};
        QRVApplicationDelegate delegate;
        ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Applications")));
        delegate.runApplicationLocationAlert();
        EXPECT_TRUE(delegate.hasTerminated());
        const QString started = m_root.path(QStringLiteral("/Applications/Tarnwick.app/Contents/MacOS/started"));
        // The started program runs as a process of its own, so its mark may come late; this waits
        // up to 100 times 20 ms, two seconds.
        for (int i = 0; i < 100 && !QFile::exists(started); ++i)
            QThread::msleep(20);
        EXPECT_TRUE(QFile::exists(started));
    }
}

TEST(QRVApplicationDelegate, DistributionImageNeedsBGFolderAndImageMountFlags)
{
    QTemporaryDir folder;
    const QString bundle = folder.filePath(QStringLiteral("Tarnwick.app"));
    // The answer needs the folder and three flags together: 0x1 for read-only, 0x1000 for a local
    // volume and 0x200000 for ignored owners, in sum 0x201001. Each refused row with a working
    // call lacks one of these four; the extra 0x8 does no harm.
    const struct
    {
        const char *name;
        bool hasBG;
        bool statfsWorks;
        quint64 flags;
        bool expected;
    } cases[] = {
        {"image", true, true, 0x201001, true},
        {"image with more flags", true, true, 0x201001 | 0x8, true},
        {"no .BG on a read-only local volume", false, true, 0x201001, false},
        {".BG on a writable volume", true, true, 0x201000, false},
        {".BG on a remote read-only volume", true, true, 0x200001, false},
        {"owners kept", true, true, 0x1001, false},
        {"statfs fails", true, false, 0x201001, false},
    };
    for (const auto &c : cases) {
        // Clears what the previous row left; rmdir() simply fails when there is no folder, while a
        // leftover would make the mkdir() below fail.
        QDir(folder.path()).rmdir(QStringLiteral(".BG"));
        if (c.hasBG) {
            ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral(".BG")));
        }
        const bool answer = QRVApplicationDelegate::isApplicationRunningFromDistributionImage(
            bundle, [&](const QString &path, quint64 *flags) {
                // The volume is asked about through the folder that holds the bundle. The bundle
                // itself is never created, since only its path matters.
                EXPECT_EQ(path, folder.path());
                *flags = c.flags;
                // The flags are filled in even for the failing row, so its refusal can only come
                // from the return value.
                return c.statfsWorks;
            });
        EXPECT_EQ(answer, c.expected) << c.name;
    }
}

TEST(QRVApplicationDelegate, MountFlagsOfLinuxFileSystems)
{
    // ST_RDONLY becomes 0x1. Disc and FAT types add 0x201000, local with ignored owners; ext4 adds
    // only 0x1000, and NFS adds nothing because it is remote.
    const struct
    {
        const char *name;
        long type;
        unsigned long linuxFlags;
        quint64 expected;
    } cases[] = {
        {"read-only ISO 9660", ISOFS_SUPER_MAGIC, ST_RDONLY, 0x201001},
        {"read-only UDF", UDF_SUPER_MAGIC, ST_RDONLY, 0x201001},
        {"writable FAT", MSDOS_SUPER_MAGIC, 0, 0x201000},
        {"read-only ext4", EXT4_SUPER_MAGIC, ST_RDONLY, 0x1001},
        {"read-only NFS", NFS_SUPER_MAGIC, ST_RDONLY, 0x1},
    };
    for (const auto &c : cases) {
        struct statfs fileSystem = {};
        fileSystem.f_type = c.type;
        fileSystem.f_flags = c.linuxFlags;
        EXPECT_EQ(QRVApplicationDelegate::mountFlagsForFileSystem(fileSystem), c.expected) << c.name;
    }
}

TEST(QRVApplicationDelegate, PresentedVersion)
{
    // Without a short version the result is empty, even with a build number, whereas the about
    // panel keeps its layout text.
    const struct
    {
        const char *name;
        QVariantMap info;
        QVariantMap localized;
        QString expected;
    } cases[] = {
        {"short version and build",
         {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.2")}, {QStringLiteral("CFBundleVersion"), QStringLiteral("200821")}},
         {},
         QStringLiteral("Version 2.2 (Build 200821)")},
        {"no build", {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.2")}}, {}, QStringLiteral("Version 2.2")},
        {"build not a string",
         {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.2")}, {QStringLiteral("CFBundleVersion"), 200821}},
         {},
         QStringLiteral("Version 2.2")},
        {"localized short version wins",
         {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.2")}},
         {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.2 beta")}},
         QStringLiteral("Version 2.2 beta")},
        {"no short version", {{QStringLiteral("CFBundleVersion"), QStringLiteral("200821")}}, {}, QString()},
    };
    // One delegate serves all rows: it has to read the bundle at each call, as the bundle changes
    // after it was made.
    QRVApplicationDelegate delegate;
    for (const auto &c : cases) {
        ApplicationBundle::setMainBundle(ApplicationBundle(QString(), c.info, c.localized));
        EXPECT_EQ(delegate.presentedVersion(), c.expected) << c.name;
    }
    // A plain TEST has no TearDown(), so the test itself must leave the embedded dictionary for
    // those that follow.
    ApplicationBundle::setMainBundle(ApplicationBundle(QString(), ApplicationBundle::embeddedInfoDictionary()));
}

TEST(QRVApplicationDelegate, IdentityAndServices)
{
    QRVApplicationDelegate delegate;
    EXPECT_EQ(delegate.applicationName(), QStringLiteral("QRV Generic Application"));
    EXPECT_EQ(delegate.versionCode(), 256u);
    EXPECT_EQ(delegate.feedbackSubject(), QStringLiteral("Default%20Subject"));
    delegate.setInternationalApplicationName(QStringLiteral("Tarnwick"), 7, 1170, QStringLiteral("Tarnwick"),
                                             QStringLiteral("Repository"));
    EXPECT_EQ(delegate.keyChainServiceName(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(delegate.productCode(), 7u);
    EXPECT_EQ(delegate.updateRepositoryName(), QStringLiteral("Repository"));

    const Error resume = QRVApplicationDelegate::errorForWindowResumeFailure();
    EXPECT_EQ(resume.domain(), QStringLiteral("com.quorvel.library"));
    EXPECT_EQ(resume.code(), 9200);
    EXPECT_EQ(resume.localizedDescription(), QStringLiteral("Received Resume restoration information for unknown window."));

    // Created just before the call, so that it receives the error which the base class logs along
    // with the null result.
    CapturingLogSink sink;
    EXPECT_EQ(delegate.availablePrivilegedOperationSet(), nullptr);
    EXPECT_TRUE(sink.contains(LogLevel::Error, QStringLiteral("[Critical] The method availablePrivilegedOperationSet must "
                                                              "be overridden by a subclass of the application delegate.")));
}

TEST(BundleStringTables, LaterFoldersWinAndMissingTextsFallBack)
{
    QTemporaryDir translations;
    QFile file(translations.filePath(QStringLiteral("QRVPrivilegedTool.plist")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file name is the translation context, so these entries serve QRVPrivilegedTool only.
    // URL_WEBSITE is an integer here, which does not count as text.
    file.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>You canceled the operation.</key>"
               "<string>Vorgang abgebrochen.</string><key>URL_WEBSITE</key><integer>1</integer></dict></plist>");
    file.close();
    BundleStringTables tables({BundleStringTables::EmbeddedFolder, translations.path()});
    QCoreApplication::installTranslator(&tables);
    EXPECT_EQ(QCoreApplication::translate("Main", "URL_WEBSITE"), QStringLiteral("https://www.quorvel.com/tarnwick/"));
    EXPECT_EQ(QCoreApplication::translate("QRVPrivilegedTool", "You canceled the operation."), QStringLiteral("Vorgang abgebrochen."));
    // The integer is not converted to 1; the lookup falls back to the key, as it does for an
    // unknown text.
    EXPECT_EQ(QCoreApplication::translate("QRVPrivilegedTool", "URL_WEBSITE"), QStringLiteral("URL_WEBSITE"));
    EXPECT_EQ(QCoreApplication::translate("Main", "Not in any table"), QStringLiteral("Not in any table"));
    // The tables are local to this test, and a translator applies to the whole process, so it is
    // taken out before they go.
    QCoreApplication::removeTranslator(&tables);
}

TEST(ApplicationBundle, LayoutOfTheBuiltBundle)
{
    EXPECT_EQ(ApplicationBundle::bundlePathForExecutable(QStringLiteral("/Applications/Tarnwick.app/Contents/MacOS/Tarnwick")),
              QStringLiteral("/Applications/Tarnwick.app"));
    // A bundle is recognised only by the Contents/MacOS folders around the program; the third path
    // has MacOS without Contents and gives an empty path too.
    EXPECT_EQ(ApplicationBundle::bundlePathForExecutable(QStringLiteral("/usr/bin/Tarnwick")), QString());
    EXPECT_EQ(ApplicationBundle::bundlePathForExecutable(QStringLiteral("/x/MacOS/Tarnwick")), QString());

    const ApplicationBundle built(QStringLiteral(TARNWICK_BINARY_DIR "/Tarnwick.app"));
    EXPECT_EQ(built.bundleIdentifier(), QStringLiteral("com.quorvel.system.tarnwick"));
    EXPECT_EQ(built.infoDictionary(), ApplicationBundle::embeddedInfoDictionary());
    EXPECT_TRUE(QFileInfo(built.bundlePath() + QStringLiteral("/Contents/MacOS/Tarnwick")).isExecutable());
    EXPECT_TRUE(QFileInfo(built.resourcePath() + QStringLiteral("/Strings/Main.plist")).isFile());
    // The helper copy that the installation puts in place, and its launchd description.
    const QString services = built.bundlePath() + QStringLiteral("/Contents/Library/LaunchServices/");
    EXPECT_TRUE(QFileInfo(services + QStringLiteral("Helvane")).isExecutable());
    // The label has to be a string equal to the helper's file name. Comparing with a QVariant also
    // fails if the entry is missing, since the value is then invalid.
    EXPECT_EQ(PropertyList::readFile(services + QStringLiteral("Helvane.plist")).toMap().value(QStringLiteral("Label")),
              QVariant(QStringLiteral("Helvane")));
}
