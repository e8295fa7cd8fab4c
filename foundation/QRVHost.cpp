/*
 * Resolves a host name, a numeric address or the local computer into names and addresses, and
 * picks the text that represents the host best. The factories store the specifier, run the quick
 * lookup and then start the background one; that order matters, because both write through
 * updateHostDataWithNames and the later write wins. One lock guards the data, a second one serves
 * only the wait for completion. Readers of the lists copy them through getNames and work on the
 * copies, so the data lock is not held while names are compared or the network is asked.
 */
#include "foundation/QRVHost.h"

#include "platform/Log.h"
#include "platform/NetworkConfiguration.h"
#include "platform/NetworkHost.h"
#include "platform/NetworkReachability.h"

#include <QRegularExpression>

#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString ClassName = QStringLiteral("QRVHost");
const QString LocalHostName = QStringLiteral("localhost");

QString listDescription(const QStringList &texts)
{
    return QStringLiteral("(") + texts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

template<typename Address>
QStringList addressTexts(const QList<Address> &addresses)
{
    QStringList texts;
    for (const Address &address : addresses)
        texts.append(address.string());
    return texts;
}

template<typename Address>
QString firstNonLoopbackStringFromList(const QList<Address> &list, const QString &loopback)
{
    for (const Address &address : list) {
        const QString text = address.string();
        if (text != loopback)
            return text;
    }
    return loopback;
}

} // namespace

QRVHost::QRVHost() = default;

std::shared_ptr<QRVHost> QRVHost::localHost()
{
    auto host = std::make_shared<QRVHost>();
    host->setOriginalSpecifier(LocalHostName);
    host->performQuickQuery(LocalComputerQuery, QString());
    host->performBackgroundQuery(LocalComputerQuery, QString());
    return host;
}

std::shared_ptr<QRVHost> QRVHost::initWithString(const QString &string)
{
    if (string.isEmpty())
        return nullptr;
    auto host = std::make_shared<QRVHost>();
    host->setOriginalSpecifier(string);
    const int kind = QRVIPv4Address::isValidAddress(string) || QRVIPv6Address::isValidAddress(string)
                         ? NumericAddressQuery
                         : HostNameQuery;
    host->performQuickQuery(kind, string);
    QStringList names;
    QList<QRVIPv4Address> v4;
    QList<QRVIPv6Address> v6;
    // The lists are copied before the background thread starts, so the decision to wait rests on
    // the quick results alone and not on how fast that thread happens to run.
    host->getNames(&names, &v4, &v6);
    host->performBackgroundQuery(kind, string);
    // A name is enough to present the host; so are both kinds of address. Anything less is worth
    // the wait for the thorough lookup.
    const bool enoughForNow = !names.isEmpty() || (!v4.isEmpty() && !v6.isEmpty());
    if (!enoughForNow)
        host->waitForCompleteResults();
    return host;
}

QString QRVHost::specifierForFailedDNSRequest()
{
    return QStringLiteral("<?>");
}

QString QRVHost::firstAddressOfLocalPrimaryNetworkServiceUseIPV6(bool useIPv6)
{
    return NetworkConfiguration::primaryServiceAddress(useIPv6);
}

