#pragma once

#include <QString>

#include <sys/un.h>

// The address of a Unix socket at a path of any length. A socket path longer than sun_path holds
// (system roots in deep temporary folders) is reached through an open descriptor of its folder as
// "/proc/self/fd/N/name".
class UnixSocketAddress
{
public:
    explicit UnixSocketAddress(const QString &socketPath);
    ~UnixSocketAddress();

    UnixSocketAddress(const UnixSocketAddress &) = delete;
    UnixSocketAddress &operator=(const UnixSocketAddress &) = delete;

    bool isValid() const { return m_valid; }
    const sockaddr_un &address() const { return m_address; }
    socklen_t length() const { return sizeof m_address; }

private:
    sockaddr_un m_address{};
    int m_folder = -1;
    bool m_valid = false;
};
