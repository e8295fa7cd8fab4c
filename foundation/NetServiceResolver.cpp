/*
 * Looks up one service over IPv4 and IPv6 at once on a shared Avahi session and collects the
 * socket addresses that come back. resolveWithTimeout creates a resolver per address family and
 * starts the timer; each resolver answers once through resolverEvent, is freed there, and its
 * address is added to m_service and signalled. The resolution ends with the last answer, the time
 * limit, a session failure or stop(). The timer doubles as the state: isResolving() is true just
 * while it runs.
 */
#include "foundation/NetServiceResolver.h"

#include "foundation/AvahiClientSession.h"
#include "foundation/NetServiceBrowser.h"

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <QMetaObject>

#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

int netServicesErrorOfAvahiError(int error)
{
    switch (error) {
    case AVAHI_ERR_TIMEOUT:
        return NetServicesTimeoutError;
    case AVAHI_ERR_NOT_FOUND:
        return NetServicesNotFoundError;
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
        return NetServicesBadArgumentError;
    default:
        return NetServicesUnknownError;
    }
}

// The socket address of an Avahi address with the service's port, as the platform hands
// addresses over: raw bytes of a sockaddr_in or sockaddr_in6. A link-local IPv6 address keeps the
// interface it was found on.
QByteArray socketAddressOf(const AvahiAddress &address, quint16 port, int interface)
{
    if (address.proto == AVAHI_PROTO_INET) {
        // Zeroed throughout, so that equal addresses are equal byte for byte when resolverEvent
        // looks for duplicates.
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        // Avahi keeps the IPv4 address in network byte order already; only the port needs
        // converting.
        v4.sin_addr.s_addr = address.data.ipv4.address;
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    }
    if (address.proto == AVAHI_PROTO_INET6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, address.data.ipv6.address, sizeof v6.sin6_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&v6.sin6_addr) && interface > 0)
            v6.sin6_scope_id = uint32_t(interface);
        return QByteArray(reinterpret_cast<const char *>(&v6), sizeof v6);
    }
    return QByteArray();
}

} // namespace

NetServiceResolver::NetServiceResolver(const NetService &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    m_timeLimit.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] {
        // Addresses that arrived were signalled one by one, so the limit then ends the lookup
        // quietly; it is a failure only when there are none.
        const bool found = !m_service.addresses.isEmpty();
        freeResolvers();
        if (!found)
            emit didNotResolve(NetServicesTimeoutError);
    });
}

NetServiceResolver::~NetServiceResolver()
{
    stop();
}

void NetServiceResolver::resolveWithTimeout(double seconds)
{
    stop();
    // Addresses left from an earlier run would make one that finds nothing look successful.
    m_service.addresses.clear();
    int errorCode = 0;
    m_session = AvahiClientSession::shared(&errorCode);
    if (!m_session) {
        endWithFailure(netServicesErrorOfAvahiError(errorCode));
        return;
    }
    connect(m_session.get(), &AvahiClientSession::failed, this, [this](int code) {
        // After the time limit has passed the session is still held and connected, so its failure
        // can arrive with nothing left to resolve.
        if (!isResolving())
            return;
        stop();
        emit didNotResolve(netServicesErrorOfAvahiError(code));
    });
    const QByteArray name = m_service.name.toUtf8();
    const QByteArray type = NetServiceBrowser::withoutClosingDot(m_service.type).toUtf8();
    const QByteArray domain = NetServiceBrowser::withoutClosingDot(m_service.domain).toUtf8();
    // One lookup per address family: the daemon may serve only one of them, and a host may be
    // reachable over both.
    for (const AvahiProtocol protocol : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) {
        AvahiServiceResolver *resolver = avahi_service_resolver_new(
            m_session->client(), AVAHI_IF_UNSPEC, protocol, name.constData(), type.constData(),
            domain.isEmpty() ? nullptr : domain.constData(), protocol, AvahiLookupFlags(0),
            [](AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
               const char *, const char *, const char *, const char *hostName, const AvahiAddress *address,
               uint16_t port, AvahiStringList *, AvahiLookupResultFlags, void *userdata) {
                static_cast<NetServiceResolver *>(userdata)->resolverEvent(resolver, int(event), interface, hostName,
                                                                           address, port);
            },
            this);
        // A family whose resolver could not be created is left out, and the other one carries on
        // alone.
        if (resolver)
            m_resolvers.append(resolver);
    }
    if (m_resolvers.isEmpty()) {
        const int code = avahi_client_errno(m_session->client());
        // stop() advances the generation, so it has to come before endWithFailure captures it; the
        // other way round, the queued failure would be dropped as stale. The error code is read
        // earlier still, while the session is held.
        stop();
        endWithFailure(netServicesErrorOfAvahiError(code));
        return;
    }
    // Whole milliseconds: 2.5 seconds gives 2500, and any smaller fraction is cut off.
    m_timeLimit.start(int(seconds * 1000));
}

void NetServiceResolver::resolverEvent(AvahiServiceResolver *resolver, int event, int interface,
                                       const char *hostName, const void *address, quint16 port)
{
    // Taken off the list before it is freed below, so that stop() cannot free it a second time.
    m_resolvers.removeOne(resolver);
    // Read while the session is still held, and for this answer alone: when both families fail,
    // the code reported is that of the later one.
    const int failure = event == AVAHI_RESOLVER_FOUND ? 0 : avahi_client_errno(m_session->client());
    avahi_service_resolver_free(resolver);
    if (event == AVAHI_RESOLVER_FOUND && address) {
        const QByteArray socketAddress = socketAddressOf(*static_cast<const AvahiAddress *>(address), port, interface);
        if (hostName)
            m_service.hostName = QString::fromUtf8(hostName);
        m_service.port = port;
        // One host found on several interfaces can give the same bytes again; they are listed
        // once.
        if (!socketAddress.isEmpty() && !m_service.addresses.contains(socketAddress))
            m_service.addresses.append(socketAddress);
    }
    const bool found = !m_service.addresses.isEmpty();
    // Stopping comes before the signals, so a receiver of the last answer sees isResolving() as
    // false and can start a new resolution from its slot.
    if (m_resolvers.isEmpty())
        stop();
    if (event == AVAHI_RESOLVER_FOUND && found)
        emit didResolveAddress(m_service);
    else if (m_resolvers.isEmpty() && !found)
        emit didNotResolve(netServicesErrorOfAvahiError(failure));
}

// A resolution that cannot start fails from the event loop, as one that fails later would.
void NetServiceResolver::endWithFailure(int errorCode)
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, errorCode] {
            if (generation == m_generation)
                emit didNotResolve(errorCode);
        },
        Qt::QueuedConnection);
}

void NetServiceResolver::freeResolvers()
{
    for (AvahiServiceResolver *resolver : std::as_const(m_resolvers))
        avahi_service_resolver_free(resolver);
    m_resolvers.clear();
}

void NetServiceResolver::stop()
{
    ++m_generation;
    m_timeLimit.stop();
    // The resolvers were made on the session's client, so they are freed before the session is
    // given back.
    freeResolvers();
    if (m_session) {
        disconnect(m_session.get(), nullptr, this, nullptr);
        AvahiClientSession::releaseLater(std::move(m_session));
    }
}
