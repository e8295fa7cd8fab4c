#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

// One service found by Bonjour browsing, as the platform's network-service object describes it:
// its instance name, type and domain, and once it is resolved its host, port and addresses (each
// a socket address as raw bytes, IPv4 or IPv6).
struct NetService
{
    QString name;
    QString type;
    QString domain;
    QString hostName;
    quint16 port = 0;
    QList<QByteArray> addresses;
};
Q_DECLARE_METATYPE(NetService)

// The error codes browsing and resolving report, as the platform's network services number them.
enum NetServicesError {
    NetServicesUnknownError = -72000,
    NetServicesNotFoundError = -72002,
    NetServicesBadArgumentError = -72004,
    NetServicesCancelledError = -72005,
    NetServicesTimeoutError = -72007,
};