QString QRVHost::primaryNameOfLocalHost()
{
    // The IPv6 address is preferred; IPv4 is asked for only when there is none.
    QString address = firstAddressOfLocalPrimaryNetworkServiceUseIPV6(true);
    if (address.isEmpty())
        address = firstAddressOfLocalPrimaryNetworkServiceUseIPV6(false);
    if (address.isEmpty())
        return LocalHostName;
    // The storage has room for either address family, and length tells getnameinfo which of the
    // two structures was filled in.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (const std::optional<QRVIPv6Address> v6 = QRVIPv6Address::initWithString(address)) {
        auto *socketAddress = reinterpret_cast<sockaddr_in6 *>(&storage);
        socketAddress->sin6_family = AF_INET6;
        socketAddress->sin6_addr = v6->rawAddress();
        socketAddress->sin6_scope_id = 0;
        length = sizeof(sockaddr_in6);
    } else if (const std::optional<QRVIPv4Address> v4 = QRVIPv4Address::initWithString(address)) {
        *reinterpret_cast<sockaddr_in *>(&storage) = v4->socketAddress();
        length = sizeof(sockaddr_in);
    } else {
        return LocalHostName;
    }
    char name[1025] = {};
    // NI_NAMEREQD makes the call fail when the address has no name. Without it the numeric address
    // would come back as text and be returned as if it were a name.
    if (::getnameinfo(reinterpret_cast<sockaddr *>(&storage), length, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return LocalHostName;
    const QByteArray bytes(name);
    // Decoding puts replacement characters in place of invalid UTF-8, so such a name does not
    // encode back to the same bytes and the comparison below catches it.
    const QString decoded = QString::fromUtf8(bytes);
    // A name the resolver hands over in another encoding is no name we can show.
    if (decoded.toUtf8() != bytes)
        return LocalHostName;
    return decoded;
}

bool QRVHost::isValidHostSpecifier(const QString &text)
{
    if (QRVIPv4Address::isValidAddress(text) || QRVIPv6Address::isValidAddress(text))
        return true;
    // One trailing dot, as in "example.com.", is allowed and dropped before the length is checked.
    // A second one is not: "a.." becomes "a.", whose empty last label fails the pattern.
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    // A label has 1 to 63 characters: the first, up to 61 in the middle and the last. The optional
    // group lets a single character pass, while "-o" already fails at its first character.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$"));
    for (const QString &part : name.split(QLatin1Char('.'))) {
        if (!label.match(part).hasMatch())
            return false;
    }
    return true;
}

void QRVHost::setOriginalSpecifier(const QString &specifier)
{
    std::lock_guard<std::mutex> guard(m_accessLock);
    m_originalSpecifier = specifier;
}

QString QRVHost::originalSpecifier() const
{
    std::lock_guard<std::mutex> guard(m_accessLock);
    return m_originalSpecifier;
}

// A lookup that finds nothing returns before the update and leaves the lists as they were. The
// host is not marked complete here, since only the background lookup does that.
void QRVHost::performQuickQuery(int kind, const QString &specifier)
{
    QStringList names;
    QStringList addresses;
    switch (kind) {
    case HostNameQuery:
    case NumericAddressQuery: {
        const std::optional<NetworkHost> host = kind == HostNameQuery ? NetworkHost::hostWithName(specifier)
                                                                      : NetworkHost::hostWithAddress(specifier);
        if (!host)
            return;
        if (!host->name().isEmpty())
            names.append(host->name());
        if (!host->address().isEmpty())
            addresses.append(host->address());
        break;
    }
    case LocalComputerQuery: {
        // These entries need no resolver, so isLocalHost() holds right after the quick lookup even
        // if gethostname fails.
        names.append(LocalHostName);
        addresses << QStringLiteral("127.0.0.1") << QStringLiteral("::1");
        // The buffer starts zeroed and its last byte is withheld from gethostname, so the name
        // stays terminated even if it is cut short.
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) == 0) {
            const QString hostName = QString::fromUtf8(buffer);
            names.append(hostName);
            const std::optional<NetworkHost> host = NetworkHost::hostWithName(hostName);
            if (host && !host->address().isEmpty())
                addresses.append(host->address());
        }
        break;
    }
    default:
        return;
    }
    updateHostDataWithNames(names, addresses);
}

void QRVHost::performBackgroundQuery(int kind, const QString &specifier)
{
    QVariantMap request{{QueryKey, kind}};
    // The local computer is queried with a null string, which leaves the key out; the resolver
    // side then reads an empty text that its local case does not use.
    if (!specifier.isNull())
        request.insert(SpecifierKey, specifier);
    // The lock yields nothing when no shared pointer owns the host. A detached thread could then
    // outlive the object, so the lookup runs on the caller's thread instead.
    std::shared_ptr<QRVHost> self = weak_from_this().lock();
    if (!self) {
        runBackgroundResolverRequest(request);
        return;
    }
    // The thread holds the host, so the results have somewhere to go however long it takes.
    std::thread([self, request] { self->runBackgroundResolverRequest(request); }).detach();
}

