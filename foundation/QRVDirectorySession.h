#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class Error;
class QRVDirectoryNode;
class QRVLDAPServerConfiguration;

// A session with the directory service: the local default session, which offers the nodes of the
// search policy under the system root, or a proxy session to a remote directory server for an
// administrator of that server. Sessions are shared: the topics that use a session's nodes hold
// it, the document only refers to it.
class QRVDirectorySession
{
public:
    // The options of a proxy session.
    static inline const QString ODSessionProxyAddress = QStringLiteral("ProxyAddress");
    static inline const QString ODSessionProxyUsername = QStringLiteral("ProxyUsername");
    static inline const QString ODSessionProxyPassword = QStringLiteral("ProxyPassword");

    virtual ~QRVDirectorySession() = default;

    // The session of this computer: the nodes of the search policy, read when asked.
    static std::shared_ptr<QRVDirectorySession> defaultSession();
    // Without options the default session; with the proxy options a session with the directory
    // server at the address, opened only when the server accepts the user and password.
    static std::shared_ptr<QRVDirectorySession> sessionWithOptions(const QVariantMap &options, Error *error = nullptr);
    // A session whose search node lists exactly these nodes, in this order, and hands out these
    // very objects (in-memory nodes of tests and of configurations without a directory).
    static std::shared_ptr<QRVDirectorySession> sessionWithNodes(const QList<std::shared_ptr<QRVDirectoryNode>> &nodes);

    // The names the session's authentication search node lists, in search order.
    virtual QStringList authenticationSearchNodeNames(Error *error = nullptr) const = 0;
    // The node of that name, or nothing and the error.
    virtual std::shared_ptr<QRVDirectoryNode> openNode(const QString &name, Error *error = nullptr) = 0;

    // The host of a proxy session; empty for the local session.
    virtual QString proxyAddress() const { return QString(); }

    // The node-name prefix of directory servers ("/LDAPv3/<host>") and of the local node.
    static inline const QString LDAPNodePrefix = QStringLiteral("/LDAPv3/");
    static inline const QString LocalDefaultNodeName = QStringLiteral("/Local/Default");
};
