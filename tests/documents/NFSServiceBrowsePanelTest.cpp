/*
 * Runs NFSServiceBrowsePanel against an Avahi daemon and checks what the panel lists, selects and
 * logs, and what it leaves running. A typical test publishes services, opens the panel, lets the
 * event loop turn until the lists reach an expected state, and closes the panel with a result
 * code. Two lists matter: the found services, and the listed ones, where services of one host
 * share a row. Results arrive asynchronously, so conditions are polled with a time limit, and a
 * fixed wait is used only to show that nothing happens. The last test starts its own daemon,
 * because a panel must have opened and closed before it.
 */
#include "documents/NFSServiceBrowsePanel.h"

#include "documents/QRVArrayController.h"
#include "foundation/AvahiClientSession.h"
#include "foundation/QRVBonjourService.h"

#include "support/CapturingLogSink.h"
#include "support/LoopbackAvahiTest.h"

#include <avahi-client/publish.h>
#include <avahi-common/defs.h>

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Reads the text through the controller's model. Column 0 holds the host name or the resolving
// state, column 1 the names of the services on that host.
QString cell(const NFSServiceBrowsePanel &panel, int row, int column)
{
    QRVArrayController *controller = panel.servicesController();
    return controller->data(controller->index(row, column)).toString();
}

// Waits until every listed server has its best host name.
bool waitForResolvedRows(const NFSServiceBrowsePanel &panel, int rows)
{
    // The row count must match exactly, so a surplus row keeps the wait going just as a missing
    // one does. The event loop runs between the polls, which lets browsers and resolvers deliver
    // their results.
    return QTest::qWaitFor(
        [&] {
            if (panel.listedServices().size() != rows)
                return false;
            for (const QRVBonjourService *service : panel.listedServices()) {
                if (panel.bestHostNameOfService(service).isEmpty())
                    return false;
            }
            return true;
        },
        15000);
}

class NFSServiceBrowsePanelTest : public LoopbackAvahiTest
{
};

// A browsing domain announced inside "local." (a PTR record under "b._dns-sd._udp.local."), as a
// network's administrator announces one, for as long as it is not withdrawn.
class AnnouncedBrowseDomain
{
public:
    // Failure is not reported here: a missing session, group or record leaves m_announced false,
    // so a test has to check isAnnounced() before relying on the domain.
    explicit AnnouncedBrowseDomain(const QString &domain)
    {
        m_session = AvahiClientSession::shared();
        if (!m_session)
            return;
        // The state callback does nothing, so isAnnounced() says only that the commit was
        // accepted, not that the record can already be seen. Tests still have to wait for the
        // panel to pick the domain up.
        m_group = avahi_entry_group_new(m_session->client(), [](AvahiEntryGroup *, AvahiEntryGroupState, void *) {}, nullptr);
        // The record's data is the domain's name in the wire form: each label after its length.
        QByteArray name;
        // For "branch.local" this gives 6, "branch", 5, "local", which with the closing zero makes
        // 14 bytes.
        for (const QString &label : domain.split(QLatin1Char('.'), Qt::SkipEmptyParts))
            name += char(label.toUtf8().size()) + label.toUtf8();
        // The empty root label ends the name. It is appended explicitly so that size() counts it
        // and it is sent with the record.
        name += '\0';
        // The chain stops at the first failure, so a group that could not be created is never used
        // and a rejected record is never committed.
        m_announced = m_group
            && avahi_entry_group_add_record(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                            "b._dns-sd._udp.local", AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_PTR, 120,
                                            name.constData(), size_t(name.size()))
                   == 0
            && avahi_entry_group_commit(m_group) == 0;
    }
    ~AnnouncedBrowseDomain() { withdraw(); }
    // The object owns its entry group; a copy would free the same group a second time.
    AnnouncedBrowseDomain(const AnnouncedBrowseDomain &) = delete;
    AnnouncedBrowseDomain &operator=(const AnnouncedBrowseDomain &) = delete;

