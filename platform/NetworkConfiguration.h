#pragma once

#include <QByteArray>
#include <QString>

// What the platform's network configuration store answers about this computer, read from what
// Linux offers: the host name, the routing tables and the interface addresses of the calling
// thread's network.
class NetworkConfiguration
{
public:
    // The computer's own name without its domain, as it is announced on the local network; empty
    // when there is none.
    static QString localHostName();

    // The first address of the primary network service (the interface of the default route),
    // IPv6 or IPv4; empty without such a route or address. Link-local IPv6 addresses are only
    // taken when the interface has no other.
    static QString primaryServiceAddress(bool ipv6);

    // The interface of the default route in a routing table as the kernel prints it
    // ("/proc/net/route" or "/proc/net/ipv6_route"); empty when there is none.
    static QString defaultRouteInterface(const QByteArray &table, bool ipv6);
};
