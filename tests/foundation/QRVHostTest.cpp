/*
 * Exercises a host object that collects names and addresses, picks one text to stand for itself,
 * checks host specifiers and answers whether it can be reached. The plain tests mostly push names
 * and addresses in by hand through updateHostDataWithNames and then read the derived values. The
 * fixture tests mostly begin with initWithString or localHost, and call waitForCompleteResults
 * before reading data that a lookup may still be filling in. Where log output is checked, the sink
 * is created before the host, since messages can already arise while data is being stored.
 */
#include "foundation/QRVHost.h"

#include "platform/NetworkConfiguration.h"
#include "support/CapturingLogSink.h"
#include "support/PrivateNetworkTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Sets no specifier, so results drawn from such a host rest on the two lists alone.
std::shared_ptr<QRVHost> hostWith(const QStringList &names, const QStringList &addresses)
{
    auto host = std::make_shared<QRVHost>();
    host->updateHostDataWithNames(names, addresses);
    return host;
}

using QRVHostResolution = PrivateNetworkTest;

} // namespace

TEST(QRVHost, BestRepresentationPrefersRealHostNames)
{
    struct Case
    {
        QStringList names;
        QStringList addresses;
        QString expected;
    };
    const Case cases[] = {
        {{"nas.local", "fileserver"}, {}, "fileserver"},
        {{"nas.local"}, {}, "nas.local"},
        {{"fileserver.example.com", "fs", "fs2"}, {"192.0.2.7"}, "fs"},
        {{"backup.local", "nas.local"}, {}, "nas.local"},
        {{"localhost", "10.0.0.1"}, {"10.0.0.1"}, QString()}, // names, but none of them a host name
        {{}, {"127.0.0.1", "192.168.1.2"}, "192.168.1.2"},
        {{}, {"127.0.0.1"}, "127.0.0.1"},
        {{}, {"::1", "2001:db8::5"}, "2001:db8::5"},
        {{}, {"::1"}, "::1"},
        {{}, {"::1", "127.0.0.1"}, "127.0.0.1"},
        {{}, {}, "<?>"},
    };
    for (const Case &item : cases) {
        EXPECT_EQ(hostWith(item.names, item.addresses)->bestRepresentation(), item.expected)
            << qPrintable(item.names.join(',') + " / " + item.addresses.join(','));
    }
    EXPECT_EQ(QRVHost().bestRepresentation(), QRVHost::specifierForFailedDNSRequest());
}

TEST(QRVHost, TheLocalHostIsPresentedByTheLocalHostName)
{
    const QString localName = NetworkConfiguration::localHostName();
    // Stops the test here, because with an empty local name the lists below would no longer
    // describe the intended cases.
    ASSERT_FALSE(localName.isEmpty());
    // The local host name wins although a shorter host name is known.
    EXPECT_EQ(hostWith({"localhost", "x", localName}, {"127.0.0.1"})->bestRepresentation(), localName);
    // Without "localhost" among the names the host is not the local host.
    EXPECT_EQ(hostWith({"x", localName + "-long"}, {})->bestRepresentation(), QStringLiteral("x"));
}

TEST(QRVHost, ShortestAndLongestNames)
{
    struct Case
    {
        QStringList names;
        QString shortest;
        QString longest;
    };
    // The shortest name passes over "localhost" and address texts and is null if nothing else is
    // left, while the longest may return either kind. On equal length the earlier entry stays:
    // "fs" and "ab" both have two characters, and "fs" is expected.
    const Case cases[] = {
        {{"fileserver.example.com", "fs", "ab", "fileserver"}, "fs", "fileserver.example.com"},
        {{"localhost", "10.0.0.1"}, QString(), "localhost"},
        {{"::1", "localhost"}, QString(), "::1"},
        {{}, QString(), QString()},
    };
    for (const Case &item : cases) {
        const auto host = hostWith(item.names, {});
        EXPECT_EQ(host->shortestName(), item.shortest) << qPrintable(item.names.join(','));
        EXPECT_EQ(host->longestName(), item.longest) << qPrintable(item.names.join(','));
    }
}

