/*
 * Feeds literal routing-table texts, tab-separated for IPv4 and space-separated for IPv6, to the
 * static parser and compares the interface name it returns. The ipv6 flag tells the parser which
 * of the two layouts to expect, so the cases need no real network. An empty name stands for no
 * default route, and empty input, a lone heading or a table with just a subnet row must give it
 * too.
 */
#include "platform/NetworkConfiguration.h"

#include <gtest/gtest.h>

TEST(NetworkConfiguration, DefaultRouteInterfaceFromTheKernelsRoutingTables)
{
    const QByteArray v4Heading = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const QByteArray v6Default = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                 "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth1\n";
    const QByteArray v6Subnet = "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
                                "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth1\n";
    // Destination and prefix length are zero here just as in v6Default, and the later columns
    // differ; matching on the zeros alone would answer eth2 where no name is expected.
    const QByteArray v6Unreachable = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                     "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200     eth2\n";
    struct Case
    {
        QByteArray table;
        bool ipv6;
        QString interface;
    };
    const Case cases[] = {
        {v4Heading + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                     "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         false, "eth0"},
        {v4Heading + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", false, QString()},
        // A default route that is not up is no route.
        {v4Heading + "wlan0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", false, QString()},
        {v4Heading, false, QString()},
        {QByteArray(), false, QString()},
        {v6Subnet + v6Default, true, "eth1"},
        {v6Subnet + v6Unreachable, true, QString()},
        {QByteArray(), true, QString()},
    };
    for (const Case &item : cases)
        EXPECT_EQ(NetworkConfiguration::defaultRouteInterface(item.table, item.ipv6), item.interface) << item.table.constData();
}
