/*
 * Collects the names and addresses of a host from the resolver and the interface list. The lookups
 * and currentHost pass what they find through appendOnce, which drops empty texts and repeats, so
 * a failed conversion or reverse lookup just adds nothing. The order of appending matters, because
 * the first entry of each list serves as the host's name and address. A failed forward or reverse
 * lookup gives no host, while currentHost returns one even with empty lists.
 */
#include "platform/NetworkHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void appendOnce(QStringList *list, const QString &text)
{
    if (!text.isEmpty() && !list->contains(text))
        list->append(text);
}

// Fits only the two families currentHost lets through: whatever is not IPv6 gets the IPv4 length.
socklen_t socketAddressLength(const sockaddr *address)
{
    return address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

} // namespace

QString NetworkHost::numericText(const void *socketAddress)
{
    const auto *address = static_cast<const sockaddr *>(socketAddress);
    char text[INET6_ADDRSTRLEN] = {};
    const void *raw = nullptr;
    if (address->sa_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in *>(address)->sin_addr;
    else if (address->sa_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
    // raw is still null here for families other than IPv4 and IPv6.
    if (!raw || !::inet_ntop(address->sa_family, raw, text, sizeof text))
        return QString();
    return QString::fromLatin1(text);
}

QString NetworkHost::nameOfSocketAddress(const void *socketAddress, unsigned length, bool numeric)
{
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail; otherwise its digits would come back and
    // pass for a name.
    if (::getnameinfo(static_cast<const sockaddr *>(socketAddress), length, name, sizeof name, nullptr, 0,
                      numeric ? NI_NUMERICHOST : NI_NAMEREQD)
        != 0)
        return QString();
    return QString::fromUtf8(name);
}

std::optional<NetworkHost> NetworkHost::hostWithName(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    if (::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &list) != 0)
        return std::nullopt;
    NetworkHost host;
    // getaddrinfo puts the canonical name in the first entry only.
    if (list->ai_canonname)
        appendOnce(&host.m_names, QString::fromUtf8(list->ai_canonname));
    appendOnce(&host.m_names, name);
    for (addrinfo *entry = list; entry; entry = entry->ai_next)
        appendOnce(&host.m_addresses, numericText(entry->ai_addr));
    ::freeaddrinfo(list);
    return host;
}

std::optional<NetworkHost> NetworkHost::hostWithAddress(const QString &address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With this flag a host name fails at once instead of being looked up.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *list = nullptr;
    if (address.isEmpty() || ::getaddrinfo(address.toUtf8().constData(), nullptr, &hints, &list) != 0)
        return std::nullopt;
    NetworkHost host;
    appendOnce(&host.m_names, nameOfSocketAddress(list->ai_addr, list->ai_addrlen));
    appendOnce(&host.m_addresses, numericText(list->ai_addr));
    ::freeaddrinfo(list);
    return host;
}

NetworkHost NetworkHost::currentHost()
{
    NetworkHost host;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0)
        appendOnce(&host.m_names, QString::fromUtf8(name));
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return host;
    // Each address costs a reverse lookup that may block, so the time grows with the number of
    // interface addresses.
    for (ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6))
            continue;
        appendOnce(&host.m_names, nameOfSocketAddress(entry->ifa_addr, socketAddressLength(entry->ifa_addr)));
        appendOnce(&host.m_addresses, numericText(entry->ifa_addr));
    }
    ::freeifaddrs(interfaces);
    return host;
}
