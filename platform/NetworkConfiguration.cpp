/*
 * Answers questions about this computer's network from the host name, the kernel's routing tables
 * and the interface list. The primary address takes two steps: the routing table names the
 * interface of the default route, then the interface list supplies that interface's addresses. A
 * failure on the way ends in an empty string.
 */
#include "platform/NetworkConfiguration.h"

#include "platform/NetworkHost.h"

#include <QFile>
#include <QList>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray readKernelFile(const QString &path)
{
    QFile file(path);
    // Kernel files report a size of 0; readAll reads until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tests IPv6 only, so an IPv4 link-local address is treated like an ordinary one.
bool isLinkLocal(const sockaddr *address)
{
    return address->sa_family == AF_INET6
           && IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr);
}

} // namespace

QString NetworkConfiguration::localHostName()
{
    char name[256] = {};
    // The last byte is held back and stays zero, so the name is terminated even if it was cut.
    if (::gethostname(name, sizeof name - 1) != 0)
        return QString();
    return QString::fromUtf8(name).section(QLatin1Char('.'), 0, 0);
}

QString NetworkConfiguration::defaultRouteInterface(const QByteArray &table, bool ipv6)
{
    const QList<QByteArray> lines = table.split('\n');
    // The IPv4 table starts with a heading line, which is skipped; the IPv6 table has none.
    for (qsizetype index = ipv6 ? 0 : 1; index < lines.size(); ++index) {
        const QList<QByteArray> fields = lines[index].simplified().split(' ');
        if (ipv6) {
            // destination, prefix length, source, source prefix, next hop, metric, use, refs,
            // flags, interface; the default route is ::/0, up and not a rejecting one (the
            // kernel keeps an unreachable ::/0 on the loopback interface).
            bool ok = false;
            // On a short line value() gives an empty text, so the conversion fails and ok turns
            // false.
            const uint flags = fields.value(8).toUInt(&ok, 16);
            if (fields.size() >= 10 && fields[0] == QByteArray(32, '0') && fields[1] == "00" && ok && (flags & 0x1)
                && !(flags & 0x200))
                return QString::fromLatin1(fields[9]);
        } else {
            // interface, destination, gateway, flags ...; the default route is 0.0.0.0 and up.
            bool ok = false;
            const uint flags = fields.value(3).toUInt(&ok, 16);
            if (fields.size() >= 4 && fields[1] == "00000000" && ok && (flags & 0x1))
                return QString::fromLatin1(fields[0]);
        }
    }
    return QString();
}

QString NetworkConfiguration::primaryServiceAddress(bool ipv6)
{
    // The thread-self path shows the network namespace of the calling thread, which can differ
    // from the main thread's.
    const QString table = ipv6 ? QStringLiteral("/proc/thread-self/net/ipv6_route")
                               : QStringLiteral("/proc/thread-self/net/route");
    const QString interface = defaultRouteInterface(readKernelFile(table), ipv6);
    if (interface.isEmpty())
        return QString();
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return QString();
    QString first;
    QString firstLinkLocal;
    for (ifaddrs *entry = interfaces; entry && first.isEmpty(); entry = entry->ifa_next) {
        // Entries without an address have a null ifa_addr, so that is tested before the family is
        // read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != (ipv6 ? AF_INET6 : AF_INET)
            || interface != QString::fromUtf8(entry->ifa_name))
            continue;
        if (isLinkLocal(entry->ifa_addr)) {
            // Remembers the first link-local address but keeps looking, since an ordinary one may
            // follow and wins.
            if (firstLinkLocal.isEmpty())
                firstLinkLocal = NetworkHost::numericText(entry->ifa_addr);
        } else {
            first = NetworkHost::numericText(entry->ifa_addr);
        }
    }
    ::freeifaddrs(interfaces);
    return first.isEmpty() ? firstLinkLocal : first;
}
