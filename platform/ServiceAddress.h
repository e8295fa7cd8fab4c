#pragma once

#include <QString>

// Where a Mach service of the system root is reached: a Unix socket "/var/run/<service name>.socket"
// (a system path; map it with SystemLayout::path). The supervisor listens there for its jobs, a
// service started directly binds it itself, and clients connect to it.
class ServiceAddress
{
public:
    static QString socketPathForService(const QString &serviceName)
    {
        return QStringLiteral("/var/run/%1.socket").arg(serviceName);
    }
};
