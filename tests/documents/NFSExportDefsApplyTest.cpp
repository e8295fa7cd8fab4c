// Apply of the share definitions end to end, as root: the built helper on a fixture root writes
// "/etc/exports", the nfsd stand-in running on that root rereads it once, and the announcement
// follows a second later. In a private network with a port mapper, nfsd serves what Apply wrote
// through the real NFS server, and the system's own showmount sees it come and go.

#include "app/ScriptedPasswordPrompter.h"
#include "documents/NFSExportDefsTopic.h"
#include "helper/RunningHelperTest.h"
#include "platform/NotificationCenter.h"
#include "protocol/QRVPrivilegedError.h"
#include "ReadyHelperPerformer.h"
#include "support/DaemonProcess.h"
#include "support/LoopbackRPCServers.h"
#include "support/StandInProgram.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using NFSExportDefsApply = RunningHelperTest;

// Takes one new share through the whole cycle: validate, authenticate, write, signal. The checks
// are exact counts: one password prompt, one reread by the server and one notification from the
// topic, so a step that runs twice fails the test as surely as one that does not run.
TEST_F(NFSExportDefsApply, WritesTheFileAndTheServerRereadsItOnce)
{
    ScriptedPasswordPrompter::State &passwords = ScriptedPasswordPrompter::install();
    passwords.answers = {HelperTestEnvironment::RootPassword};
    // No grace date may be left from earlier, or the write could go through without a prompt and
    // the count of one password reason below would not hold.
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);

    ASSERT_TRUE(root().makeFolder(QStringLiteral("/srv/a")));
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/tmp"), 01777));
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/var/run")));
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/sbin")));
    // The server runs from this copy at the daemon's path under the fixture root, not from where
    // it was built, so that the topic's lookup on that root can recognise it.
    ASSERT_TRUE(QFile::copy(StandInProgram::path(QStringLiteral("nfsd")), root().path(NFSExportDefsTopic::DaemonPath)));
    ASSERT_TRUE(root().writeFile(NFSExportDefsTopic::ExportsFilePath, "# managed by hand\n"));
    DaemonProcess server;
    ASSERT_TRUE(server.start(root().path(NFSExportDefsTopic::DaemonPath), {},
        {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root().location()}));
    ASSERT_TRUE(server.waitUntil([&] { return QFile::exists(root().path(QStringLiteral("/var/run/nfsd.pid"))); }));

    ReadyHelperPerformer performer;
    ASSERT_TRUE(performer.waitUntilReady());

    const auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
    ASSERT_TRUE(topic);
    EXPECT_TRUE(topic->isExportsFileOK());
    auto share = std::make_shared<NFSExport>();
    share->setExportPath(QStringLiteral("/srv/a"));
    topic->mutableExportDefinitions().append(share);

    // Keeps the sender of each notification as a bare address. It is compared with topic.get() at
    // the end and is not dereferenced.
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
    // The hand-written comment line stays first and the new share goes behind it. The share was
    // given no more than a path, so the "-ro" comes from the defaults of a new NFSExport.
    EXPECT_EQ(root().readFile(NFSExportDefsTopic::ExportsFilePath), QByteArray("# managed by hand\n/srv/a -ro\n"));
    EXPECT_FALSE(topic->isEdited());
    EXPECT_EQ(passwords.reasons.size(), 1);
    ASSERT_TRUE(topic->makeLocalSystemReadConfigurationChanges());

    const auto reloads = [&] { return root().readFile(QStringLiteral("/var/run/nfsd.reloads")); };
    // The two waits follow the order of events: first the server's log gets its line, then the
    // delayed announcement arrives. Each limit leaves room beyond the expected delay, and each
    // wait ends as soon as its condition holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reloads().isEmpty(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !posted.isEmpty(); }, 3000));
    // Both events have been seen once by now. The extra pause gives an unwanted second reread or
    // second notification time to arrive before the exact comparisons below.
    QTest::qWait(300);
    EXPECT_EQ(reloads(), QByteArray("reload 1: accepted, 1 shares\n"));
    EXPECT_EQ(posted, QList<const void *>{topic.get()});
    NotificationCenter::defaultCenter().removeObserver(observation);
    QRVPasswordPrompter::setSharedPrompter(nullptr);
}

// One Apply cycle of the topic in the document's order, up to the reread; false with a failure.
testing::AssertionResult apply(NFSExportDefsTopic &topic)
{
    // The validation wants somewhere to report a warning, but this function does not look at it: a
    // warning alone does not stop the cycle, a failed validation does.
    bool hasWarning = false;
    Error error;
    if (!topic.documentDataIsValidHasWarning(&hasWarning, &error))
        return testing::AssertionFailure() << qPrintable(error.localizedDescription());
    // Unlike the first test, no separate authentication step comes before the write. Whether the
    // write worked is asked of isSuccess(), because an Error comes back in both cases.
    const Error written = topic.writeToConfigurationStore();
    if (!QRVPrivilegedError::isSuccess(written))
        return testing::AssertionFailure() << qPrintable(written.localizedDescription());
    if (!topic.makeLocalSystemReadConfigurationChanges())
        return testing::AssertionFailure() << "nfsd was not signalled";
    return testing::AssertionSuccess();
}

