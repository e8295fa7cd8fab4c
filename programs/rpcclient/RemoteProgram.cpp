/*
 * Finds where an RPC program listens on a host and makes a client for it. A host name becomes a
 * list of endpoints, the port mapper on one endpoint is asked for the program's universal address,
 * and that address is opened with the same netid. The lookup keeps a program that is not
 * registered apart from a lookup that failed, and failures of these steps leave a text in message.
 */
#include "RemoteProgram.h"

#include <rpc/pmap_prot.h>
#include <rpc/rpcb_prot.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace {

constexpr unsigned short PortMapperPort = 111;

struct NetconfigDeleter
{
    void operator()(netconfig *nconf) const { freenetconfigent(nconf); }
};
using NetconfigPointer = std::unique_ptr<netconfig, NetconfigDeleter>;

struct ClientDeleter
{
    void operator()(CLIENT *client) const { clnt_destroy(client); }
};
using ClientPointer = std::unique_ptr<CLIENT, ClientDeleter>;

// Changes a copy, so the caller's endpoint keeps its port. The port sits in a different structure
// for each family and is stored in network byte order.
RemoteEndpoint withPort(const RemoteEndpoint &endpoint, unsigned short port)
{
    RemoteEndpoint result = endpoint;
    if (result.family() == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&result.address)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in *>(&result.address)->sin_port = htons(port);
    return result;
}

// A client for the port mapper's version on the endpoint over netid. The mapper answers an address
// lookup for the transport the question arrives on, whatever netid the question names, so the
// question has to travel on the transport whose address is wanted.
ClientPointer portMapperClient(const RemoteEndpoint &endpoint, rpcvers_t version, const std::string &netid,
                               std::string *message)
{
    NetconfigPointer nconf(getnetconfigent(netid.c_str()));
    if (!nconf) {
        *message = "no transport for the port mapper";
        return nullptr;
    }
    RemoteEndpoint target = withPort(endpoint, PortMapperPort);
    // The netbuf only points at target, which therefore has to live until the client is made.
    netbuf address{target.length, target.length, &target.address};
    // RPC_ANYFD lets the library open the socket itself, and clnt_destroy closes it again. The two
    // zeros ask for the default buffer sizes.
    CLIENT *client = clnt_tli_create(RPC_ANYFD, nconf.get(), &address, RPCBPROG, version, 0, 0);
    if (!client) {
        *message = clnt_spcreateerror("port mapper");
        return nullptr;
    }
    // Lost datagrams are sent again well within the caller's limit.
    if (nconf->nc_semantics == NC_TPI_CLTS) {
        // A quarter of a second, in microseconds. This setting exists only for datagram clients,
        // hence the test above.
        timeval retry{0, 250000};
        clnt_control(client, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
    }
    return ClientPointer(client);
}

std::string callFailure(CLIENT *client)
{
    // The error is read from the client, so this has to run before the client is destroyed. The
    // text is the library's own buffer and is copied into the result.
    const char *text = clnt_sperror(client, "port mapper");
    return text ? text : "RPC failure";
}

} // namespace

bool resolveRemoteHost(const std::string &host, std::vector<RemoteEndpoint> *endpoints, std::string *message)
{
    endpoints->clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type. It does
    // not tie the endpoints to UDP, since only the address is kept.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (status != 0) {
        *message = std::string("unknown host ") + host + ": " + gai_strerror(status);
        return false;
    }
    for (addrinfo *entry = list; entry; entry = entry->ai_next) {
        // The length test keeps the copy below within the endpoint's sockaddr_storage.
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            || entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        RemoteEndpoint endpoint;
        std::memcpy(&endpoint.address, entry->ai_addr, entry->ai_addrlen);
        endpoint.length = entry->ai_addrlen;
        endpoints->push_back(endpoint);
    }
    freeaddrinfo(list);
    // The host may be known and still have no IPv4 or IPv6 address.
    if (endpoints->empty()) {
        *message = "no internet address for " + host;
        return false;
    }
    return true;
}

std::string remoteNetid(const RemoteEndpoint &endpoint, const char *transport)
{
    // "udp" becomes "udp6" for an IPv6 endpoint and stays "udp" for IPv4.
    return endpoint.family() == AF_INET6 ? std::string(transport) + "6" : std::string(transport);
}