void QRVHost::runBackgroundResolverRequest(const QVariantMap &request)
{
    const QString specifier = request.value(SpecifierKey).toString();
    std::optional<NetworkHost> host;
    switch (request.value(QueryKey).toInt()) {
    case NumericAddressQuery:
        host = NetworkHost::hostWithAddress(specifier);
        break;
    case HostNameQuery:
        host = NetworkHost::hostWithName(specifier);
        break;
    case LocalComputerQuery:
        host = NetworkHost::currentHost();
        break;
    default:
        break;
    }
    // A failed lookup skips the update, so whatever the quick lookup found stays in place.
    if (host)
        updateHostDataWithNames(host->names(), host->addresses());
    // This is reached for failed lookups and unknown kinds as well, or waitForCompleteResults()
    // would block forever. It must follow the update, so that a woken waiter reads the thorough
    // results.
    markComplete();
}

void QRVHost::markComplete()
{
    {
        // The flag is atomic, yet it is set under the lock: otherwise the change and the
        // notification could fall between a waiter's test and its going to sleep, and the wake-up
        // would be lost.
        std::lock_guard<std::mutex> guard(m_completionLock);
        m_isLikelyComplete.store(true);
    }
    m_completion.notify_all();
}

void QRVHost::waitForCompleteResults() const
{
    std::unique_lock<std::mutex> guard(m_completionLock);
    // The condition is tested before sleeping and after each wake-up, so a host already complete
    // returns at once and a spurious wake-up goes back to waiting.
    m_completion.wait(guard, [this] { return m_isLikelyComplete.load(); });
}

void QRVHost::updateHostDataWithNames(const QStringList &names, const QStringList &addressStrings)
{
    QList<QRVIPv4Address> v4;
    QList<QRVIPv6Address> v6;
    for (const QString &text : addressStrings) {
        if (const std::optional<QRVIPv4Address> address = QRVIPv4Address::initWithString(text))
            v4.append(*address);
        else if (const std::optional<QRVIPv6Address> address6 = QRVIPv6Address::initWithString(text))
            v6.append(*address6);
        else
            Log::defaultLog().error(QStringLiteral("%1: System returned weird address '%2'.").arg(ClassName, text));
    }
    // Parsing and logging are done by now, so the lock covers just the three assignments. A
    // concurrent getNames() sees either the old lists or the new ones, not a mixture.
    std::lock_guard<std::mutex> guard(m_accessLock);
    m_names = names;
    m_ipv4Addresses = v4;
    m_ipv6Addresses = v6;
}

void QRVHost::getNames(QStringList *names, QList<QRVIPv4Address> *v4Addresses,
                       QList<QRVIPv6Address> *v6Addresses) const
{
    std::lock_guard<std::mutex> guard(m_accessLock);
    // A null pointer means that the caller does not want that list.
    if (names)
        *names = m_names;
    if (v4Addresses)
        *v4Addresses = m_ipv4Addresses;
    if (v6Addresses)
        *v6Addresses = m_ipv6Addresses;
}

QStringList QRVHost::knownNames() const
{
    QStringList names;
    getNames(&names, nullptr, nullptr);
    return names;
}

QList<QRVIPv4Address> QRVHost::knownIPv4Addresses() const
{
    QList<QRVIPv4Address> addresses;
    getNames(nullptr, &addresses, nullptr);
    return addresses;
}

QList<QRVIPv6Address> QRVHost::knownIPv6Addresses() const
{
    QList<QRVIPv6Address> addresses;
    getNames(nullptr, nullptr, &addresses);
    return addresses;
}

QList<QRVIPAddress> QRVHost::knownAddresses() const
{
    QList<QRVIPv4Address> v4;
    QList<QRVIPv6Address> v6;
    // Both lists come from one call, so a background update cannot slip in between and pair old
    // IPv4 addresses with new IPv6 ones.
    getNames(nullptr, &v4, &v6);
    QList<QRVIPAddress> addresses;
    for (const QRVIPv4Address &address : v4)
        addresses.append(address);
    for (const QRVIPv6Address &address : v6)
        addresses.append(address);
    return addresses;
}

QString QRVHost::shortestName() const
{
    return shortestTrueHostNameFromList(knownNames());
}

QString QRVHost::longestName() const
{
    const QStringList names = knownNames();
    QString longest;
    for (const QString &name : names) {
        if (isActualHostName(name) && name.size() > longest.size())
            longest = name;
    }
    // Asking for value(0) gives an empty string when there are no names, where plain indexing
    // would be out of range.
    return longest.isEmpty() ? names.value(0) : longest;
}

bool QRVHost::isLocalHost() const
{
    return knownNames().contains(LocalHostName);
}

