// The supervisor of one system root (TARNWICK_SYSTEM_ROOT): it starts the root's launch daemons on
// demand when a client connects to one of their services. Run it as root.
#include "LaunchSupervisor.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 1) {
        std::fputs("usage: launchd (the system root comes from TARNWICK_SYSTEM_ROOT)\n", stderr);
        return 64;
    }
    if (::getuid() != 0) {
        std::fputs("launchd: this program needs root privileges.\n", stderr);
        return 1;
    }
    QCoreApplication application(argc, argv);
    LaunchSupervisor supervisor;
    return supervisor.run();
}
