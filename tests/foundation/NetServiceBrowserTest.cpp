/*
 * Drives service browsing and resolving against the daemon behind the fixture's m_avahi and judges
 * both by the signals they emit. A spy is attached before the call or event whose signals it
 * records, and QTest::qWaitFor then turns the event loop until something arrives. A NetService
 * taken from a found signal can be handed straight to a resolver, and the number returned by
 * publish is what withdraw takes later. The long waits are upper limits only and end as soon as
 * their condition holds.
 */
#include "foundation/AvahiClientSession.h"
#include "foundation/NetServiceBrowser.h"
#include "foundation/NetServiceResolver.h"

#include "support/LoopbackAvahiTest.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

const QString NFSType = QStringLiteral("_nfs._tcp.");

// The address text and port of a socket address as the resolver hands it over.
QString textOfSocketAddress(const QByteArray &data)
{
    // Only an IPv4 address has this size. A longer IPv6 one yields a null text, so a comparison
    // fails instead of misreading the bytes.
    if (data.size() != qsizetype(sizeof(sockaddr_in)))
        return QString();
    const auto *address = reinterpret_cast<const sockaddr_in *>(data.constData());
    // Zero-filled, so the text reads as empty should the conversion fail.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    // The port is stored in network byte order: the bytes 08 01 become 2049 on a host of either
    // byte order.
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(address->sin_port));
}

class NetServiceBrowserTest : public LoopbackAvahiTest
{
protected:
    // Works for found and removed signals alike, as both carry the service as their first
    // argument. Names keep their order of arrival and their duplicates, so comparing with a list
    // of one also proves that there was just one signal.
    static QStringList namesOf(const QSignalSpy &spy)
    {
        QStringList names;
        for (const QList<QVariant> &arguments : spy)
            names.append(arguments.at(0).value<NetService>().name);
        return names;
    }

};

} // namespace

TEST_F(NetServiceBrowserTest, PublishedServiceIsFoundResolvedAndRemoved)
{
    const int publication = publish(QStringLiteral("Files on loopback"), QString(), {QStringLiteral("path=/export")});
    NetServiceBrowser browser;
    QSignalSpy found(&browser, &NetServiceBrowser::didFindService);
    QSignalSpy removed(&browser, &NetServiceBrowser::didRemoveService);
    QSignalSpy failed(&browser, &NetServiceBrowser::didNotSearch);
    browser.searchForServicesOfType(NFSType, QStringLiteral("local."));
    // The count of failed searches goes into the message, which tells a refused search from a
    // silent one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !found.isEmpty(); }, 10000)) << failed.count();
    const NetService service = found.first().at(0).value<NetService>();
    EXPECT_EQ(service.name, QStringLiteral("Files on loopback"));
    EXPECT_EQ(service.type, NFSType);
    EXPECT_EQ(service.domain, QStringLiteral("local."));
    // Browsing alone gives name, type and domain; addresses come only from the resolver below.
    EXPECT_TRUE(service.addresses.isEmpty());

    NetServiceResolver resolver(service);
    QSignalSpy resolved(&resolver, &NetServiceResolver::didResolveAddress);
    QSignalSpy notResolved(&resolver, &NetServiceResolver::didNotResolve);
    resolver.resolveWithTimeout(2.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !resolved.isEmpty(); }, 10000));
    // The latest report is read, so the newest counts if several have arrived by now.
    const NetService known = resolved.last().at(0).value<NetService>();
    EXPECT_EQ(known.port, 2049);
    EXPECT_TRUE(known.hostName.endsWith(QStringLiteral(".local"))) << qPrintable(known.hostName);
    ASSERT_EQ(known.addresses.size(), 1);
    EXPECT_EQ(textOfSocketAddress(known.addresses.first()), QStringLiteral("127.0.0.1:2049"));
    // The IPv6 half finds nothing on a daemon without IPv6; that is no failure once IPv4 answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !resolver.isResolving(); }, 10000));
    EXPECT_TRUE(notResolved.isEmpty());

    m_avahi.withdraw(publication);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !removed.isEmpty(); }, 10000));
    EXPECT_EQ(namesOf(removed), QStringList{QStringLiteral("Files on loopback")});
    // Checked at the very end, so a second report of the same service during resolving or
    // withdrawal would show as well.
    EXPECT_EQ(found.count(), 1);
    EXPECT_TRUE(failed.isEmpty());
}