TEST(QRVHost, AddressTextsAreSortedByFamilyAndOddOnesDropped)
{
    CapturingLogSink log;
    const auto host = hostWith({"nas", "localhost"}, {"192.0.2.1", "fe80::1%eth0", "2001:db8::1", "nonsense", "10.0.0.2"});
    QStringList v4;
    for (const QRVIPv4Address &address : host->knownIPv4Addresses())
        v4.append(address.string());
    QStringList v6;
    for (const QRVIPv6Address &address : host->knownIPv6Addresses())
        v6.append(address.string());
    EXPECT_EQ(v4, (QStringList{"192.0.2.1", "10.0.0.2"}));
    EXPECT_EQ(v6, QStringList{"2001:db8::1"});
    EXPECT_EQ(host->knownAddresses().size(), 3);
    EXPECT_TRUE(std::holds_alternative<QRVIPv6Address>(host->knownAddresses().last()));
    // None of the addresses is a loopback one, so the name "localhost" alone decides this.
    EXPECT_TRUE(host->isLocalHost());
    EXPECT_EQ(log.messages(LogLevel::Error),
              (QStringList{"QRVHost: System returned weird address 'fe80::1%eth0'.",
                           "QRVHost: System returned weird address 'nonsense'."}));
}

TEST(QRVHost, ReadersNeverSeeNamesOfOneLookupWithAddressesOfAnother)
{
    const auto host = hostWith({"first"}, {"10.0.0.1"});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int round = 0; round < 2000; ++round) {
            host->updateHostDataWithNames({"first"}, {"10.0.0.1"});
            host->updateHostDataWithNames({"second", "second.example"}, {"10.0.0.2", "2001:db8::2"});
        }
        // Ends the reading loop; set only after the last round, so reads overlap the updates for
        // as long as they run.
        stop = true;
    });
    int mismatches = 0;
    while (!stop) {
        QStringList names;
        QList<QRVIPv4Address> v4;
        QList<QRVIPv6Address> v6;
        host->getNames(&names, &v4, &v6);
        const bool first = names == QStringList{"first"} && v4.size() == 1 && v4[0].string() == "10.0.0.1" && v6.isEmpty();
        const bool second = names.size() == 2 && v4.size() == 1 && v4[0].string() == "10.0.0.2" && v6.size() == 1;
        // The conditional binds more loosely than ||, so this adds 0 if either set matched and 1
        // otherwise. Only the reading thread touches the counter, hence a plain int.
        mismatches += first || second ? 0 : 1;
    }
    // The thread holds references to locals of this test and must finish before they go out of
    // scope.
    writer.join();
    EXPECT_EQ(mismatches, 0);
}

TEST(QRVHost, HostSpecifiersForCommandLines)
{
    for (const char *valid : {"nas", "nas.example.com", "nas.example.com.", "file-server", "a_b", "10.1", "192.0.2.1",
                              "::1", "2001:db8::1", "x1"}) {
        EXPECT_TRUE(QRVHost::isValidHostSpecifier(QString::fromLatin1(valid))) << valid;
    }
    // One character over the 63 that DNS allows for a label.
    const QString tooLongLabel = QStringLiteral("a").repeated(64);
    // A leading hyphen would let a command line tool take the host for an option. Hyphens are also
    // refused at either end of an inner label, as in "nas.-x" and "nas-.example", though
    // "file-server" is fine. One trailing dot is accepted above, but an empty label or a lone dot
    // is not.
    for (const QString &invalid : {QString(), QStringLiteral("-e"), QStringLiteral("--help"), QStringLiteral("nas.-x"),
                                   QStringLiteral("nas-.example"), QStringLiteral("nas..example"), QStringLiteral("."),
                                   QStringLiteral("nas example"), QStringLiteral("nas;reboot"), QStringLiteral("a\nb"),
                                   QStringLiteral("fe80::1%eth0"), QStringLiteral("nas/x"), tooLongLabel}) {
        EXPECT_FALSE(QRVHost::isValidHostSpecifier(invalid)) << qPrintable(invalid);
    }
}

