/*
 * Checks the NFS host tester from its plain evaluation of port mapper rows, through its panels, to
 * probes of loopback servers and the restoring of its results window. A probe of a usable host
 * runs in the background and ends with testFinished, so those tests start it and then run the
 * event loop, while a refused host text ends within the call. Results are compared as kept rows, a
 * verdict, a window title and a matrix of six cells. The shared tester lives on between tests, so
 * the tests that use it must not count on a fresh one.
 */
#include "documents/NFSHostTester.h"

#include "documents/DocumentController.h"
#include "documents/NFSServiceBrowsePanel.h"
#include "documents/WindowRestoration.h"
#include "foundation/QRVRPCTester.h"

#include "support/CapturingLogSink.h"
#include "support/LoopbackRPCServerTest.h"
#include "support/SettingsFolderScope.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The verdicts are compared word for word. They stand for an NFS server found, known services
// without NFS, and no known service at all.
const QString Providing = QStringLiteral("The selected computer is providing NFS services.");
const QString NoNFSServer = QStringLiteral("No NFS server could be found on the selected computer.");
const QString NothingReached = QStringLiteral("No NFS-related services could be reached on the selected computer.");
const QString Mark = QString(QChar(0x2713));

// The port is 2049 whatever the service, so these rows can show only that a port is carried over,
// not that it is told apart.
QVariantMap row(quint32 program, quint32 version, const char *protocol, const char *name)
{
    return QVariantMap{{QRVRPCTester::ProgramIDKey, quint64(program)},
                       {QRVRPCTester::VersionKey, quint64(version)},
                       {QRVRPCTester::ProtocolKey, QString::fromLatin1(protocol)},
                       {QRVRPCTester::PortKey, quint64(2049)},
                       {QRVRPCTester::ServiceNameKey, QString::fromLatin1(name)}};
}

// Order and duplicates are kept, so comparing the result also checks how many rows there are and
// how they are sorted.
QStringList serviceNames(const QList<QVariantMap> &rows)
{
    QStringList names;
    for (const QVariantMap &entry : rows)
        names.append(entry.value(QRVRPCTester::ServiceNameKey).toString());
    return names;
}

// The six cells in the order the restorable state keeps them.
QStringList cells(const NFSHostTester &tester)
{
    // Matrix rows count from 1 and columns from 0, which puts a cell at (row - 1) * 2 + column:
    // row 2, column 1 becomes index 3.
    QStringList texts;
    for (int row = 1; row <= 3; ++row) {
        for (int column = 0; column < 2; ++column)
            texts.append(tester.matrixCellText(row, column));
    }
    return texts;
}

// Builds an expected matrix from the indexes of its marked cells. An index is (version - 2) * 2,
// plus 1 for TCP, so NFS 3 over TCP is 3 and NFS 4 over UDP is 4. Indexes must stay within 0 to 5.
QStringList marksAt(std::initializer_list<int> marked)
{
    // Six null strings, which compare equal to empty cell texts.
    QStringList matrix(6);
    for (int index : marked)
        matrix[index] = Mark;
    return matrix;
}

} // namespace

