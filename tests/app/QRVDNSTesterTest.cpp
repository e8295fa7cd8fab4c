/*
 * Checks the local DNS check from its pure functions up to a real lookup. The verdict and the time
 * line are tested as static functions with plain values. A scripted lookup on a worker thread then
 * shows the order of a run: window first, lookup a second later, results last. Later tests cover
 * testers that delete themselves with their windows, and a lookup of the actual machine. The
 * window tests need a running event loop, because the delayed start, the end of a run and the
 * deferred deletion all pass through it.
 */
#include "app/QRVDNSTester.h"

#include "foundation/QRVHost.h"
#include "support/LocaleScope.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// These texts are compared literally with the tester's messages, so a changed wording in the
// product has to be repeated here.
const QString Slow = QStringLiteral("DNS requests take an unusually long time.");
const QString NoName = QStringLiteral("DNS returns no valid name for this computer.");
const QString BonjourOnly = QStringLiteral("Only Bonjour appears to respond on DNS requests.");
const QString Normal = QStringLiteral("DNS appears to respond normally.");

// Fills a host from fixed lists, so a scripted lookup can return known data without asking the
// resolver.
std::shared_ptr<QRVHost> hostWith(const QStringList &names, const QStringList &addresses)
{
    auto host = std::make_shared<QRVHost>();
    host->updateHostDataWithNames(names, addresses);
    return host;
}

// Returns at once when the run is already over: testFinished would then have been emitted before
// the spy existed, and the wait would run into its timeout. A failed assertion here leaves only
// this helper, so the calling test goes on with its own checks.
void waitForTestToFinish(QRVDNSTester &tester, int timeoutMs = 30000)
{
    if (!tester.isWaitingForResponse())
        return;
    QSignalSpy finished(&tester, &QRVDNSTester::testFinished);
    ASSERT_TRUE(finished.wait(timeoutMs));
}

QString savePicture(QWidget *widget, const char *name)
{
    const QString path = QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QString::fromLatin1(name));
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    return path;
}

} // namespace

TEST(QRVDNSTester, VerdictsAreCheckedInTheirOrder)
{
    struct Case
    {
        const char *name;
        double seconds;
        QString best;
        QString verdict;
    };
    // The limit of 15 seconds is exclusive. At 15.0 the name still decides, so "fileserver" gives
    // Normal and "localhost" gives NoName, while 15.1 gives Slow for both. Names count as a whole
    // or by their ending: "localhost.example.com" and "nas.locality" are normal.
    const Case cases[] = {
        {"normal", 0.2, "fileserver", Normal},
        {"exactly the limit is judged by the name", 15.0, "fileserver", Normal},
        {"exactly the limit without a name", 15.0, "localhost", NoName},
        {"slow whatever the name", 15.1, "fileserver", Slow},
        {"slow comes before no name", 15.1, "localhost", Slow},
        {"slow comes before Bonjour", 30.0, "nas.local", Slow},
        {"no valid name", 0.1, "localhost", NoName},
        {"Bonjour name only", 0.1, "nas.local", BonjourOnly},
        {"a name that merely contains .local", 0.1, "nas.locality", Normal},
        {"localhost as part of a longer name", 0.1, "localhost.example.com", Normal},
        {"nothing found at all", 0.1, "<?>", Normal},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QRVDNSTester::verdictForLookup(c.seconds, c.best), c.verdict) << c.name;
}

TEST(QRVDNSTester, TheTimeLineUsesTheUsersLocaleWithOneDecimal)
{
    // 1.26 is rounded to one decimal, 1.3, and 0.04 to 0.0. The German and French rows expect a
    // decimal comma, and 16.0 keeps its zero.
    const struct
    {
        QLocale locale;
        double seconds;
        const char *shown;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 1.26, "1.3"},
        {QLocale(QLocale::German, QLocale::Germany), 1.26, "1,3"},
        {QLocale(QLocale::French, QLocale::France), 0.04, "0,0"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 16.0, "16.0"},
    };
    for (const auto &c : cases) {
        LocaleScope scope(c.locale);
        EXPECT_EQ(QRVDNSTester::timeMessageForSeconds(c.seconds),
                  QStringLiteral("This computer needed %1s to determine the names and addresses of all network interfaces.")
                      .arg(QLatin1String(c.shown)))
            << c.locale.name().toStdString();
    }
}