QString QRVHost::bestRepresentation() const
{
    QStringList names;
    QList<QRVIPv4Address> v4;
    QList<QRVIPv6Address> v6;
    getNames(&names, &v4, &v6);
    // For the local computer the configured name wins over the shortest one, but only if it is
    // also among the names found.
    if (names.contains(LocalHostName)) {
        const QString localName = NetworkConfiguration::localHostName();
        if (!localName.isEmpty() && names.contains(localName))
            return localName;
    }
    if (!names.isEmpty()) {
        const QString shortest = shortestTrueHostNameFromList(names);
        // A ".local" name is used only for want of a better one. With "mac.local" and
        // "server.example.com" the shortest is "mac.local", so the choice is repeated among the
        // other names and gives "server.example.com"; with "mac.local" alone, that name is kept.
        if (!isBonjourName(shortest))
            return shortest;
        QStringList plainNames;
        for (const QString &name : names) {
            if (!isBonjourName(name))
                plainNames.append(name);
        }
        const QString plain = shortestTrueHostNameFromList(plainNames);
        return plain.isEmpty() ? shortest : plain;
    }
    // Addresses count only when there are no names at all, IPv4 before IPv6. The checks for empty
    // lists are needed because the helpers would answer an empty list with the loopback address.
    if (!v4.isEmpty())
        return firstNonLoopbackIPv4StringFromList(v4);
    if (!v6.isEmpty())
        return firstNonLoopbackIPv6StringFromList(v6);
    return specifierForFailedDNSRequest();
}

bool QRVHost::canBeReachedWithoutIntervention() const
{
    QString errorText;
    const std::optional<NetworkReachability> reachability =
        NetworkReachability::createWithName(bestRepresentation().toUtf8(), &errorText);
    if (!reachability) {
        Log::defaultLog().error(QStringLiteral("%1: Error setting up reachability check: %2").arg(ClassName, errorText));
        return false;
    }
    unsigned flags = 0;
    if (!reachability->flags(&flags, &errorText)) {
        Log::defaultLog().error(QStringLiteral("%1: error during reachability check: %2").arg(ClassName, errorText));
        return false;
    }
    // Being reachable is not enough: a host flagged both Reachable and ConnectionRequired gives
    // false, as a connection would have to be brought up first.
    return (flags & NetworkReachability::Reachable)
           && !(flags & (NetworkReachability::ConnectionRequired | NetworkReachability::InterventionRequired));
}

QString QRVHost::description() const
{
    QStringList names;
    QList<QRVIPv4Address> v4;
    QList<QRVIPv6Address> v6;
    getNames(&names, &v4, &v6);
    // All texts go into a single arg() call, which replaces the markers in one pass, so a "%3"
    // inside the specifier is not taken for a marker. originalSpecifier() takes the access lock
    // itself, which works because getNames() has already released it.
    return QStringLiteral("%1: specified as '%2' -> names: %3 IPv4: %4 IPv6: %5\n")
        .arg(ClassName, originalSpecifier(), listDescription(names), listDescription(addressTexts(v4)),
             listDescription(addressTexts(v6)));
}

QString QRVHost::firstNonLoopbackIPv4StringFromList(const QList<QRVIPv4Address> &list)
{
    return firstNonLoopbackStringFromList(list, QStringLiteral("127.0.0.1"));
}

QString QRVHost::firstNonLoopbackIPv6StringFromList(const QList<QRVIPv6Address> &list)
{
    return firstNonLoopbackStringFromList(list, QStringLiteral("::1"));
}

QString QRVHost::shortestTrueHostNameFromList(const QStringList &list)
{
    QString shortest;
    for (const QString &name : list) {
        // An empty shortest means that no name has been accepted yet, so the first actual name is
        // taken whatever its length. The strict comparison keeps the earlier of two equally long
        // names.
        if (isActualHostName(name) && (shortest.isEmpty() || name.size() < shortest.size()))
            shortest = name;
    }
    return shortest;
}

bool QRVHost::isActualHostName(const QString &name)
{
    return !QRVIPv4Address::isValidAddress(name) && !QRVIPv6Address::isValidAddress(name) && name != LocalHostName;
}

bool QRVHost::isBonjourName(const QString &name)
{
    return name.endsWith(QStringLiteral(".local"));
}