TEST_F(NetServiceBrowserTest, ServicesOfOtherTypesAndDomainsAreNotFound)
{
    QString failure;
    // Zero means that publishing failed, with the reason left in failure. This service differs
    // from the wanted one in its type.
    ASSERT_NE(m_avahi.publish(QStringLiteral("Web"), QStringLiteral("_http._tcp"), 80, {}, &failure), 0)
        << qPrintable(failure);
    publish(QStringLiteral("Files"));
    NetServiceBrowser browser;
    NetServiceBrowser elsewhere;
    QSignalSpy found(&browser, &NetServiceBrowser::didFindService);
    QSignalSpy foundElsewhere(&elsewhere, &NetServiceBrowser::didFindService);
    QSignalSpy failed(&browser, &NetServiceBrowser::didNotSearch);
    // The domain is given without its final dot here, unlike in the other tests, and the search
    // must still find the service.
    browser.searchForServicesOfType(NFSType, QStringLiteral("local"));
    elsewhere.searchForServicesOfType(NFSType, QStringLiteral("example.org."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !found.isEmpty(); }, 10000))
        << qPrintable(failed.isEmpty() ? QString() : failed.first().at(1).toString());
    // The daemon reports all it knows at once; a little longer shows that nothing else follows.
    QTest::qWait(300);
    EXPECT_EQ(namesOf(found), QStringList{QStringLiteral("Files")});
    EXPECT_TRUE(foundElsewhere.isEmpty());
}

TEST_F(NetServiceBrowserTest, ResolvingAServiceNobodyAnnouncesEndsAtTheTimeLimit)
{
    NetService service;
    service.name = QStringLiteral("Gone");
    service.type = NFSType;
    service.domain = QStringLiteral("local.");
    NetServiceResolver resolver(service);
    QSignalSpy resolved(&resolver, &NetServiceResolver::didResolveAddress);
    QSignalSpy notResolved(&resolver, &NetServiceResolver::didNotResolve);
    QElapsedTimer clock;
    clock.start();
    resolver.resolveWithTimeout(0.5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notResolved.isEmpty(); }, 10000));
    // The limit is half a second. The bound leaves room for a slow machine but shows that the
    // resolver's own limit ended the attempt, not the ten-second wait.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(notResolved.first().at(0).toInt(), int(NetServicesTimeoutError));
    EXPECT_TRUE(resolved.isEmpty());
    EXPECT_FALSE(resolver.isResolving());
}

TEST_F(NetServiceBrowserTest, NothingIsReportedAfterStopAndTheConnectionCloses)
{
    const int publication = publish(QStringLiteral("Files"));
    NetServiceBrowser browser;
    QSignalSpy found(&browser, &NetServiceBrowser::didFindService);
    browser.searchForServicesOfType(NFSType, QStringLiteral("local."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !found.isEmpty(); }, 10000));

    NetServiceResolver resolver(found.first().at(0).value<NetService>());
    QSignalSpy resolved(&resolver, &NetServiceResolver::didResolveAddress);
    QSignalSpy notResolved(&resolver, &NetServiceResolver::didNotResolve);
    QSignalSpy removed(&browser, &NetServiceBrowser::didRemoveService);
    // Stopped again before the event loop can turn, so neither an answer nor the time limit has
    // had a chance to be reported.
    resolver.resolveWithTimeout(0.3);
    resolver.stop();
    browser.stop();
    // Both states must change inside stop itself, without help from the event loop.
    EXPECT_FALSE(browser.isSearching());
    EXPECT_FALSE(resolver.isResolving());
    // Once the loop has turned, the daemon connection of both is gone too.
    EXPECT_TRUE(QTest::qWaitFor([] { return !AvahiClientSession::isOpenOnThisThread(); }, 2000));
    // Past the time limit, with the service withdrawn: not a word from either.
    m_avahi.withdraw(publication);
    // Twice the resolver's limit of 0.3 seconds, so a timer left running would have fired by now.
    QTest::qWait(600);
    EXPECT_TRUE(resolved.isEmpty());
    EXPECT_TRUE(notResolved.isEmpty());
    EXPECT_TRUE(removed.isEmpty());
}

TEST_F(NetServiceBrowserTest, ADaemonThatEndsEndsTheSearchAndAMissingOneFailsItLater)
{
    NetServiceBrowser browser;
    QSignalSpy failed(&browser, &NetServiceBrowser::didNotSearch);
    browser.searchForServicesOfType(NFSType, QStringLiteral("local."));
    ASSERT_TRUE(browser.isSearching());
    m_avahi.stopDaemon();
    // No one called stop: the loss of the daemon alone must be reported as a failed search.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 10000));
    EXPECT_FALSE(browser.isSearching());

    // Without a daemon the search fails, but from the event loop, not inside the call.
    NetServiceBrowser later;
    QSignalSpy laterFailed(&later, &NetServiceBrowser::didNotSearch);
    later.searchForBrowsableDomains();
    // Checked before the loop turns, so a signal emitted within the call would be caught here.
    EXPECT_TRUE(laterFailed.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !laterFailed.isEmpty(); }, 10000));
    EXPECT_FALSE(laterFailed.first().at(1).toString().isEmpty());

    NetServiceResolver resolver(NetService{QStringLiteral("Files"), NFSType, QStringLiteral("local."), {}, 0, {}});
    QSignalSpy notResolved(&resolver, &NetServiceResolver::didNotResolve);
    resolver.resolveWithTimeout(5.0);
    // This wait is shorter than the resolver's limit of five seconds, so passing it shows that the
    // missing daemon itself was reported and not the timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notResolved.isEmpty(); }, 3000));
}