    bool isAnnounced() const { return m_announced; }
    // May be called more than once: the destructor calls it again after a test has withdrawn the
    // domain, and the cleared group pointer prevents a second free. The group goes before the
    // session, because it belongs to the session's client.
    void withdraw()
    {
        if (m_group)
            avahi_entry_group_free(m_group);
        m_group = nullptr;
        if (m_session)
            AvahiClientSession::releaseLater(std::move(m_session));
        m_announced = false;
    }

private:
    // Held for as long as the group exists, since the group works through this session's client.
    std::shared_ptr<AvahiClientSession> m_session;
    // Owned; null if it could not be created and after withdraw().
    AvahiEntryGroup *m_group = nullptr;
    bool m_announced = false;
};

} // namespace

TEST_F(NFSServiceBrowsePanelTest, ADomainThatGoesTakesOnlyItsOwnServers)
{
    publish(QStringLiteral("Home folders"));
    publish(QStringLiteral("Branch office"), QString(), {}, QStringLiteral("branch.local"));
    AnnouncedBrowseDomain branch(QStringLiteral("branch.local"));
    ASSERT_TRUE(branch.isAnnounced());
    NFSServiceBrowsePanel panel;
    panel.startBrowsing();
    // Each entry is the domain, a space and the service name, as in "local. Home folders". Sorting
    // makes the comparison independent of the order in which services are found.
    const auto domains = [&] {
        QStringList found;
        for (const QRVBonjourService *service : panel.foundServices())
            found.append(service->netService()->domain + QLatin1Char(' ') + service->netService()->name);
        found.sort();
        return found;
    };
    const QStringList both{QStringLiteral("branch.local. Branch office"), QStringLiteral("local. Home folders")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return domains() == both; }, 15000)) << qPrintable(domains().join(u'|'));
    // The local domain's browser, the domain browser and the announced domain's browser.
    EXPECT_EQ(panel.runningBrowserCount(), 3);

    // Only the domain's announcement goes. "Branch office" itself stays published, so its
    // disappearance from the panel must come from the loss of its domain.
    branch.withdraw();
    const QStringList local{QStringLiteral("local. Home folders")};
    ASSERT_TRUE(QTest::qWaitFor([&] { return domains() == local; }, 15000)) << qPrintable(domains().join(u'|'));
    EXPECT_EQ(panel.runningBrowserCount(), 2);
    panel.closeModalPanel(0);
}

TEST_F(NFSServiceBrowsePanelTest, AnnouncedServerAppearsWithItsHostAndGoesWhenWithdrawn)
{
    const int publication = publish(QStringLiteral("Projects on fileserver"));
    NFSServiceBrowsePanel panel;
    panel.startBrowsing();
    // The domain browser and the local domain's, although the daemon lists no domain.
    EXPECT_EQ(panel.runningBrowserCount(), 2);
    ASSERT_TRUE(waitForResolvedRows(panel, 1));
    const QRVBonjourService *service = panel.listedServices().first();
    // Stops the test here on null, as the next checks dereference the net service.
    ASSERT_TRUE(service->netService());
    EXPECT_EQ(service->netService()->port, 2049);
    EXPECT_EQ(service->netService()->domain, QStringLiteral("local."));
    EXPECT_EQ(panel.bestHostNameOfService(service), QStringLiteral("localhost"));
    EXPECT_EQ(cell(panel, 0, 0), QStringLiteral("localhost"));
    EXPECT_EQ(cell(panel, 0, 1), QStringLiteral("Projects on fileserver"));

    // Picking the server makes it the result.
    EXPECT_FALSE(panel.okButton()->isEnabled());
    panel.servicesController()->setSelectionIndex(0);
    EXPECT_EQ(panel.selectedHostSpecifier(), QStringLiteral("localhost"));
    EXPECT_TRUE(panel.okButton()->isEnabled());

    // Not a check: a picture of the panel with the server found.
    panel.browsePanel()->resize(560, 260);
    // Lets pending resize and layout events take effect before the widget is grabbed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel.browsePanel()->grab().save(
        QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSServiceBrowsePanel.png"))));

    m_avahi.withdraw(publication);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.listedServices().isEmpty(); }, 10000));
    EXPECT_TRUE(panel.foundServices().isEmpty());
    // The last selection stays the result.
    EXPECT_EQ(panel.selectedHostSpecifier(), QStringLiteral("localhost"));
    panel.closeModalPanel(0);
}

