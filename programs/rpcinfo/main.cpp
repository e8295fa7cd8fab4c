// rpcinfo: asks a host's port mapper where one of its RPC programs listens.
//
//   rpcinfo [--timeout seconds] --getaddr [--] host program version
//
// prints "program P version V is available at <universal address>" and exits 0, or names the
// failure on standard error and exits 1 (2 for a wrong command line). The time limit bounds each
// question to the port mapper.

#include "RemoteProgram.h"

#include <cstdio>
#include <string>

#include <getopt.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: rpcinfo [--timeout seconds] --getaddr [--] host program version\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    static const option options[] = {
        {"timeout", required_argument, nullptr, 't'},
        {"getaddr", no_argument, nullptr, 'a'},
        {nullptr, 0, nullptr, 0},
    };
    unsigned long seconds = 25;
    bool getAddress = false;
    int choice = 0;
    while ((choice = getopt_long(argc, argv, "+", options, nullptr)) != -1) {
        switch (choice) {
        case 't':
            if (!parseRemoteNumber(optarg, 1, 3600, &seconds))
                return usage();
            break;
        case 'a':
            getAddress = true;
            break;
        default:
            return usage();
        }
    }
    unsigned long program = 0;
    unsigned long version = 0;
    if (!getAddress || argc - optind != 3 || !parseRemoteNumber(argv[optind + 1], 0, 0xffffffffUL, &program)
        || !parseRemoteNumber(argv[optind + 2], 0, 0xffffffffUL, &version))
        return usage();
    const std::string host = argv[optind];

    std::string message;
    std::vector<RemoteEndpoint> endpoints;
    if (!resolveRemoteHost(host, &endpoints, &message)) {
        std::fprintf(stderr, "rpcinfo: %s\n", message.c_str());
        return 1;
    }
    const timeval limit{static_cast<time_t>(seconds), 0};
    bool answered = false;
    for (const RemoteEndpoint &endpoint : endpoints) {
        // Over UDP, so that a mapper that stays silent costs the time limit and no more.
        std::string address;
        const RemoteLookup result = lookUpRemoteProgram(endpoint, program, version, remoteNetid(endpoint, "udp"),
                                                        limit, &address, &message);
        if (result == RemoteLookup::Found) {
            std::printf("program %lu version %lu is available at %s\n", program, version, address.c_str());
            return 0;
        }
        answered = answered || result == RemoteLookup::NotRegistered;
    }
    if (answered)
        std::fprintf(stderr, "rpcinfo: program %lu version %lu is not available\n", program, version);
    else
        std::fprintf(stderr, "rpcinfo: %s\n", message.c_str());
    return 1;
}