// The run as the user sees it: the window is up and waiting first, the lookup starts only a
// second later, runs off the main thread (the event loop keeps turning meanwhile), is timed, and
// its results land in the window and the detail sheet.
TEST(QRVDNSTester, ARunShowsTheWindowFirstThenPublishesTheTimedLookup)
{
    LocaleScope scope(QLocale(QLocale::English, QLocale::UnitedStates));
    QRVDNSTester tester;
    // The lookup runs on another thread than the checks, so what the two share is atomic.
    std::atomic<bool> lookupStarted{false};
    std::atomic<bool> releaseLookup{false};
    std::atomic<qint64> lookupStartedAfterMs{-1};
    QElapsedTimer sinceShown;
    tester.setLookup([&] {
        // Stored before lookupStarted is set, so the main thread finds a valid time as soon as it
        // sees the flag.
        lookupStartedAfterMs = sinceShown.elapsed();
        lookupStarted = true;
        // Holds the lookup until the main thread has looked at the waiting state; otherwise the
        // run could finish before those checks.
        while (!releaseLookup)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return hostWith({"localhost", "fileserver", "fileserver.example.com"},
                        {"127.0.0.1", "192.0.2.7", "::1", "2001:db8::7"});
    });
    // Connected before the run starts, so that it also counts the change to waiting.
    QSignalSpy waiting(&tester, &QRVDNSTester::isWaitingForResponseChanged);

    sinceShown.start();
    tester.runLocalDNSCheck();
    EXPECT_TRUE(tester.isWaitingForResponse());
    EXPECT_TRUE(tester.resultsWindow()->isVisible());
    EXPECT_TRUE(tester.resultMessage().isEmpty());
    EXPECT_TRUE(tester.resultsWindow()->findChild<QProgressBar *>("progressIndicator")->isVisible());
    EXPECT_FALSE(tester.resultsWindow()->findChild<QPushButton *>("detailsButton")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(lookupStarted, 5000);
    // 950 instead of 1000 leaves 50 ms for a timer that fires slightly early.
    EXPECT_GE(lookupStartedAfterMs.load(), 950) << "the test begins a second after the window is shown";
    // The main thread is free while the lookup blocks.
    QTest::qWait(50);
    EXPECT_TRUE(tester.isWaitingForResponse());
    releaseLookup = true;
    waitForTestToFinish(tester);

    EXPECT_FALSE(tester.isWaitingForResponse());
    // One change when the run begins to wait and one when it ends.
    ASSERT_EQ(waiting.count(), 2);
    EXPECT_EQ(tester.resultMessage(), Normal);
    EXPECT_EQ(tester.preferredName(), QStringLiteral("fileserver"));
    EXPECT_EQ(tester.hostNames(), (QStringList{"localhost", "fileserver", "fileserver.example.com"}));
    ASSERT_EQ(tester.knownIPv4Addresses().size(), 2);
    EXPECT_EQ(tester.knownIPv4Addresses().at(1).string(), QStringLiteral("192.0.2.7"));
    ASSERT_EQ(tester.knownIPv6Addresses().size(), 2);
    EXPECT_EQ(tester.knownIPv6Addresses().at(1).string(), QStringLiteral("2001:db8::7"));
    // At least the 0.3 s the lookup took, measured on the lookup's own thread.
    const QString time = tester.timeMessage();
    // The measured time also holds the stretch before the release: at least the 50 ms of qWait,
    // then 300 ms of sleep, so about 0.35 s or a little more. Rounded to one decimal that is 0.3
    // or 0.4.
    EXPECT_TRUE(time.startsWith(QStringLiteral("This computer needed 0.3s")) ||
                time.startsWith(QStringLiteral("This computer needed 0.4s")))
        << time.toStdString();
    EXPECT_FALSE(tester.resultsWindow()->findChild<QProgressBar *>("progressIndicator")->isVisible());

    auto *details = tester.resultsWindow()->findChild<QPushButton *>("detailsButton");
    ASSERT_TRUE(details->isEnabled());
    details->click();
    ASSERT_TRUE(tester.detailSheet()->isVisible());
    EXPECT_EQ(tester.detailSheet()->windowModality(), Qt::WindowModal);
    auto *v6 = tester.detailSheet()->findChild<QListWidget *>("ipv6List");
    ASSERT_EQ(v6->count(), 2);
    EXPECT_EQ(v6->item(0)->text(), QStringLiteral("::1"));
    EXPECT_EQ(tester.detailSheet()->findChild<QListWidget *>("hostNamesList")->count(), 3);
    tester.detailSheet()->findChild<QPushButton *>("closeButton")->click();
    EXPECT_FALSE(tester.detailSheet()->isVisible());
}

TEST(QRVDNSTester, EachRunHasItsOwnTesterThatGoesWithItsWindow)
{
    // These testers belong to nobody here. QPointer turns null when its object is destroyed, which
    // is how the test sees them go.
    QPointer<QRVDNSTester> first = QRVDNSTester::runNewLocalDNSCheck();
    QPointer<QRVDNSTester> second = QRVDNSTester::runNewLocalDNSCheck();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->resultsWindow(), second->resultsWindow());
    EXPECT_TRUE(first->resultsWindow()->isVisible());
    EXPECT_TRUE(second->resultsWindow()->isVisible());
    // Closed before its lookup even began: the tester goes, and its late start does no harm.
    first->resultsWindow()->close();
    // A deferred deletion is not carried out by merely processing events at this level, so it is
    // delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    // Waiting for the second run also keeps the event loop turning past the moment when the first
    // tester's lookup would have started.
    waitForTestToFinish(*second, 60000);
    EXPECT_FALSE(second->resultMessage().isEmpty());
    second->resultsWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
}

