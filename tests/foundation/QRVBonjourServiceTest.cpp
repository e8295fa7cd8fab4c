#include "foundation/QRVBonjourService.h"

#include "support/PrivateNetwork.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

QByteArray socketAddress(const char *text)
{
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return QByteArray(reinterpret_cast<const char *>(&v6), sizeof v6);
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &v4.sin_addr);
    return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
}

NetService serviceWithAddresses(const QList<QByteArray> &addresses)
{
    NetService service;
    service.name = QStringLiteral("Files");
    service.type = QStringLiteral("_nfs._tcp.");
    service.domain = QStringLiteral("local.");
    service.hostName = QStringLiteral("nas.local.");
    service.port = 2049;
    service.addresses = addresses;
    return service;
}

} // namespace

TEST(QRVBonjourService, ScoringPrefersHostNamesOverBonjourNamesLocalhostAndAddresses)
{
    struct Case
    {
        QStringList names;
        QString best;
    };
    const Case cases[] = {
        {{"nas.local", "localhost", "10.0.0.5", "fileserver"}, "fileserver"},
        {{"fileserver", "nas.local", "localhost", "10.0.0.5"}, "fileserver"},
        {{"10.0.0.5", "localhost", "nas.local"}, "nas.local"},
        {{"10.0.0.5", "localhost"}, "localhost"},
        {{"2001:db8::5", "10.0.0.5"}, "2001:db8::5"}, // the longer text, both being addresses
        {{"fe80::1234:5678:9abc%eth0", "nas"}, "nas"}, // a scoped address is an address all the same
        {{"short", "longer-name"}, "longer-name"},
        {{}, QString()},
    };
    for (const Case &item : cases)
        EXPECT_EQ(QRVBonjourService::bestHostNameFromList(item.names), item.best) << qPrintable(item.names.join(','));
}

TEST(QRVBonjourService, UnresolvedServicesHaveNoHostNames)
{
    QRVBonjourService service;
    service.setNetService(serviceWithAddresses({socketAddress("127.0.0.1")}));
    EXPECT_TRUE(service.hostNames().isEmpty());
    EXPECT_TRUE(service.bestHostName().isEmpty());

    QRVBonjourService withoutAddresses;
    withoutAddresses.setNetService(serviceWithAddresses({}));
    withoutAddresses.setIsResolved(true);
    EXPECT_TRUE(withoutAddresses.hostNames().isEmpty());
    EXPECT_TRUE(withoutAddresses.bestHostName().isEmpty());
}

TEST(QRVBonjourService, HostNamesFollowTheServiceAndItsResolution)
{
    QRVBonjourService service;
    QSignalSpy hostNames(&service, &QRVBonjourService::hostNamesChanged);
    QSignalSpy bestHostName(&service, &QRVBonjourService::bestHostNameChanged);
    service.setNetService(serviceWithAddresses({}));
    service.setIsResolved(true);
    service.setIsResolved(true); // no change, no notice
    EXPECT_EQ(hostNames.count(), 2);
    EXPECT_EQ(bestHostName.count(), 2);
}

// Reverse lookups inside a private network: the resolver's files answer for loopback, and no
// question reaches a name server outside the machine.
TEST(QRVBonjourService, ResolvedAddressesAreNamedOrGivenAsNumbers)
{
    PrivateNetwork network;
    if (!network.isValid())
        GTEST_SKIP() << qPrintable(network.reason());
    ASSERT_TRUE(network.enter());
    QRVBonjourService service;
    service.setNetService(serviceWithAddresses(
        {socketAddress("198.51.100.7"), socketAddress("127.0.0.1"), socketAddress("2001:db8::7"), QByteArray("\x02")}));
    service.setIsResolved(true);
    EXPECT_EQ(service.hostNames(), (QStringList{"198.51.100.7", "localhost", "2001:db8::7"}));
    EXPECT_EQ(service.bestHostName(), QStringLiteral("localhost"));
}
