#pragma once

#include <rpc/rpc.h>

#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

// One address of a remote host, as a socket address without a port.
struct RemoteEndpoint
{
    sockaddr_storage address{};
    socklen_t length = 0;

    int family() const { return address.ss_family; }
};

enum class RemoteLookup { Found, NotRegistered, Failed };

// The host's addresses, numeric texts taken as they stand and names through the resolver.
// Returns false with a message when there is none.
bool resolveRemoteHost(const std::string &host, std::vector<RemoteEndpoint> *endpoints, std::string *message);

// The netid of a transport ("tcp" or "udp") for the endpoint's address family.
std::string remoteNetid(const RemoteEndpoint &endpoint, const char *transport);

// Asks the port mapper on the endpoint (port 111, over netid's transport) where program and
// version listen on netid, within limit. Speaks the address-lookup protocol of versions 4 and 3 and falls back to the port
// lookup of version 2 for older IPv4 port mappers. On Found, *universalAddress holds the address
// in the universal form ("h1.h2.h3.h4.p1.p2").
RemoteLookup lookUpRemoteProgram(const RemoteEndpoint &endpoint, rpcprog_t program, rpcvers_t version,
                                 const std::string &netid, timeval limit, std::string *universalAddress,
                                 std::string *message);

// A client for program and version at a universal address on netid, or nullptr with a message.
CLIENT *createRemoteClient(const std::string &universalAddress, const std::string &netid, rpcprog_t program,
                           rpcvers_t version, std::string *message);

// XDR routines are declared with their own argument types; the call interface takes them untyped.
template<typename Routine>
xdrproc_t xdrProcedure(Routine routine)
{
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

// Parses a whole decimal number in [minimum, maximum]; false for anything else.
bool parseRemoteNumber(const char *text, unsigned long minimum, unsigned long maximum, unsigned long *value);