// One real lookup of this machine through the resolver: what the window shows is what the host
// class finds, and its pictures are saved for a person to look at (QRVDNSTester.png and
// QRVDNSTesterDetails.png in the build folder).
TEST(QRVDNSTester, ARealLookupOfThisMachine)
{
    LocaleScope scope(QLocale(QLocale::English, QLocale::UnitedStates));
    QRVDNSTester tester;
    tester.runLocalDNSCheck();
    waitForTestToFinish(tester, 120000);

    // A second lookup made after the run, so the comparison relies on the machine's names and
    // addresses staying the same between the two.
    const std::shared_ptr<QRVHost> host = QRVDNSTester::lookUpLocalHostCompletely();
    EXPECT_EQ(tester.preferredName(), host->bestRepresentation());
    EXPECT_EQ(tester.hostNames(), host->knownNames());
    EXPECT_EQ(tester.knownIPv4Addresses().size(), host->knownIPv4Addresses().size());
    EXPECT_FALSE(tester.preferredName().isEmpty());
    // A slow resolver is a legitimate result on a real machine. Otherwise the verdict must follow
    // from the name alone, which passing 0.0 seconds brings out.
    EXPECT_TRUE(tester.resultMessage() == Slow ||
                tester.resultMessage() == QRVDNSTester::verdictForLookup(0.0, tester.preferredName()))
        << tester.resultMessage().toStdString();
    EXPECT_TRUE(tester.timeMessage().startsWith(QStringLiteral("This computer needed ")));
    EXPECT_TRUE(tester.timeMessage().endsWith(QStringLiteral("s to determine the names and addresses of all network interfaces.")));

    // Lets pending layout and paint events run before the window is grabbed.
    QApplication::processEvents();
    savePicture(tester.resultsWindow(), "QRVDNSTester.png");
    tester.openDetailSheet();
    QApplication::processEvents();
    savePicture(tester.detailSheet(), "QRVDNSTesterDetails.png");
    tester.closeDetailSheet();
}