// The helper, and all the test starts, in a private network with a port mapper.
class NFSExportDefsServedApply : public RunningHelperTest
{
protected:
    // The order matters. The two skips come first, so that nothing is started where the test
    // cannot run, then the port mapper, and last the base class, whose helper has to find the
    // network in place. A skip or a failed assertion here returns at once, and the base SetUp() is
    // then not reached.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper runs as root";
        if (!m_servers.isAvailable())
            GTEST_SKIP() << qPrintable(m_servers.skipReason());
        QString problem;
        ASSERT_TRUE(m_servers.startPortMapper(&problem)) << qPrintable(problem);
        RunningHelperTest::SetUp();
    }

    // Made with the fixture, so that the helper SetUp() starts is inside the network too.
    LoopbackRPCServers m_servers;
};

// Starts with one share in the file, adds a second, then removes it again, and after each Apply
// compares the complete export list with what the server should serve.
TEST_F(NFSExportDefsServedApply, TheServerServesWhatApplyWroteAndDropsWhatItRemoved)
{
    ScriptedPasswordPrompter::State &passwords = ScriptedPasswordPrompter::install();
    passwords.answers = {HelperTestEnvironment::RootPassword};
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);

    for (const char *folder : {"/srv/a", "/srv/b", "/var/run", "/sbin"})
        ASSERT_TRUE(root().makeFolder(QString::fromLatin1(folder)));
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/tmp"), 01777));
    ASSERT_TRUE(QFile::copy(StandInProgram::path(QStringLiteral("nfsd")), root().path(NFSExportDefsTopic::DaemonPath)));
    // The line is already in the form in which the topic writes it, options before the client, so
    // the final comparison can expect exactly these bytes again.
    ASSERT_TRUE(root().writeFile(NFSExportDefsTopic::ExportsFilePath, "/srv/b -ro 127.0.0.1\n"));
    DaemonProcess server;
    ASSERT_TRUE(server.start(m_servers.network().launcher(),
        m_servers.network().launcherArguments(root().path(NFSExportDefsTopic::DaemonPath), {}),
        {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root().location()}));
    ASSERT_TRUE(server.waitUntil([&] { return QFile::exists(root().path(QStringLiteral("/var/run/nfsd.pid"))); }));
    const auto exportList = [] {
        return StandInProgram::run(QStringLiteral("showmount"), {QStringLiteral("-e"), QStringLiteral("127.0.0.1")}).output;
    };
    // The blank after "/srv/b" ends the path, so a longer path with the same beginning would not
    // match. The server has to register before it can be listed, hence a longer limit than for the
    // later rereads.
    ASSERT_TRUE(server.waitUntil([&] { return exportList().contains(QStringLiteral("/srv/b ")); }, 20000)) << qPrintable(exportList());

    ReadyHelperPerformer performer;
    ASSERT_TRUE(performer.waitUntilReady());

    const auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
    ASSERT_TRUE(topic);
    ASSERT_TRUE(topic->readFromConfigurationStore());
    ASSERT_EQ(topic->exportDefinitions().size(), 1);
    // This share is built from text but belongs to no line of the file, which NoSourceLine says.
    // It is therefore written as a new entry behind the existing one.
    auto share = NFSExport::initFromExportsLine(QStringLiteral("/srv/a 127.0.0.1 192.0.2.7"), NFSExport::NoSourceLine);
    ASSERT_TRUE(share);
    topic->mutableExportDefinitions().append(share);
    ASSERT_TRUE(apply(*topic));
    // In the server's order, with its clients as the server writes them.
    const QString bothListed = QStringLiteral("Exports list on 127.0.0.1:\n"
                                              "/srv/b                              127.0.0.1/32\n"
                                              "/srv/a                              127.0.0.1/32 192.0.2.7/32\n");
    EXPECT_TRUE(server.waitUntil([&] { return exportList() == bothListed; }, 5000)) << qPrintable(exportList());

    // Index 1 is the share appended above; index 0 is still "/srv/b" from the file.
    topic->mutableExportDefinitions().removeAt(1);
    ASSERT_TRUE(apply(*topic));
    const QString oneListed = QStringLiteral("Exports list on 127.0.0.1:\n"
                                             "/srv/b                              127.0.0.1/32\n");
    EXPECT_TRUE(server.waitUntil([&] { return exportList() == oneListed; }, 5000)) << qPrintable(exportList());
    EXPECT_EQ(root().readFile(NFSExportDefsTopic::ExportsFilePath), QByteArray("/srv/b -ro 127.0.0.1\n"));
    // One line for each of the two Apply cycles: two shares after the addition, one after the
    // removal. A third line would mean a reread that nobody asked for.
    EXPECT_EQ(root().readFile(QStringLiteral("/var/run/nfsd.reloads")),
              QByteArray("reload 1: accepted, 2 shares, serving /srv/b /srv/a\n"
                         "reload 2: accepted, 1 shares, serving /srv/b\n"));
    EXPECT_EQ(server.stop(), 0);
    QRVPasswordPrompter::setSharedPrompter(nullptr);
}

} // namespace
