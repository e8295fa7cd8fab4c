/*
 * Asks a host's port mapper for its whole registration table and turns the answer into rows of
 * QVariant values. The specifier is resolved first, then a TCP client makes a single dump call,
 * and each node of the linked list it decodes passes through rowForMapping, which adds the service
 * name from the local RPC database. The steps depend on each other, so the first failure ends the
 * query with nullopt, whereas a port mapper with no registrations yields an empty list.
 */
#include "foundation/QRVRPCTester.h"

#include "foundation/QRVHost.h"
#include "platform/Log.h"

#include <rpc/rpc.h>

#include <rpc/netdb.h>
#include <rpc/pmap_prot.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

const QString ClassName = QStringLiteral("QRVRPCTester");
// Small buffers suffice: the call carries no arguments and the reply arrives in pieces.
constexpr unsigned SendBufferSize = 50;
constexpr unsigned ReceiveBufferSize = 500;

QString serviceNameOfProgram(quint32 program)
{
    rpcent entry{};
    rpcent *found = nullptr;
    char buffer[4096];
    // The name found points into the local buffer, so it has to be copied into a QString before
    // returning.
    if (::getrpcbynumber_r(int(program), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->r_name)
        return QString();
    return QString::fromUtf8(found->r_name);
}

template<typename Routine>
xdrproc_t xdrProcedure(Routine routine)
{
    // XDR routines have differing parameter lists; the detour through a plain function pointer
    // converts any of them to the one type the RPC library takes.
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

} // namespace

QVariantMap QRVRPCTester::rowForMapping(quint32 program, quint32 version, quint32 protocol, quint32 port)
{
    QString protocolText;
    // For example, 6 gives "TCP", 17 gives "UDP" and 132 gives "   132".
    if (protocol == IPPROTO_UDP)
        protocolText = QStringLiteral("UDP");
    else if (protocol == IPPROTO_TCP)
        protocolText = QStringLiteral("TCP");
    else
        protocolText = QString::asprintf("%6lu", static_cast<unsigned long>(protocol));
    return QVariantMap{{ProgramIDKey, quint64(program)},
                       {VersionKey, quint64(version)},
                       {ProtocolKey, protocolText},
                       {PortKey, quint64(port)},
                       {ServiceNameKey, serviceNameOfProgram(program)}};
}

std::optional<QList<QVariantMap>> QRVRPCTester::rpcInformationForHostSpecifier(const QString &hostSpecifier,
                                                                               QString *resolvedAddressString) const
{
    if (hostSpecifier.isEmpty())
        return std::nullopt;
    const std::shared_ptr<QRVHost> host = QRVHost::initWithString(hostSpecifier);
    const QList<QRVIPv4Address> addresses = host ? host->knownIPv4Addresses() : QList<QRVIPv4Address>();
    if (addresses.isEmpty()) {
        Log::defaultLog().error(QStringLiteral("%1: Could not resolve IPv4 address for specifier '%2'.")
                                    .arg(ClassName, hostSpecifier));
        return std::nullopt;
    }
    const QString addressText = addresses.first().string();
    if (resolvedAddressString)
        *resolvedAddressString = addressText;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port must be set: with zero, clnttcp_create would first ask the remote port mapper for
    // it.
    address.sin_port = htons(PMAPPORT);
    if (::inet_pton(AF_INET, addressText.toLatin1().constData(), &address.sin_addr) != 1) {
        Log::defaultLog().error(QStringLiteral("Could not contact RPC port mapper."));
        return std::nullopt;
    }
    // RPC_ANYSOCK has the library open the socket itself, and clnt_destroy then closes it.
    int socket = RPC_ANYSOCK;
    CLIENT *client = ::clnttcp_create(&address, PMAPPROG, PMAPVERS, &socket, SendBufferSize, ReceiveBufferSize);
    if (!client) {
        Log::defaultLog().error(QStringLiteral("Could not contact RPC port mapper."));
        return std::nullopt;
    }
    const qint64 limit = m_callTimeLimit.count();
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
    timeval timeout{static_cast<time_t>(limit / 1000), static_cast<suseconds_t>((limit % 1000) * 1000)};
    // Must start as null, since the decoder allocates nodes only for null pointers and xdr_free
    // follows whatever is here.
    pmaplist *list = nullptr;
    const clnt_stat status = clnt_call(client, PMAPPROC_DUMP, xdrProcedure(xdr_void), nullptr,
                                       xdrProcedure(xdr_pmaplist_ptr), reinterpret_cast<char *>(&list), timeout);
    clnt_destroy(client);
    if (status != RPC_SUCCESS) {
        // A reply that broke off midway may have left some nodes allocated.
        xdr_free(xdrProcedure(xdr_pmaplist_ptr), reinterpret_cast<char *>(&list));
        Log::defaultLog().error(QStringLiteral("RPC portmapper did not respond."));
        return std::nullopt;
    }
    QList<QVariantMap> rows;
    for (const pmaplist *entry = list; entry; entry = entry->pml_next) {
        rows.append(rowForMapping(quint32(entry->pml_map.pm_prog), quint32(entry->pml_map.pm_vers),
                                  quint32(entry->pml_map.pm_prot), quint32(entry->pml_map.pm_port)));
    }
    // The rows hold copies, so the decoded nodes can go now.
    xdr_free(xdrProcedure(xdr_pmaplist_ptr), reinterpret_cast<char *>(&list));
    return rows;
}
