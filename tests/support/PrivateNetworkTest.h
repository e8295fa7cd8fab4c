#pragma once

#include "support/PrivateNetwork.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>

// A test suite whose tests run inside one private network (loopback only), so that their lookups
// are answered by the resolver's files and no question reaches a name server outside the machine.
// Skipped, with the reason, where the machine allows no private network.
class PrivateNetworkTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_network = std::make_unique<PrivateNetwork>(); }
    static void TearDownTestSuite() { s_network.reset(); }
    void SetUp() override
    {
        if (!s_network->isValid())
            GTEST_SKIP() << qPrintable(s_network->reason());
        ASSERT_TRUE(s_network->enter());
    }
    void TearDown() override { s_network->leave(); }

private:
    static inline std::unique_ptr<PrivateNetwork> s_network;
};

// The raw bytes of the socket address of a numeric IPv6 or IPv4 text, as service records hold them.
inline QByteArray socketAddressData(const char *text)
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
