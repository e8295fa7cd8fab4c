// showmount: lists the exports of a host's mount daemon.
//
//   showmount -e [--] host
//
// prints the heading "Exports list on <host>:" and one line per export: the path left-aligned in
// 35 columns, a space, then the clients separated by single spaces ("Everyone" when the export
// names none). Blank, tab, line feed and backslash in a path are written as the kernel's mount
// table writes them, a backslash and three octal digits ("\040"), so that the first blank after
// the path's columns always ends it, however long it is. Exits 0, or 1 with the failure on
// standard error (2 for a wrong command line).

#include "RemoteProgram.h"

#include "platform/PathUtilities.h"

#include <QByteArray>

#include <rpcsvc/mount.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

// The export list is the same in both versions; older daemons know only the first.
constexpr rpcvers_t MountVersion3 = 3;

int usage()
{
    std::fprintf(stderr, "usage: showmount -e [--] host\n");
    return 2;
}

void printExports(const std::string &host, exports list)
{
    std::printf("Exports list on %s:\n", host.c_str());
    for (exportnode *node = list; node; node = node->ex_next) {
        std::string clients;
        for (groupnode *group = node->ex_groups; group; group = group->gr_next) {
            if (!clients.empty())
                clients += ' ';
            clients += group->gr_name ? group->gr_name : "";
        }
        if (clients.empty())
            clients = "Everyone";
        std::printf("%-35s %s\n", PathUtilities::octalEscapedPath(QByteArray(node->ex_dir ? node->ex_dir : "")).constData(), clients.c_str());
    }
}

// The export list from the mount daemon behind one address; false with a message on failure.
bool fetchExports(const std::string &host, const RemoteEndpoint &endpoint, std::string *message)
{
    const timeval limit{25, 0};
    const std::string netid = remoteNetid(endpoint, "tcp");
    std::string address;
    const RemoteLookup lookup = lookUpRemoteProgram(endpoint, MOUNTPROG, MountVersion3, netid, limit, &address, message);
    if (lookup == RemoteLookup::NotRegistered)
        *message = "mount daemon is not registered";
    if (lookup != RemoteLookup::Found)
        return false;
    for (rpcvers_t version : {MountVersion3, rpcvers_t(MOUNTVERS)}) {
        CLIENT *client = createRemoteClient(address, netid, MOUNTPROG, version, message);
        if (!client)
            return false;
        exports list = nullptr;
        const clnt_stat status = clnt_call(client, MOUNTPROC_EXPORT, xdrProcedure(xdr_void), nullptr,
                                           xdrProcedure(xdr_exports),
                                           reinterpret_cast<char *>(&list), limit);
        if (status == RPC_SUCCESS) {
            printExports(host, list);
            xdr_free(xdrProcedure(xdr_exports), reinterpret_cast<char *>(&list));
            clnt_destroy(client);
            return true;
        }
        *message = clnt_sperror(client, "RPC failed");
        clnt_destroy(client);
        if (status != RPC_PROGVERSMISMATCH)
            return false;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    bool listExports = false;
    int choice = 0;
    while ((choice = getopt(argc, argv, "+e")) != -1) {
        if (choice != 'e')
            return usage();
        listExports = true;
    }
    if (!listExports || argc - optind != 1)
        return usage();
    const std::string host = argv[optind];

    std::string message;
    std::vector<RemoteEndpoint> endpoints;
    if (!resolveRemoteHost(host, &endpoints, &message)) {
        std::fprintf(stderr, "showmount: %s\n", message.c_str());
        return 1;
    }
    for (const RemoteEndpoint &endpoint : endpoints) {
        if (fetchExports(host, endpoint, &message))
            return 0;
    }
    std::fprintf(stderr, "showmount: Cannot retrieve info from host: %s: %s\n", host.c_str(), message.c_str());
    return 1;
}