RemoteLookup lookUpRemoteProgram(const RemoteEndpoint &endpoint, rpcprog_t program, rpcvers_t version,
                                 const std::string &netid, timeval limit, std::string *universalAddress,
                                 std::string *message)
{
    // Asks in version 4 and then in version 3. Only a version mismatch leads on to the older one;
    // another error ends the lookup, as asking again could cost the caller the full limit once
    // more.
    for (rpcvers_t mapperVersion : {RPCBVERS4, RPCBVERS}) {
        ClientPointer client = portMapperClient(endpoint, mapperVersion, netid, message);
        if (!client)
            return RemoteLookup::Failed;
        // The query's fields are pointers to writable characters, so it gets a copy of netid that
        // lives through the call.
        std::string netidText = netid;
        char empty[] = "";
        rpcb query{program, version, netidText.data(), empty, empty};
        // Starts as null so that the decoder allocates the string, which xdr_free releases below
        // once it has been copied.
        char *address = nullptr;
        const clnt_stat status = clnt_call(client.get(), RPCBPROC_GETADDR, xdrProcedure(xdr_rpcb),
                                           reinterpret_cast<char *>(&query),
                                           xdrProcedure(xdr_wrapstring),
                                           reinterpret_cast<char *>(&address), limit);
        if (status == RPC_PROGVERSMISMATCH)
            continue;
        if (status != RPC_SUCCESS) {
            *message = callFailure(client.get());
            return RemoteLookup::Failed;
        }
        const std::string found = address ? address : "";
        xdr_free(xdrProcedure(xdr_wrapstring), reinterpret_cast<char *>(&address));
        // The mapper reports an unregistered program through a successful call with an empty
        // address.
        if (found.empty())
            return RemoteLookup::NotRegistered;
        *universalAddress = found;
        return RemoteLookup::Found;
    }

    // A mapper that speaks only version 2 knows ports, not addresses, and only for IPv4.
    if (endpoint.family() != AF_INET) {
        *message = "port mapper does not support address lookups";
        return RemoteLookup::Failed;
    }
    ClientPointer client = portMapperClient(endpoint, PMAPVERS, netid, message);
    if (!client)
        return RemoteLookup::Failed;
    // Version 2 takes a protocol number instead of a netid; a netid other than "udp" is asked for
    // as TCP.
    pmap query{program, version, static_cast<rpcprot_t>(netid == "udp" ? IPPROTO_UDP : IPPROTO_TCP), 0};
    unsigned short port = 0;
    const clnt_stat status = clnt_call(client.get(), PMAPPROC_GETPORT, xdrProcedure(xdr_pmap),
                                       reinterpret_cast<char *>(&query), xdrProcedure(xdr_u_short),
                                       reinterpret_cast<char *>(&port), limit);
    if (status != RPC_SUCCESS) {
        *message = callFailure(client.get());
        return RemoteLookup::Failed;
    }
    // Port 0 is how version 2 says that the program is not registered.
    if (port == 0)
        return RemoteLookup::NotRegistered;
    char text[INET_ADDRSTRLEN] = {};
    // Builds the same form that versions 3 and 4 return: the IPv4 address followed by the high and
    // the low byte of the port. Port 2049 adds ".8.1", since 8 * 256 + 1 = 2049.
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&endpoint.address)->sin_addr, text, sizeof text);
    *universalAddress = std::string(text) + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xff);
    return RemoteLookup::Found;
}

// Turns the universal address back into a socket address for the transport and connects a client
// to it. The client belongs to the caller, who has to end it with clnt_destroy; null means
// failure, with the reason in message.
CLIENT *createRemoteClient(const std::string &universalAddress, const std::string &netid, rpcprog_t program,
                           rpcvers_t version, std::string *message)
{
    NetconfigPointer nconf(getnetconfigent(netid.c_str()));
    if (!nconf) {
        *message = "unknown transport " + netid;
        return nullptr;
    }
    netbuf *address = uaddr2taddr(nconf.get(), universalAddress.c_str());
    if (!address) {
        *message = "bad address " + universalAddress;
        return nullptr;
    }
    CLIENT *client = clnt_tli_create(RPC_ANYFD, nconf.get(), address, program, version, 0, 0);
    // uaddr2taddr allocates the buffer and the netbuf separately. Both are released before the
    // result is tested, so a failed creation does not leak them.
    std::free(address->buf);
    std::free(address);
    if (!client)
        *message = clnt_spcreateerror(universalAddress.c_str());
    return client;
}

bool parseRemoteNumber(const char *text, unsigned long minimum, unsigned long maximum, unsigned long *value)
{
    // strtoul would accept leading blanks and a sign, and would turn "-1" into a huge number, so
    // the text has to begin with a digit.
    if (!text || *text < '0' || *text > '9')
        return false;
    // strtoul reports overflow through errno but does not reset it on success, so an older error
    // would otherwise count as this one's.
    errno = 0;
    char *end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    // The end test refuses trailing characters, as in "12x". Both bounds are allowed values, and
    // value is left alone on failure.
    if (errno != 0 || *end != '\0' || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}
