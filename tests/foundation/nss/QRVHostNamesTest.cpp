// Hosts and Bonjour services resolved through the fixture hosts of support/accounts/hosts, inside
// a private network so that not even a name the file lacks can reach a name server.

#include "foundation/QRVBonjourService.h"
#include "foundation/QRVHost.h"
#include "support/PrivateNetworkTest.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QStringList textsOf(const QList<QRVIPAddress> &addresses)
{
    QStringList texts;
    for (const QRVIPAddress &address : addresses)
        texts.append(std::visit([](const auto &value) { return value.string(); }, address));
    return texts;
}

class FixtureHosts : public PrivateNetworkTest
{
protected:
    void SetUp() override
    {
        if (!std::getenv("NSS_WRAPPER_HOSTS"))
            GTEST_FAIL() << "run through ctest: these tests need the fixture hosts under nss_wrapper";
        PrivateNetworkTest::SetUp();
    }
};

} // namespace

TEST_F(FixtureHosts, AHostNameIsCompletedWithAllItsNamesAndAddresses)
{
    const auto host = QRVHost::initWithString(QStringLiteral("fileserver"));
    ASSERT_NE(host, nullptr);
    host->waitForCompleteResults();
    EXPECT_EQ(host->knownNames(), (QStringList{"fileserver.example.com", "fileserver"}));
    EXPECT_EQ(textsOf(host->knownAddresses()), QStringList{"192.0.2.10"});
    EXPECT_EQ(host->bestRepresentation(), QStringLiteral("fileserver"));
    EXPECT_EQ(host->longestName(), QStringLiteral("fileserver.example.com"));
    EXPECT_FALSE(host->isLocalHost());
}

TEST_F(FixtureHosts, AnAddressIsNamedByItsReverseLookup)
{
    struct Case
    {
        const char *specifier;
        const char *best;
    };
    const Case cases[] = {
        {"192.0.2.11", "nas.local"},      // a Bonjour name, for want of another
        {"192.0.2.12", "backup.local"},   // the file gives the Bonjour name first and only
        {"2001:db8::10", "fileserver.example.com"},
        {"198.51.100.7", "198.51.100.7"}, // no name anywhere: the address itself
    };
    for (const Case &item : cases) {
        const auto host = QRVHost::initWithString(QString::fromLatin1(item.specifier));
        ASSERT_NE(host, nullptr);
        host->waitForCompleteResults();
        EXPECT_EQ(host->bestRepresentation(), QString::fromLatin1(item.best)) << qPrintable(host->description());
    }
}

TEST_F(FixtureHosts, AnUnknownNameIsRepresentedAsUnknown)
{
    const auto host = QRVHost::initWithString(QStringLiteral("no-such-host.example"));
    ASSERT_NE(host, nullptr);
    // Nothing was known, so creation waited for the thorough lookup.
    EXPECT_TRUE(host->isLikelyComplete());
    EXPECT_TRUE(host->knownAddresses().isEmpty());
    EXPECT_EQ(host->bestRepresentation(), QStringLiteral("<?>"));
}

TEST_F(FixtureHosts, TheBonjourServicesBestNameIsItsRealHostName)
{
    QRVBonjourService service;
    NetService record;
    record.name = QStringLiteral("Files");
    record.type = QStringLiteral("_nfs._tcp.");
    record.domain = QStringLiteral("local.");
    // A truncated socket address is passed over.
    record.addresses = {socketAddressData("192.0.2.11"), socketAddressData("127.0.0.1"), QByteArray("\x02\x00", 2),
                        socketAddressData("198.51.100.5"), socketAddressData("192.0.2.10")};
    service.setNetService(record);
    EXPECT_TRUE(service.bestHostName().isEmpty()); // not resolved yet
    service.setIsResolved(true);
    EXPECT_EQ(service.hostNames(), (QStringList{"nas.local", "localhost", "198.51.100.5", "fileserver.example.com"}));
    EXPECT_EQ(service.bestHostName(), QStringLiteral("fileserver.example.com"));

    record.addresses = {socketAddressData("192.0.2.11"), socketAddressData("127.0.0.1"), socketAddressData("198.51.100.5")};
    service.setNetService(record);
    EXPECT_EQ(service.bestHostName(), QStringLiteral("nas.local"));
}
