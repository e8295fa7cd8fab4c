#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whether a host can be reached from here, as the platform's reachability references answer it:
// reachable when the name resolves and the kernel has a route to one of its addresses. Linux
// brings no connection up on demand, so a connection or an intervention is never required.
class NetworkReachability
{
public:
    enum Flag : unsigned {
        Reachable = 1u << 1,
        ConnectionRequired = 1u << 2,
        InterventionRequired = 1u << 4,
    };

    // A reference for a host name or numeric address (UTF-8); nothing, with the reason in
    // *errorText, for an empty or malformed text.
    static std::optional<NetworkReachability> createWithName(const QByteArray &name, QString *errorText);

    // The current flags; resolving the name blocks. False, with the reason in *errorText, when
    // they cannot be determined.
    bool flags(unsigned *flags, QString *errorText) const;

private:
    QByteArray m_name;
};
