/*
 * Checks which of several host names a Bonjour service prefers, and when it offers any at all. The
 * choice is tested on plain lists; the other tests set a NetService and the resolved state and
 * read the names or count the change signals.
 */
#include "foundation/QRVBonjourService.h"

#include "support/PrivateNetworkTest.h"

#include <QSignalSpy>

#include <gtest/gtest.h>


namespace {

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
    // The first two rows hold the same names in a different order, so position must not decide.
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
    // The address is there, but the service was never marked as resolved, so it must not be used.
    service.setNetService(serviceWithAddresses({socketAddressData("127.0.0.1")}));
    EXPECT_TRUE(service.hostNames().isEmpty());
    EXPECT_TRUE(service.bestHostName().isEmpty());

    QRVBonjourService withoutAddresses;
    withoutAddresses.setNetService(serviceWithAddresses({}));
    // Resolved but without addresses: the host name in the service is no substitute for them.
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
    // One notice for the service and one for the first change of the resolved state, even though
    // the list stays empty throughout.
    EXPECT_EQ(hostNames.count(), 2);
    EXPECT_EQ(bestHostName.count(), 2);
}
