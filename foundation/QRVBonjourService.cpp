/*
 * Host names are worked out from the stored service and the resolved flag on each call; nothing is
 * cached. The setters store first and signal afterwards, so a slot that reads the names gets those
 * of the new state. Reading bestHostName() repeats the lookups of hostNames() and then ranks the
 * result by score.
 */
#include "foundation/QRVBonjourService.h"

#include "foundation/QRVHost.h"
#include "foundation/QRVIPv4Address.h"
#include "foundation/QRVIPv6Address.h"
#include "platform/NetworkHost.h"

#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>

QRVBonjourService::QRVBonjourService(QObject *parent)
    : QObject(parent)
{
}

void QRVBonjourService::setIsResolved(bool isResolved)
{
    // An unchanged flag emits nothing, whereas setNetService() makes no comparison and announces
    // each assignment.
    if (m_isResolved == isResolved)
        return;
    m_isResolved = isResolved;
    emit isResolvedChanged();
    announceHostNamesChange();
}

void QRVBonjourService::setNetService(const std::optional<NetService> &netService)
{
    m_netService = netService;
    emit netServiceChanged();
    announceHostNamesChange();
}

void QRVBonjourService::announceHostNamesChange()
{
    emit hostNamesChanged();
    emit bestHostNameChanged();
}

QStringList QRVBonjourService::hostNames() const
{
    QStringList names;
    if (!m_isResolved || !m_netService)
        return names;
    for (const QByteArray &data : m_netService->addresses) {
        // Socket addresses arrive as bytes from the browser; only whole ones of a known family.
        sockaddr_storage address{};
        // The upper bound keeps the copy below inside address, whose alignment also suits reading
        // the family.
        if (data.size() < qsizetype(sizeof(sa_family_t)) || data.size() > qsizetype(sizeof address))
            continue;
        std::copy(data.begin(), data.end(), reinterpret_cast<char *>(&address));
        // The family decides the length required: shorter data is skipped, and of longer data only
        // this many bytes are passed to the lookup.
        const qsizetype needed = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6)
                                 : address.ss_family == AF_INET ? sizeof(sockaddr_in)
                                                                : 0;
        if (needed == 0 || data.size() < needed)
            continue;
        QString name = NetworkHost::nameOfSocketAddress(&address, needed);
        if (name.isEmpty())
            name = NetworkHost::nameOfSocketAddress(&address, needed, true);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QString QRVBonjourService::bestHostName() const
{
    return bestHostNameFromList(hostNames());
}

int QRVBonjourService::scoreOfHostName(const QString &name)
{
    int score = int(name.size());
    // A link-local IPv6 address comes with its scope ("fe80::1%eth0"); it is an address all the
    // same and must not pass for a host name.
    const QString unscoped = name.section(QLatin1Char('%'), 0, 0);
    if (QRVIPv4Address::isValidAddress(name) || QRVIPv6Address::isValidAddress(unscoped))
        score -= 100000;
    if (name == QStringLiteral("localhost"))
        score -= 10000;
    if (QRVHost::isBonjourName(name))
        score -= 1000;
    return score;
}

QString QRVBonjourService::bestHostNameFromList(const QStringList &names)
{
    QStringList sorted = names;
    // Stability keeps equal scores in list order, which makes the last of them the winner.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString &left, const QString &right) {
        return scoreOfHostName(left) < scoreOfHostName(right);
    });
    return sorted.isEmpty() ? QString() : sorted.last();
}