TEST(NFSHostTesterEvaluation, VerdictRowsAndMarksOfAPortMapperAnswer)
{
    // Rows without a value mean that the port mapper gave no answer, which is not the same as an
    // answer with nothing useful in it, though both end in the same verdict.
    struct Case
    {
        const char *name;
        std::optional<QList<QVariantMap>> rows;
        QStringList services;
        QStringList matrix;
        QString verdict;
    };
    // The verdict follows from the rows that are kept: one NFS row is enough for the first
    // verdict, other known services alone give the second, and nothing kept gives the third. Marks
    // are a separate matter. NFS 5 over TCP would land on index (5 - 2) * 2 + 1 = 7, outside the
    // matrix, so it marks nothing and yet still counts as an NFS server.
    const Case cases[] = {
        {"nfs 3 over TCP only",
         QList<QVariantMap>{row(100000, 2, "TCP", "portmapper"), row(100003, 3, "TCP", "nfs")},
         {"RPC Port Mapper", "NFS Server"}, marksAt({3}), Providing},
        {"every version over both",
         QList<QVariantMap>{row(100003, 2, "UDP", "nfs"), row(100003, 2, "TCP", "nfs"), row(100003, 3, "UDP", "nfs"),
                            row(100003, 3, "TCP", "nfs"), row(100003, 4, "UDP", "nfs"), row(100003, 4, "TCP", "nfs")},
         QStringList(6, "NFS Server"), marksAt({0, 1, 2, 3, 4, 5}), Providing},
        {"port mapper and status only",
         QList<QVariantMap>{row(100000, 2, "TCP", "portmapper"), row(100024, 1, "UDP", "status")},
         {"RPC Port Mapper", "User Status"}, marksAt({}), NoNFSServer},
        {"nfs outside 2 to 4 or over another transport",
         QList<QVariantMap>{row(100003, 5, "TCP", "nfs"), row(100003, 3, "    58", "nfs")},
         {"NFS Server", "NFS Server"}, marksAt({}), Providing},
        {"unrelated services are left out",
         QList<QVariantMap>{row(100005, 3, "TCP", "mountd"), row(100099, 1, "TCP", "ypbind"), row(100021, 4, "UDP", "nlockmgr"),
                            row(100011, 1, "UDP", "rquotad"), row(0x3ffffff0, 1, "TCP", "")},
         {"Mounts", "Network Locks", "Remote Quotas"}, marksAt({}), NoNFSServer},
        {"only unrelated services", QList<QVariantMap>{row(100099, 1, "TCP", "ypbind")}, {}, marksAt({}), NothingReached},
        {"no answer", std::nullopt, {}, marksAt({}), NothingReached},
    };
    for (const Case &item : cases) {
        const NFSHostTester::Evaluation evaluation = NFSHostTester::evaluateRPCInformation(item.rows);
        EXPECT_EQ(serviceNames(evaluation.rows), item.services) << item.name;
        EXPECT_EQ(evaluation.matrix, item.matrix) << item.name;
        EXPECT_EQ(evaluation.verdict, item.verdict) << item.name;
    }
    // The kept rows are the port mapper's, with the presentation name only.
    const auto evaluation = NFSHostTester::evaluateRPCInformation(QList<QVariantMap>{row(100003, 3, "TCP", "nfs")});
    // The whole map is compared, so a lost, added or altered key fails as well as a wrong name.
    QVariantMap expected = row(100003, 3, "TCP", "nfs");
    expected[QRVRPCTester::ServiceNameKey] = QStringLiteral("NFS Server");
    EXPECT_EQ(evaluation.rows, QList<QVariantMap>{expected});
}

TEST(NFSHostTesterEvaluation, PresentationNamesOfRPCServices)
{
    EXPECT_EQ(NFSHostTester::presentationNameForRPCServiceName(QStringLiteral("mountd"), true), QStringLiteral("Mounts"));
    EXPECT_EQ(NFSHostTester::presentationNameForRPCServiceName(QStringLiteral("ypbind"), false),
              QStringLiteral("Service 'ypbind'"));
    // The second argument decides about services without a name of their own: true gives a null
    // string, which is how a caller can leave them out, and false gives the quoted fallback. A
    // null service name gives null even with false.
    EXPECT_TRUE(NFSHostTester::presentationNameForRPCServiceName(QStringLiteral("ypbind"), true).isNull());
    EXPECT_TRUE(NFSHostTester::presentationNameForRPCServiceName(QString(), false).isNull());
}