TEST_F(NFSServiceBrowsePanelTest, ServicesOfOneHostAreOneRowAndOtherHostsTheirOwn)
{
    QString failure;
    // A result of 0 means the address was not published, and the failure text then explains why.
    ASSERT_NE(m_avahi.publishAddress(QStringLiteral("archive.local"), QStringLiteral("127.0.0.2"), &failure), 0)
        << qPrintable(failure);
    publish(QStringLiteral("Home folders"));
    publish(QStringLiteral("Software"));
    publish(QStringLiteral("Archive"), QStringLiteral("archive.local"));
    NFSServiceBrowsePanel panel;
    QSignalSpy changes(&panel, &NFSServiceBrowsePanel::listedServicesChanged);
    panel.startBrowsing();
    // All three must be found before the rows are counted. With only "Software" and "Archive"
    // found there would already be two resolved rows, and "Home folders" would be missing from the
    // first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.foundServices().size() == 3; }, 10000));
    ASSERT_TRUE(waitForResolvedRows(panel, 2));
    QStringList rows;
    for (int row = 0; row < 2; ++row)
        rows.append(cell(panel, row, 0) + QStringLiteral(": ") + cell(panel, row, 1));
    rows.sort();
    // The loopback address has the name localhost; 127.0.0.2 has none and shows as itself.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("127.0.0.2: Archive"), QStringLiteral("localhost: Home folders, Software")}))
        << qPrintable(rows.join('|'));
    panel.closeModalPanel(0);
}

TEST_F(NFSServiceBrowsePanelTest, ThePresetStaysTheResultAndSelectsItsServer)
{
    NFSServiceBrowsePanel empty;
    QWidget window;
    // Differs from both codes used below, 1 and 0, so each check proves that the completion
    // callback ran.
    int returned = -1;
    empty.beginSheetForHostSpecifier(QStringLiteral("fileserver"), &window, [&](int code) { returned = code; });
    // Nothing is published yet, so there is no event to wait for; the pause gives the browsers
    // time to report a server that should not be there.
    QTest::qWait(500);
    EXPECT_TRUE(empty.listedServices().isEmpty());
    EXPECT_EQ(empty.selectedHostSpecifier(), QStringLiteral("fileserver"));
    empty.closeModalPanel(1);
    EXPECT_EQ(returned, 1);
    EXPECT_EQ(empty.runningBrowserCount(), 0);

    publish(QStringLiteral("Files"));
    NFSServiceBrowsePanel panel;
    panel.beginSheetForHostSpecifier(QStringLiteral("localhost"), &window, [&](int code) { returned = code; });
    ASSERT_TRUE(waitForResolvedRows(panel, 1));
    // No row was selected by the test: the preset "localhost" matched the resolved host in row 0.
    EXPECT_EQ(panel.servicesController()->selectionIndex(), std::optional<qsizetype>(0));
    EXPECT_EQ(panel.selectedHostSpecifier(), QStringLiteral("localhost"));
    panel.closeModalPanel(0);
    EXPECT_EQ(returned, 0);
}

