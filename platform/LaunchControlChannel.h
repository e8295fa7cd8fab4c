#pragma once

#include <QString>

// Where the supervisor of a system root answers launchctl: a socket under the root that only root
// may reach. A request is {"Arguments": [launchctl's arguments]}; the reply is {"Status": exit
// status, "Output": standard output text, "ErrorOutput": standard error text}.
class LaunchControlChannel
{
public:
    static inline const QString SocketPath = QStringLiteral("/var/run/launchd.control.socket");
};