TEST(QRVHost, DescriptionNamesSpecifierAndLists)
{
    auto host = std::make_shared<QRVHost>();
    host->updateHostDataWithNames({"nas"}, {"192.0.2.1", "2001:db8::1"});
    // The quotes are empty because updating names and addresses leaves the specifier unset. The
    // final newline belongs to the text.
    EXPECT_EQ(host->description(),
              QStringLiteral("QRVHost: specified as '' -> names: (nas) IPv4: (192.0.2.1) IPv6: (2001:db8::1)\n"));
}

TEST_F(QRVHostResolution, EmptyTextGivesNoHost)
{
    EXPECT_EQ(QRVHost::initWithString(QString()), nullptr);
}

TEST_F(QRVHostResolution, AnAddressWithoutNameWaitsForTheThoroughLookup)
{
    const auto host = QRVHost::initWithString(QStringLiteral("198.51.100.7"));
    ASSERT_NE(host, nullptr);
    // Holds without waiting: the names are still empty at this point, and the address itself
    // serves as the representation.
    EXPECT_TRUE(host->isLikelyComplete());
    EXPECT_EQ(host->originalSpecifier(), QStringLiteral("198.51.100.7"));
    EXPECT_TRUE(host->knownNames().isEmpty());
    EXPECT_EQ(host->bestRepresentation(), QStringLiteral("198.51.100.7"));
    // No route leads there from a network that has only loopback.
    EXPECT_FALSE(host->canBeReachedWithoutIntervention());
}

TEST_F(QRVHostResolution, LoopbackIsFoundByName)
{
    const auto host = QRVHost::initWithString(QStringLiteral("localhost"));
    ASSERT_NE(host, nullptr);
    host->waitForCompleteResults();
    EXPECT_TRUE(host->isLocalHost());
    QStringList v4;
    for (const QRVIPv4Address &address : host->knownIPv4Addresses())
        v4.append(address.string());
    // Looks for the address instead of comparing the whole list, as a resolver may return further
    // ones for this name.
    EXPECT_TRUE(v4.contains(QStringLiteral("127.0.0.1"))) << qPrintable(host->description());
}

TEST_F(QRVHostResolution, ReachabilityOfTheBestRepresentation)
{
    CapturingLogSink log;
    EXPECT_TRUE(hostWith({}, {"127.0.0.1"})->canBeReachedWithoutIntervention());
    EXPECT_FALSE(hostWith({}, {"192.0.2.1"})->canBeReachedWithoutIntervention());
    // An unreachable host is an ordinary answer and logs nothing. This has to be checked before
    // the next call, which does log an error.
    EXPECT_TRUE(log.messages().isEmpty());
    // Names that hold no host name leave nothing to check.
    EXPECT_FALSE(hostWith({"localhost"}, {"127.0.0.1"})->canBeReachedWithoutIntervention());
    EXPECT_EQ(log.messages(LogLevel::Error),
              QStringList{QStringLiteral("QRVHost: Error setting up reachability check: Invalid argument")});
}

TEST_F(QRVHostResolution, TheLocalHostIsCompletedInTheBackground)
{
    CapturingLogSink log;
    const auto host = QRVHost::localHost();
    EXPECT_EQ(host->originalSpecifier(), QStringLiteral("localhost"));
    // The specifier is readable at once, but the names checked below may arrive only when the
    // background lookup is done.
    host->waitForCompleteResults();
    EXPECT_TRUE(host->isLikelyComplete());
    EXPECT_TRUE(host->knownNames().contains(NetworkConfiguration::localHostName())) << qPrintable(host->description());
    EXPECT_EQ(host->bestRepresentation(), NetworkConfiguration::localHostName()) << qPrintable(host->description());
    EXPECT_TRUE(log.messages(LogLevel::Error).isEmpty());
}

TEST_F(QRVHostResolution, WithoutADefaultRouteTheLocalNameIsLocalhost)
{
    // With no default route there is no primary service to take an address from, so both families
    // give an empty text and the name falls back to "localhost".
    EXPECT_TRUE(QRVHost::firstAddressOfLocalPrimaryNetworkServiceUseIPV6(false).isEmpty());
    EXPECT_TRUE(QRVHost::firstAddressOfLocalPrimaryNetworkServiceUseIPV6(true).isEmpty());
    EXPECT_EQ(QRVHost::primaryNameOfLocalHost(), QStringLiteral("localhost"));
}