TEST(NFSHostTesterPanel, TestIsEnabledOnlyWithAHostAndItsButtonStartsTheTest)
{
    NFSHostTester tester;
    EXPECT_FALSE(tester.testButton()->isEnabled());
    // setText emits textChanged but not textEdited, so the button has to follow text set by code
    // as well as typing. Choosing a server in the browse panel depends on that too.
    tester.testHostField()->setText(QStringLiteral("fileserver"));
    EXPECT_TRUE(tester.testButton()->isEnabled());
    tester.testHostField()->clear();
    EXPECT_FALSE(tester.testButton()->isEnabled());

    // Not a check: a picture of the panel with a host typed in.
    tester.testHostField()->setText(QStringLiteral("fileserver.example.org"));
    tester.testHostPanel()->adjustSize();
    EXPECT_TRUE(tester.testHostPanel()->grab().save(
        QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSHostTesterPanel.png"))));
    tester.testHostField()->clear();

    // Cancel ends the panel without a test.
    QSignalSpy finished(&tester, &NFSHostTester::testFinished);
    // testHost does not return until its panel is closed, so the closing must be queued first. The
    // timer then fires in the event loop that the panel runs.
    QTimer::singleShot(0, &tester, [&] { tester.closeTestHostPanel(0); });
    tester.testHost();
    EXPECT_FALSE(tester.isTesting());
    EXPECT_TRUE(finished.isEmpty());

    // Typing and Test: the text is tested (refused here, so nothing is asked on the network).
    QTimer::singleShot(0, &tester, [&] {
        // The field was cleared above, so the typed characters are the whole host text.
        QTest::keyClicks(tester.testHostField(), QStringLiteral("-o bad"));
        EXPECT_TRUE(tester.testButton()->isEnabled());
        tester.testButton()->click();
    });
    tester.testHost();
    // A refused text finishes within the call, so the signal has already arrived when testHost
    // returns and no waiting is needed.
    ASSERT_EQ(finished.count(), 1);
    // The title gives the host as typed and then its address, with <?> in place of an address that
    // is not known.
    EXPECT_EQ(tester.testResultsWindow()->windowTitle(), QStringLiteral("Test results for -o bad (<?>)"));
    // The panel keeps the last host for the next test.
    EXPECT_EQ(tester.testHostField()->text(), QStringLiteral("-o bad"));
}

// Browse... asks the server chooser on the host panel: OK puts the chosen server into the field
// and enables Test, Cancel leaves the field as it was.
TEST(NFSHostTesterPanel, ChoosingABonjourServerFillsTheFieldAndEnablesTest)
{
    NFSHostTester tester;
    tester.selectTestHost();
    ASSERT_TRUE(tester.browsePanel());
    EXPECT_TRUE(tester.browsePanel()->selectedHostSpecifier().isEmpty());
    tester.browsePanel()->setSelectedHostSpecifier(QStringLiteral("elsewhere"));
    tester.browsePanel()->closeModalPanel(0);
    EXPECT_TRUE(tester.testHostField()->text().isEmpty());
    EXPECT_FALSE(tester.testButton()->isEnabled());

    // Delivers the pending deletion of the cancelled panel, so that the next request starts with a
    // panel of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tester.selectTestHost();
    ASSERT_TRUE(tester.browsePanel());
    tester.browsePanel()->setSelectedHostSpecifier(QStringLiteral("fileserver.local"));
    tester.browsePanel()->closeModalPanel(1);
    EXPECT_EQ(tester.testHostField()->text(), QStringLiteral("fileserver.local"));
    EXPECT_TRUE(tester.testButton()->isEnabled());
}

TEST(NFSHostTesterPanel, AHostTextThatIsNoHostIsRefusedBeforeAnyProbe)
{
    CapturingLogSink log;
    // The texts fail for different reasons: a leading hyphen, a blank, a character that host names
    // do not have, an empty label between two dots, and no text at all.
    for (const QString &text : {QStringLiteral("-o"), QStringLiteral("two words"), QStringLiteral("host;rm"),
                                QStringLiteral("bad..name"), QStringLiteral("")}) {
        NFSHostTester tester;
        // The spy must be connected before the test begins, because the signal is sent inside
        // beginTestOfHost.
        QSignalSpy finished(&tester, &NFSHostTester::testFinished);
        tester.beginTestOfHost(text);
        // Answered within the call: no thread was started and no port mapper asked.
        ASSERT_EQ(finished.count(), 1) << qPrintable(text);
        // A refusal still shows its outcome in the results window, with the verdict for an
        // unreachable host and no rows. Only the wait panel is left out.
        EXPECT_FALSE(tester.isTesting());
        EXPECT_FALSE(tester.testWaitPanel()->isVisible());
        EXPECT_EQ(tester.testResultsMessage()->text(), NothingReached);
        EXPECT_TRUE(tester.nfsHostTestResults().isEmpty());
        EXPECT_EQ(cells(tester), marksAt({}));
        EXPECT_TRUE(tester.testResultsWindow()->isVisible());
    }
    EXPECT_FALSE(log.messages(LogLevel::Error).isEmpty());
}

TEST(NFSHostTesterRestoration, StateGoesBackIntoTheResultsWindow)
{
    NFSHostTester tester;
    tester.beginTestOfHost(QStringLiteral("not a host"));
    // The single row is NFS 3 over TCP and would mark only cell 3, but the state marks cells 3 and
    // 5. Getting the same state back therefore shows that restoring copies the saved values and
    // does not evaluate the rows again.
    QVariantMap state{{NFSHostTester::ServerTestResultsKey, QVariantList{row(100003, 3, "TCP", "NFS Server")}},
                      {NFSHostTester::ServerTestMatrixKey, QVariantList{"", "", "", Mark, "", Mark}},
                      {NFSHostTester::ServerTestMessageKey, Providing},
                      {NFSHostTester::ServerTestTitleKey, QStringLiteral("Test results for nas (10.0.0.2)")}};
    NFSHostTester restored;
    restored.restoreState(state);
    EXPECT_EQ(restored.encodeRestorableState(), state);

    // A matrix of five or seven cells is not this window's; the rest still comes back.
    for (const QVariantList &matrix : {QVariantList(5, Mark), QVariantList(7, Mark)}) {
        // The matrix is taken whole or not at all. Every cell offered here is a mark, so even one
        // that was copied over would show in the comparison with a blank matrix.
        NFSHostTester other;
        QVariantMap odd = state;
        odd[NFSHostTester::ServerTestMatrixKey] = matrix;
        other.restoreState(odd);
        EXPECT_EQ(cells(other), marksAt({}));
        EXPECT_EQ(other.nfsHostTestResults().size(), 1);
        EXPECT_EQ(other.testResultsMessage()->text(), Providing);
        EXPECT_EQ(other.testResultsWindow()->windowTitle(), QStringLiteral("Test results for nas (10.0.0.2)"));
    }

    QWidget *window = nullptr;
    Error error;
    NFSHostTester::restoreWindowWithIdentifier(QStringLiteral("SomethingElse"), state,
                                               [&](QWidget *found, const Error &failure) {
                                                   window = found;
                                                   error = failure;
                                               });
    EXPECT_EQ(window, nullptr);
    // The error starts out null, so a failure found here also proves that the handler was called
    // before the function returned.
    EXPECT_FALSE(error.isNull());
    NFSHostTester::restoreWindowWithIdentifier(NFSHostTester::ResultsWindowIdentifier, state,
                                               [&](QWidget *found, const Error &failure) {
                                                   window = found;
                                                   error = failure;
                                               });
    // The static function restores into the shared tester, not into one of the testers above. That
    // tester stays alive after this test and keeps the restored state.
    EXPECT_EQ(window, NFSHostTester::hostTester()->testResultsWindow());
    // The variable still held the failure of the first call, so null means that the handler ran
    // again and reported success.
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(NFSHostTester::hostTester()->testResultsMessage()->text(), Providing);
}

namespace {

// The template argument chooses which loopback servers run, and each test gets a tester of its
// own. The aliases below are needed because TEST_F builds a class name from the fixture's name,
// which must therefore be a plain identifier.
template<RPCServerSet Servers>
class NFSHostTesterServers : public LoopbackRPCServerTest<Servers>
{
protected:
    // Runs one test of host and waits for its end; the main thread stays free meanwhile.
    void testHost(const QString &host, int timeoutMs = 20000)
    {
        // Connected before the start so that no end of a test can be missed. Being local, the spy
        // counts only the probe of this call, also when a test runs several.
        QSignalSpy finished(&m_tester, &NFSHostTester::testFinished);
        m_tester.beginTestOfHost(host);
        // These checks count on the end of the probe arriving through the event loop, which does
        // not run until qWaitFor below. However fast the host answers, the tester is still busy
        // here.
        EXPECT_TRUE(m_tester.isTesting());
        EXPECT_TRUE(m_tester.testWaitPanel()->isVisible());
        EXPECT_EQ(m_tester.testWaitMessage()->text(), QStringLiteral("Please wait. Contacting '%1'...").arg(host));
        // Not a check: a picture of the wait panel as the probe runs.
        m_tester.testWaitPanel()->grab().save(
            QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSHostTesterWait.png")));
        // When the time runs out, the assertion leaves only this helper. The calling test goes on
        // with its own checks.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, timeoutMs));
        EXPECT_FALSE(m_tester.isTesting());
        EXPECT_FALSE(m_tester.testWaitPanel()->isVisible());
        EXPECT_TRUE(m_tester.testResultsWindow()->isVisible());
    }

    // Lives as long as the test, so a second probe has to replace everything the first one left.
    NFSHostTester m_tester;
};

using NFSHostTesterWithNFSServer = NFSHostTesterServers<RPCServerSet::PortMapperAndNFSServer>;
using NFSHostTesterWithPortMapperOnly = NFSHostTesterServers<RPCServerSet::PortMapper>;
using NFSHostTesterWithoutServers = NFSHostTesterServers<RPCServerSet::None>;

} // namespace

TEST_F(NFSHostTesterWithNFSServer, ReportsTheServersVersionsTransportsAndServices)
{
    testHost(QStringLiteral("localhost"));
    // The server speaks NFS 3 and 4; its port mapper lists both over both transports.
    EXPECT_EQ(cells(m_tester), marksAt({2, 3, 4, 5}));
    EXPECT_EQ(m_tester.testResultsMessage()->text(), Providing);
    EXPECT_EQ(m_tester.testResultsWindow()->windowTitle(), QStringLiteral("Test results for localhost (127.0.0.1)"));
    // The first three names are required. The loop then admits the other known services, which may
    // or may not be registered, and fails on a raw or fallback name such as "Service 'ypbind'".
    const QStringList names = serviceNames(m_tester.nfsHostTestResults());
    EXPECT_TRUE(names.contains(QStringLiteral("RPC Port Mapper")));
    EXPECT_TRUE(names.contains(QStringLiteral("NFS Server")));
    EXPECT_TRUE(names.contains(QStringLiteral("Mounts")));
    for (const QString &name : names) {
        EXPECT_TRUE(name == "RPC Port Mapper" || name == "NFS Server" || name == "Mounts" || name == "User Status"
                    || name == "Network Locks" || name == "Remote Quotas")
            << qPrintable(name);
    }

    // Not a check: a picture of the results for a person to look at.
    m_tester.testResultsWindow()->resize(620, 440);
    QCoreApplication::processEvents();
    const QString picture = QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSHostTester.png"));
    EXPECT_TRUE(m_tester.testResultsWindow()->grab().save(picture));
}

TEST_F(NFSHostTesterWithNFSServer, TheResultsWindowOpenAtTheQuitComesBackWithItsResults)
{
    const SettingsFolderScope settings;
    DocumentController &documents = DocumentController::sharedDocumentController();
    CapturingLogSink log;
    // Whether a shared tester exists depends on which tests ran earlier in this process, since
    // restoring a window by its identifier creates one. The check is made only when there is none
    // yet.
    if (!NFSHostTester::existingHostTester()) {
        // Before the first test there is no tester, and saving the windows makes none.
        EXPECT_TRUE(WindowRestoration::encodeOpenWindows(documents).isEmpty());
        EXPECT_EQ(NFSHostTester::existingHostTester(), nullptr);
    }
    // The first call creates the shared tester, and from then on existingHostTester returns the
    // same object.
    NFSHostTester *tester = NFSHostTester::hostTester();
    ASSERT_EQ(NFSHostTester::existingHostTester(), tester);
    QSignalSpy finished(tester, &NFSHostTester::testFinished);
    tester->beginTestOfHost(QStringLiteral("localhost"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000));
    ASSERT_TRUE(tester->testResultsWindow()->isVisible());
    // A copy, which the later comparisons need because the tester's own rows are emptied in
    // between.
    const QList<QVariantMap> rows = tester->nfsHostTestResults();
    ASSERT_FALSE(rows.isEmpty());
    ASSERT_EQ(cells(*tester), marksAt({2, 3, 4, 5}));
    const QString title = QStringLiteral("Test results for localhost (127.0.0.1)");
    ASSERT_EQ(tester->testResultsWindow()->windowTitle(), title);

    // The window has to be visible at this point, because a hidden one is not saved.
    WindowRestoration::saveOpenWindows(documents);

    // What the relaunched tester shows before its window is restored: nothing of that result.
    const auto startAfresh = [&] {
        // A refused text is a quick way to overwrite rows, matrix, message and title without a
        // probe. It also opens the results window, which is why the window is hidden afterwards.
        tester->beginTestOfHost(QStringLiteral("not a host"));
        tester->testResultsWindow()->hide();
        ASSERT_TRUE(tester->nfsHostTestResults().isEmpty());
        ASSERT_EQ(cells(*tester), marksAt({}));
        ASSERT_EQ(tester->testResultsMessage()->text(), NothingReached);
    };
    // An assertion inside the lambda returns only from the lambda, so the test itself must be
    // stopped here if the reset failed.
    ASSERT_NO_FATAL_FAILURE(startAfresh());
    const QVariantList saved = WindowRestoration::takeSavedWindows();
    ASSERT_EQ(saved.size(), 1);
    // The return value counts document windows only, so it is 0 although the results window does
    // come back.
    EXPECT_EQ(WindowRestoration::restoreWindows(saved, documents), 0) << "no document window was open";
    EXPECT_TRUE(tester->testResultsWindow()->isVisible());
    EXPECT_EQ(tester->nfsHostTestResults(), rows);
    const auto *table = tester->testResultsWindow()->findChild<QTableView *>();
    ASSERT_TRUE(table);
    // Checks the table's model as well as the stored list, since a restored list that never
    // reached the view would leave the table empty.
    EXPECT_EQ(table->model()->rowCount(), rows.size());
    EXPECT_EQ(cells(*tester), marksAt({2, 3, 4, 5}));
    EXPECT_EQ(tester->testResultsMessage()->text(), Providing);
    EXPECT_EQ(tester->testResultsWindow()->windowTitle(), title);
    EXPECT_TRUE(documents.documents().empty());

    // Not a check: a picture of the restored window for a person to look at.
    tester->testResultsWindow()->resize(620, 440);
    QCoreApplication::processEvents();
    EXPECT_TRUE(tester->testResultsWindow()->grab().save(
        QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSHostTesterRestored.png"))));

    // A description whose matrix is not the six cells leaves the matrix and restores the rest.
    ASSERT_NO_FATAL_FAILURE(startAfresh());
    // Both maps are copies, so the changed state has to be put back into the window description
    // before it is restored. The saved list itself stays as it was.
    QVariantMap window = saved.front().toMap();
    QVariantMap state = window.value(QStringLiteral("State")).toMap();
    // Makes sure that the saved matrix was complete, so that the missing cell is the only thing
    // wrong with the description.
    ASSERT_EQ(state.value(NFSHostTester::ServerTestMatrixKey).toList().size(), 6);
    state[NFSHostTester::ServerTestMatrixKey] = QVariantList(5, Mark);
    window[QStringLiteral("State")] = state;
    WindowRestoration::restoreWindows({window}, documents);
    EXPECT_TRUE(tester->testResultsWindow()->isVisible());
    // The blank cells are those of the fresh start. The five marks offered were all left out.
    EXPECT_EQ(cells(*tester), marksAt({}));
    EXPECT_EQ(tester->nfsHostTestResults(), rows);
    EXPECT_EQ(tester->testResultsMessage()->text(), Providing);
    EXPECT_EQ(tester->testResultsWindow()->windowTitle(), title);

    // A window that is closed at the quit is not kept.
    tester->testResultsWindow()->hide();
    // The tester still exists and still holds its results, so it is the window's visibility alone
    // that decides.
    EXPECT_TRUE(WindowRestoration::encodeOpenWindows(documents).isEmpty());
}

TEST_F(NFSHostTesterWithPortMapperOnly, APortMapperWithoutNFSIsNoNFSServer)
{
    testHost(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(m_tester.testResultsMessage()->text(), NoNFSServer);
    EXPECT_EQ(cells(m_tester), marksAt({}));
    // The loop below would pass on an empty list, so there must be at least one row first. The
    // port mapper may list itself more than once, which is why every name is checked.
    ASSERT_FALSE(m_tester.nfsHostTestResults().isEmpty());
    for (const QString &name : serviceNames(m_tester.nfsHostTestResults()))
        EXPECT_EQ(name, QStringLiteral("RPC Port Mapper"));
}

TEST_F(NFSHostTesterWithoutServers, ASilentHostIsReportedWithinTheTimeLimit)
{
    const int silent = LoopbackRPCServers::openSilentPortMapper(SOCK_STREAM);
    // A negative descriptor means that the silent socket could not be opened, and then the rest
    // would not test a silent host.
    ASSERT_GE(silent, 0);
    // Much shorter than the 5000 ms that the helper waits, so it is this limit that has to end the
    // probe.
    m_tester.setCallTimeLimit(std::chrono::milliseconds(500));
    QElapsedTimer clock;
    clock.start();
    testHost(QStringLiteral("127.0.0.1"), 5000);
    // Leaves room for eight limits of 500 ms one after another, and still lies below the helper's
    // own wait.
    EXPECT_LT(clock.elapsed(), 4000);
    ::close(silent);
    EXPECT_EQ(m_tester.testResultsMessage()->text(), NothingReached);
    EXPECT_TRUE(m_tester.nfsHostTestResults().isEmpty());
    EXPECT_EQ(m_tester.testResultsWindow()->windowTitle(), QStringLiteral("Test results for 127.0.0.1 (127.0.0.1)"));

    // With nothing listening at all the answer comes at once, and a name nobody knows has no address.
    testHost(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(m_tester.testResultsMessage()->text(), NothingReached);
    // This name is well formed, so unlike a refused text it starts a real probe. The .invalid
    // domain is reserved and never resolves, which leaves <?> in the title.
    testHost(QStringLiteral("no-such-host.invalid"));
    EXPECT_EQ(m_tester.testResultsWindow()->windowTitle(), QStringLiteral("Test results for no-such-host.invalid (<?>)"));
}
