#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

// Lists what a host's RPC port mapper has registered, one row per program, version and
// transport, for the host tester. Talks to the port mapper (program 100000, version 2) over TCP
// at port 111 itself; used on the main thread, which the call blocks for up to its time limit.
class QRVRPCTester
{
public:
    static inline const QString ProgramIDKey = QStringLiteral("ProgramID");
    static inline const QString VersionKey = QStringLiteral("Version");
    static inline const QString ProtocolKey = QStringLiteral("Protocol");
    static inline const QString PortKey = QStringLiteral("Port");
    static inline const QString ServiceNameKey = QStringLiteral("ServiceName");

    // The rows ("ProgramID", "Version", "Protocol", "Port", "ServiceName") in the port mapper's
    // order; nothing when the host does not resolve to an IPv4 address or its port mapper cannot
    // be reached or does not answer in time. The first IPv4 address of the host goes to
    // *resolvedAddressString when asked for, also when a later step fails. Resolving the host
    // may block.
    std::optional<QList<QVariantMap>> rpcInformationForHostSpecifier(const QString &hostSpecifier,
                                                                     QString *resolvedAddressString = nullptr) const;

    // One row of the list: the protocol as "UDP", "TCP" or its number right-aligned in 6
    // columns, the service name from the RPC database or an empty text.
    static QVariantMap rowForMapping(quint32 program, quint32 version, quint32 protocol, quint32 port);

    // How long the port mapper may take to answer; 10 seconds unless a test wants less.
    std::chrono::milliseconds callTimeLimit() const { return m_callTimeLimit; }
    void setCallTimeLimit(std::chrono::milliseconds limit) { m_callTimeLimit = limit; }

private:
    std::chrono::milliseconds m_callTimeLimit{10000};
};
