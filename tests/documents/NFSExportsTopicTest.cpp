/*
 * Runs the shared objects topic and the export chooser panel against a port mapper and an NFS
 * server on loopback. The topic loads a list through the shared export fetcher, and the tests
 * compare that list with the paths the servers export. The fetcher and its cache outlive a single
 * test, so the fixture gives it a clock that only moves forward. Fetches are counted from the
 * captured log, which is how a cached list is told from a newly asked one.
 */
#include "documents/NFSConfigDocument.h"
#include "documents/NFSExportsPanel.h"
#include "documents/NFSExportsTopic.h"
#include "documents/NFSServiceBrowsePanel.h"
#include "documents/QRVArrayController.h"
#include "foundation/QRVRPCExportFetcher.h"
#include "platform/NotificationCenter.h"

#include "support/CapturingLogSink.h"
#include "support/EnvironmentVariableScope.h"
#include "support/LoopbackRPCServerTest.h"
#include "support/RPCUtilityStandIns.h"
#include "support/TemporarySystemRoot.h"

#include <QDir>
#include <QLabel>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The fetch count rests on this exact wording at the start of a log message. If the logged text
// changes, fetches() drops to 0.
const QString TryingPrefix = QStringLiteral("Trying to fetch export list from ");

// The real port mapper and NFS server on loopback, the stand-in utilities under a system root,
// and a clock of the test's own for the shared fetcher's cache.
class NFSExportsTopicTest : public LoopbackRPCServerTest<RPCServerSet::PortMapperAndNFSServer>
{
protected:
    void SetUp() override
    {
        // The base class may skip the test or fail fatally, but either one only returns from its
        // own SetUp, so the outcome has to be checked before going on.
        LoopbackRPCServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(installRPCUtilityStandIns(m_root)) << "the stand-in programs are not built";
        // Whatever an earlier test left in the cache is long out of date.
        s_now += 60000;
        // The lambda captures nothing and reads a static, so the shared fetcher can still call it
        // after this fixture is destroyed.
        QRVRPCExportFetcher::sharedFetcher().setClock([] { return s_now; });
    }

    // List equality is ordered, so the plain path must come first and the path with blanks second.
    QList<QVariantMap> serverExports() const
    {
        QList<QVariantMap> exports;
        for (const QString &path : {servers().exportedPath(), servers().exportedPathWithBlanks()})
            exports.append(QVariantMap{{QRVRPCExportFetcher::ExportedPathKey, path},
                                       {QRVRPCExportFetcher::ClientListKey, QVariantList{QStringLiteral("127.0.0.1/32")}}});
        return exports;
    }

    // The log sink belongs to the fixture, so the count starts at zero for every test.
    int fetches() const
    {
        int count = 0;
        for (const QString &message : m_log.messages())
            count += message.startsWith(TryingPrefix) ? 1 : 0;
        return count;
    }

    // Milliseconds, shared by all tests of the process and never set back. A lower value could
    // make an old cache entry look fresh again.
    static inline qint64 s_now = 0;
    // The browse panel must never reach the machine's own bus.
    const EnvironmentVariableScope m_noSystemBus{"DBUS_SYSTEM_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/tarnwick-test-bus")};
    TemporarySystemRoot m_root;
    CapturingLogSink m_log;
};

} // namespace

