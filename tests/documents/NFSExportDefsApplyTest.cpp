// Apply of the share definitions end to end, as root: the built helper on a fixture root writes
// "/etc/exports", the nfsd stand-in running on that root rereads it once, and the announcement
// follows a second later.

#include "app/ProductTestDelegate.h"
#include "app/QRVApplicationDelegateOperationPerformer.h"
#include "app/ScriptedPasswordPrompter.h"
#include "documents/NFSExportDefsTopic.h"
#include "helper/HelperTestEnvironment.h"
#include "platform/NotificationCenter.h"
#include "protocol/QRVPrivilegedError.h"
#include "support/DaemonProcess.h"
#include "support/StandInProgram.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(NFSExportDefsApply, WritesTheFileAndTheServerRereadsItOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the helper runs as root";
    HelperTestEnvironment environment;
    QString problem;
    ASSERT_TRUE(environment.isValid(&problem)) << problem.toStdString();
    TemporarySystemRoot &root = environment.root();
    QFile helper(HelperTestEnvironment::helperProgram());
    ASSERT_TRUE(helper.open(QIODevice::ReadOnly));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/Library/PrivilegedHelperTools/Helvane"), helper.readAll(), 0544));
    ASSERT_TRUE(environment.startHelper()) << environment.helperLog().toStdString();
    ScriptedPasswordPrompter::State &passwords = ScriptedPasswordPrompter::install();
    passwords.answers = {HelperTestEnvironment::RootPassword};
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);

    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/tmp"), 01777));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/var/run")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/sbin")));
    ASSERT_TRUE(QFile::copy(StandInProgram::path(QStringLiteral("nfsd")), root.path(NFSExportDefsTopic::DaemonPath)));
    ASSERT_TRUE(root.writeFile(NFSExportDefsTopic::ExportsFilePath, "# managed by hand\n"));
    DaemonProcess server;
    ASSERT_TRUE(server.start(root.path(NFSExportDefsTopic::DaemonPath), {},
        {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.location()}));
    ASSERT_TRUE(server.waitUntil([&] { return QFile::exists(root.path(QStringLiteral("/var/run/nfsd.pid"))); }));

    const auto withoutPerformer = qScopeGuard([] { QRVPrivilegedOperationPerformer::setSharedPerformer(nullptr); });
    ProductTestDelegate delegate;
    // As the application object does: the topics' operations go through this delegate.
    QRVPrivilegedOperationPerformer::setSharedPerformer(std::make_unique<QRVApplicationDelegateOperationPerformer>(&delegate));
    delegate._declarePrivilegedHelperToBeReady();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.isPrivilegedHelperReady(); }, 10000));

    const auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
    ASSERT_TRUE(topic);
    EXPECT_TRUE(topic->isExportsFileOK());
    auto share = std::make_shared<NFSExport>();
    share->setExportPath(QStringLiteral("/srv/a"));
    topic->mutableExportDefinitions().append(share);

    QList<const void *> posted;
    const NotificationCenter::Token observation = NotificationCenter::defaultCenter().addObserver(
        NFSExportDefsTopic::ConfigurationDidChangeNotification, nullptr, nullptr,
        [&](const Notification &notification) { posted.append(notification.object); });

    // The Apply cycle, in the document's order.
    bool hasWarning = false;
    Error error;
    ASSERT_TRUE(topic->documentDataIsValidHasWarning(&hasWarning, &error)) << qPrintable(error.localizedDescription());
    ASSERT_TRUE(topic->authenticateWriteOperationIfNecessary());
    const Error written = topic->writeToConfigurationStore();
    ASSERT_TRUE(QRVPrivilegedError::isSuccess(written)) << qPrintable(written.localizedDescription());
    EXPECT_EQ(root.readFile(NFSExportDefsTopic::ExportsFilePath), QByteArray("# managed by hand\n/srv/a -ro\n"));
    EXPECT_FALSE(topic->isEdited());
    EXPECT_EQ(passwords.reasons.size(), 1);
    ASSERT_TRUE(topic->makeLocalSystemReadConfigurationChanges());

    const auto reloads = [&] { return root.readFile(QStringLiteral("/var/run/nfsd.reloads")); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reloads().isEmpty(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !posted.isEmpty(); }, 3000));
    QTest::qWait(300);
    EXPECT_EQ(reloads(), QByteArray("reload 1: accepted, 1 shares\n"));
    EXPECT_EQ(posted, QList<const void *>{topic.get()});
    NotificationCenter::defaultCenter().removeObserver(observation);
    QRVPasswordPrompter::setSharedPrompter(nullptr);
}

} // namespace
