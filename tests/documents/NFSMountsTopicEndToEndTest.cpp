// A manual mount as root, end to end: the dialog's request goes through the built helper, which
// runs the stand-in mount program of the fixture root; the topic lists what it recorded, the
// report sheet shows the kernel's report of it, and an unmount through the helper removes it.

#include "app/ApplicationBundle.h"
#include "app/ScriptedAlertPresenter.h"
#include "app/ScriptedPasswordPrompter.h"
#include "documents/NFSMountsTopic.h"
#include "documents/QRVArrayController.h"
#include "helper/RunningHelperTest.h"
#include "model/NFSMountInfo.h"
#include "platform/SimulatedMountTable.h"
#include "support/SettingsFolderScope.h"
#include "support/StandInProgram.h"
#include "ReadyHelperPerformer.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using NFSMountsTopicEndToEnd = RunningHelperTest;

// Runs one mount through its whole life in a single test, since each stage needs the state the
// stage before it left: programs and folder in the fixture root, then the mount, its row in the
// topic, its report, and the unmount. The simulated mount table is what the mount programs and the
// topic share, so the test reads it directly as well as through the topic.
TEST_F(NFSMountsTopicEndToEnd, MountThroughTheDialogAsRootListReportAndUnmount)
{
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/sbin")));
    // The programs are copied into the fixture root with mode 0755, because they have to be
    // executable where the helper looks for them.
    for (const QString &name : {QStringLiteral("mount"), QStringLiteral("umount")}) {
        QFile program(StandInProgram::path(name));
        ASSERT_TRUE(program.open(QIODevice::ReadOnly));
        ASSERT_TRUE(root().writeFile(QStringLiteral("/sbin/") + name, program.readAll(), 0755));
    }
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/Volumes/data")));
    ScriptedPasswordPrompter::State &passwords = ScriptedPasswordPrompter::install();
    passwords.answers = {HelperTestEnvironment::RootPassword};
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
    ScriptedAlertPresenter::State &alerts = ScriptedAlertPresenter::install();
    const SettingsFolderScope settings;
    // The helper runs utilities only for an application that names its bundle.
    const ApplicationBundle previousBundle = ApplicationBundle::mainBundle();
    ApplicationBundle::setMainBundle(ApplicationBundle(QStringLiteral(TARNWICK_BINARY_DIR "/Tarnwick.app")));
    // The guard holds its own copy of the previous bundle and puts it back even when an ASSERT
    // leaves the test early.
    const auto restoreBundle = qScopeGuard([previousBundle] { ApplicationBundle::setMainBundle(previousBundle); });

    const auto withoutPrompter = qScopeGuard([] { QRVPasswordPrompter::setSharedPrompter(nullptr); });
    ReadyHelperPerformer performer;
    ASSERT_TRUE(performer.waitUntilReady());

    const auto topic = ConfigurationTopic::create<NFSMountsTopic>();
    ASSERT_TRUE(topic);
    EXPECT_TRUE(topic->activeNFSFileSystems().isEmpty());
    topic->staticMountRequest().setMountSpecifier(QStringLiteral("fileserver:/export/data"));
    topic->staticMountRequest().setMountPoint(QStringLiteral("/Volumes/data"));
    topic->staticMountRequest().setIsReadOnly(true);
    // Not owned means the mount goes through the helper, which is why the recorded owner below is
    // user 0.
    topic->setOwnedModeSelected(false);
    // The dialog as the user ends it: Mount.
    QTimer::singleShot(0, topic->staticMountPanel(), [&topic] { topic->closeStaticMountPanel(1); });
    // This blocks until the dialog ends, so the closing call had to be queued before it; the zero
    // timer fires inside the dialog's own event loop.
    topic->runStaticMountDialog();
    // No alert is expected up to here. Any that came up is reported with its text, which tells
    // more than a wrong count would.
    for (const QRVAlert &alert : alerts.shown)
        ADD_FAILURE() << qPrintable(alert.messageText + QLatin1Char(' ') + alert.informativeText);

    const QList<SimulatedMountTable::Mount> recorded = SimulatedMountTable::read();
    ASSERT_EQ(recorded.size(), 1) << m_environment.helperLog().toStdString();
    EXPECT_EQ(recorded[0].source, QStringLiteral("fileserver:/export/data"));
    EXPECT_EQ(recorded[0].owner, 0u);
    EXPECT_TRUE(recorded[0].flags & QRVActiveFileSystem::ReadOnly);
    // The topic learns of the mount through the event loop, so its list is waited for, while the
    // table could be read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return topic->activeNFSFileSystems().size() == 1; }, 5000));
    EXPECT_EQ(topic->activeNFSFileSystems().first().mountPointPath(), QStringLiteral("/Volumes/data"));
    EXPECT_EQ(QSettings().value(NFSMountsTopic::RecentStaticMountsDefaultsKey).toList().size(), 1);

    topic->mountsController()->setSelectionIndex(0);
    topic->openMountInfoSheet();
    const auto report = NFSMountInfo::initForMountPath(QStringLiteral("/Volumes/data"));
    ASSERT_TRUE(report);
    EXPECT_TRUE(topic->mountInfoText()->toPlainText().startsWith(QStringLiteral("/Volumes/data from fileserver:/export/data")));
    EXPECT_EQ(topic->mountInfoText()->toPlainText(), report->localizedDescription());
    topic->closeMountInfoSheet();

    // Unmount, and remove the emptied folder.
    alerts.answers = {QRVAlert::SecondButtonReturn};
    // The scripted second button is Yes to removing the mount point, so this one call both
    // unmounts and deletes the folder.
    topic->performMountAction();
    EXPECT_TRUE(SimulatedMountTable::read().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return topic->activeNFSFileSystems().isEmpty(); }, 5000));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Do you like to remove the mount point?"));
    EXPECT_FALSE(QFile::exists(root().path(QStringLiteral("/Volumes/data"))));
}

} // namespace