TEST_F(NFSExportsTopicTest, ThisComputerFirstThenTheDocumentsHostAndBack)
{
    std::unique_ptr<NFSExportsTopic> topic = ConfigurationTopic::create<NFSExportsTopic>();
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->localizedName(), QStringLiteral("Shared Objects"));
    EXPECT_TRUE(NFSExportsTopic::isRelevantInConfigurationMode(0));
    EXPECT_TRUE(NFSExportsTopic::isRelevantInConfigurationMode(1));
    EXPECT_FALSE(NFSExportsTopic::isRelevantInConfigurationMode(2));
    EXPECT_TRUE(NFSExportsTopic::isRelevantForServer());
    // Before any document: this computer, by its address.
    EXPECT_TRUE(topic->hostSpecifier().isEmpty());
    EXPECT_EQ(topic->hostLabel()->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(topic->activeExports(), serverExports());
    EXPECT_EQ(topic->exportsController()->rowCount(), 2);

    NFSConfigDocument document;
    document.setConfigurationMode(NFSConfigDocument::RemoteMode, QStringLiteral("localhost"), nullptr);
    topic->setDelegate(&document);
    EXPECT_EQ(topic->hostSpecifier(), QStringLiteral("localhost"));
    EXPECT_EQ(topic->hostLabel()->text(), QStringLiteral("localhost"));
    EXPECT_EQ(topic->activeExports(), serverExports());
    // The clock has not moved, so the second fetch shows that "localhost" is not served from the
    // list already held for this computer.
    EXPECT_EQ(fetches(), 2);

    // A computer that answers nothing shows an empty list, without a message.
    topic->setHostSpecifier(QStringLiteral("no-such-host.invalid"));
    EXPECT_TRUE(topic->activeExports().isEmpty());
    EXPECT_EQ(topic->exportsController()->rowCount(), 0);
    // With a document in remote mode this goes back to the document's host, not to the empty
    // specifier the topic started with.
    topic->selectThisComputer();
    EXPECT_EQ(topic->hostSpecifier(), QStringLiteral("localhost"));
    EXPECT_EQ(topic->activeExports(), serverExports());

    // Not a check: a picture of the topic with the server's export and its clients.
    topic->exportsController()->setSelectionIndex(0);
    topic->controlView()->resize(640, 400);
    QCoreApplication::processEvents();
    EXPECT_TRUE(topic->controlView()->grab().save(
        QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSExportsTopic.png"))));
    // The document is declared after the topic and so is destroyed first. The topic has to let go
    // of it before that.
    topic->setDelegate(nullptr);
}

TEST_F(NFSExportsTopicTest, ShareChangesFetchTheListAgain)
{
    std::unique_ptr<NFSExportsTopic> topic = ConfigurationTopic::create<NFSExportsTopic>();
    ASSERT_TRUE(topic);
    // Creating the topic already loads the list once.
    EXPECT_EQ(fetches(), 1);
    // Within the fetcher's five seconds the cached list serves; after them the server is asked.
    s_now += 2000;
    NotificationCenter::defaultCenter().post(NFSExportsTopic::ConfigurationDidChangeNotification);
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(topic->activeExports(), serverExports());
    // The clock is now 8000 ms past the first fetch and 6000 ms past the last notification, beyond
    // the five seconds counted from either. This post also names a sender, while the first had
    // none.
    s_now += 6000;
    NotificationCenter::defaultCenter().post(NFSExportsTopic::ConfigurationDidChangeNotification, this);
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches(), 2);
    EXPECT_EQ(topic->activeExports(), serverExports());
}

TEST_F(NFSExportsTopicTest, ChoosingARemoteComputerTakesItsNameAndCancelChangesNothing)
{
    std::unique_ptr<NFSExportsTopic> topic = ConfigurationTopic::create<NFSExportsTopic>();
    ASSERT_TRUE(topic);
    QWidget window;
    topic->redirectSheetsToWindow(&window);
    topic->selectRemoteComputer();
    ASSERT_TRUE(topic->browsePanel());
    topic->browsePanel()->setSelectedHostSpecifier(QStringLiteral("elsewhere"));
    // Code 0 is Cancel: the name set on the panel is dropped and the topic stays on this computer.
    topic->browsePanel()->closeModalPanel(0);
    EXPECT_TRUE(topic->hostSpecifier().isEmpty());
    EXPECT_EQ(topic->activeExports(), serverExports());

    // Deferred deletions wait for an event loop that the test never returns to, so they are
    // delivered by hand before a second panel is opened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    topic->selectRemoteComputer();
    ASSERT_TRUE(topic->browsePanel());
    EXPECT_TRUE(topic->browsePanel()->selectedHostSpecifier().isEmpty());
    topic->browsePanel()->setSelectedHostSpecifier(QStringLiteral("localhost"));
    topic->browsePanel()->closeModalPanel(1);
    EXPECT_EQ(topic->hostSpecifier(), QStringLiteral("localhost"));
    EXPECT_EQ(topic->activeExports(), serverExports());
}

TEST_F(NFSExportsTopicTest, TheExportChooserListsAHostsPathsAndKeepsThePreset)
{
    NFSExportsPanel empty;
    // For the chooser an empty host means no list and no fetch, unlike the topic, where it stands
    // for this computer.
    empty.setHostSpecifier(QString());
    EXPECT_EQ(empty.countOfAvailableExportNames(), 0);
    EXPECT_EQ(fetches(), 0);

    NFSExportsPanel panel;
    QWidget window;
    // Neither 0 nor 1, so a handler that was not called cannot pass for a Cancel or an OK.
    int returned = -1;
    panel.beginSheetForHostSpecifier(QStringLiteral("127.0.0.1"), QStringLiteral("/preset/path"), &window,
                                     [&](int code) { returned = code; });
    ASSERT_EQ(panel.countOfAvailableExportNames(), 2);
    EXPECT_EQ(panel.objectInAvailableExportNamesAtIndex(0), servers().exportedPath());
    EXPECT_EQ(panel.objectInAvailableExportNamesAtIndex(1), servers().exportedPathWithBlanks());
    // OK without touching the table returns the preset.
    panel.closeModalPanel(1);
    EXPECT_EQ(returned, 1);
    EXPECT_EQ(panel.selectedExportPath(), QStringLiteral("/preset/path"));

    NFSExportsPanel chooser;
    chooser.beginSheetForHostSpecifier(QStringLiteral("127.0.0.1"), QStringLiteral("/preset/path"), &window,
                                       [&](int code) { returned = code; });
    // Choosing a row replaces the preset path.
    chooser.exportsController()->setSelectionIndex(0);
    EXPECT_EQ(chooser.selectedExportPath(), servers().exportedPath());
    // An empty selection leaves the choice as it was.
    chooser.exportsController()->setSelectionIndex(-1);
    EXPECT_EQ(chooser.selectedExportPath(), servers().exportedPath());
    chooser.exportsController()->setSelectionIndex(0);
    chooser.exportsPanel()->resize(480, 260);
    QCoreApplication::processEvents();
    EXPECT_TRUE(chooser.exportsPanel()->grab().save(
        QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSExportsPanel.png"))));
    chooser.closeModalPanel(0);
    // The first panel left 1 here, so 0 proves that the second panel's handler ran too.
    EXPECT_EQ(returned, 0);
}