TEST_F(NFSServiceBrowsePanelTest, ClosingThePanelMidResolveLeavesNothingRunning)
{
    CapturingLogSink log;
    // A server whose host has no address: its resolution runs until its limit.
    publish(QStringLiteral("Unreachable"), QStringLiteral("ghost.local"));
    auto panel = std::make_unique<NFSServiceBrowsePanel>();
    QSignalSpy changes(panel.get(), &NFSServiceBrowsePanel::listedServicesChanged);
    QWidget window;
    bool completed = false;
    panel->beginSheetForHostSpecifier(QString(), &window, [&](int) { completed = true; });
    // Closing has to happen while a resolver is active, otherwise the test would not cover the
    // interrupted case.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->runningResolverCount() == 1; }, 10000));
    EXPECT_EQ(cell(*panel, 0, 0), QStringLiteral("Resolving..."));

    // Escape, as a user closes it.
    QTest::keyClick(panel->browsePanel(), Qt::Key_Escape);
    // Checked without a wait, so the completion must have run by the time the key press returns.
    EXPECT_TRUE(completed);
    EXPECT_EQ(panel->runningBrowserCount(), 0);
    EXPECT_EQ(panel->runningResolverCount(), 0);
    // The session may outlive the close for a moment, so its end is polled for instead of being
    // expected at once.
    EXPECT_TRUE(QTest::qWaitFor([] { return !AvahiClientSession::isOpenOnThisThread(); }, 2000));
    const qsizetype changesAtClose = changes.count();
    // Past the resolution's limit and with more servers announced: not a word reaches the panel.
    publish(QStringLiteral("Later"));
    // ResolveTimeout is in seconds; the extra 500 ms lets a late timeout show itself.
    QTest::qWait(int(NFSServiceBrowsePanel::ResolveTimeout * 1000) + 500);
    EXPECT_EQ(changes.count(), changesAtClose);
    // The one service is still "Unreachable": closing keeps what was found, and "Later" is not
    // added.
    EXPECT_EQ(panel->foundServices().size(), 1);
    // The same unreachable service logs an error when the panel stays open, so an empty log shows
    // that the resolution was really stopped.
    EXPECT_TRUE(log.messages(LogLevel::Error).isEmpty()) << qPrintable(log.messages(LogLevel::Error).join('\n'));
}

TEST_F(NFSServiceBrowsePanelTest, AServiceThatDoesNotResolveIsLoggedAndStaysListed)
{
    CapturingLogSink log;
    publish(QStringLiteral("Unreachable"), QStringLiteral("ghost.local"));
    NFSServiceBrowsePanel panel;
    panel.startBrowsing();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.foundServices().size() == 1; }, 10000));
    // The error message marks the end of the resolution, so the state checks below wait for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.messages(LogLevel::Error).isEmpty(); }, 15000));
    EXPECT_EQ(log.messages(LogLevel::Error),
              QStringList{QStringLiteral("NFSServiceBrowsePanel: Could not resolve address for service 'Unreachable' (code -72007).")});
    EXPECT_EQ(panel.listedServices().size(), 1);
    EXPECT_FALSE(panel.listedServices().first()->isResolved());
    EXPECT_EQ(cell(panel, 0, 0), QStringLiteral("Not resolved"));
    panel.closeModalPanel(0);
}

// The application lives on while the daemon comes and goes: a panel opened while no daemon
// answers (its browsers try the system bus at once), and then one opened after the daemon came
// up, which finds the daemon's servers.
TEST(NFSServiceBrowsePanelSequence, APanelOpenedAfterTheDaemonCameUpFindsItsServers)
{
    {
        // The inner scope destroys this panel before the daemon is started.
        NFSServiceBrowsePanel early;
        early.startBrowsing();
        early.closeModalPanel(0);
    }
    // Objects left to deleteLater() are destroyed only when their deferred delete events are
    // delivered. Sending these now clears the early panel's leftovers before the daemon comes up,
    // instead of during the second panel's run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    LoopbackAvahiDaemon avahi;
    // Where the daemon cannot be run the test is skipped, not failed.
    if (!avahi.isAvailable())
        GTEST_SKIP() << qPrintable(avahi.skipReason());
    QString failure;
    ASSERT_TRUE(avahi.start(&failure)) << qPrintable(failure);
    ASSERT_NE(avahi.publish(QStringLiteral("Projects"), QStringLiteral("_nfs._tcp"), 2049, {}, &failure), 0)
        << qPrintable(failure);
    NFSServiceBrowsePanel panel;
    panel.startBrowsing();
    ASSERT_TRUE(waitForResolvedRows(panel, 1));
    EXPECT_EQ(cell(panel, 0, 1), QStringLiteral("Projects"));
    panel.closeModalPanel(0);
}
