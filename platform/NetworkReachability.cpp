/*
 * Judges reachability by resolving the stored name and connecting datagram sockets to its
 * addresses until one connect succeeds. createWithName refuses a name with a NUL inside, which
 * would otherwise be cut short when passed on as a C string.
 */
#include "platform/NetworkReachability.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

std::optional<NetworkReachability> NetworkReachability::createWithName(const QByteArray &name, QString *errorText)
{
    if (name.isEmpty() || name.contains('\0')) {
        *errorText = QString::fromLocal8Bit(std::strerror(EINVAL));
        return std::nullopt;
    }
    NetworkReachability reachability;
    reachability.m_name = name;
    return reachability;
}

bool NetworkReachability::flags(unsigned *flags, QString *errorText) const
{
    *flags = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    // A name that does not resolve is simply not reachable.
    if (::getaddrinfo(m_name.constData(), "9", &hints, &list) != 0)
        return true;
    int lastError = 0;
    bool opened = false;
    for (addrinfo *entry = list; entry && !(*flags & Reachable); entry = entry->ai_next) {
        const int fd = ::socket(entry->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            // Saved at once because later calls may change errno.
            lastError = errno;
            continue;
        }
        opened = true;
        // Connecting a datagram socket sends nothing; it only asks the kernel for a route.
        if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0)
            *flags |= Reachable;
        ::close(fd);
    }
    ::freeaddrinfo(list);
    // A failed connect is still an answer, flags 0 and true. If the IPv6 socket cannot be opened
    // but an IPv4 one can, lastError is ignored.
    if (!opened) {
        *errorText = QString::fromLocal8Bit(std::strerror(lastError));
        return false;
    }
    return true;
}
