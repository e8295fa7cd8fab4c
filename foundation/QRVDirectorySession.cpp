/*
 * Provides three kinds of session behind one interface, and the factories that choose among them.
 * A session lists node names and openNode turns such a name into a node: the default session reads
 * the search policy again on each request, a proxy session keeps the server settings it was opened
 * with, and a fixed session hands out objects it already holds. nodeWithType wraps a session in a
 * search node, whose subnode names can be passed back to openNode.
 */
#include "foundation/QRVDirectorySession.h"

#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVDirectorySearchNode.h"
#include "foundation/QRVDirectorySearchPolicy.h"
#include "foundation/QRVLDAPDirectoryNode.h"
#include "foundation/QRVLocalDirectoryNode.h"

namespace {

Error unknownNode(const QString &name)
{
    return QRVDirectoryError::error(QRVDirectoryError::NodeUnknownName, QStringLiteral("Unable to open the node %1.").arg(name),
                                    QStringLiteral("No node named %1 is known.").arg(name));
}

// The session of this computer: the nodes the search policy lists, as it lists them when asked.
class DefaultSession : public QRVDirectorySession
{
public:
    // The error stays untouched: loading the policy falls back to the local node instead of
    // failing.
    QStringList authenticationSearchNodeNames(Error *) const override { return QRVDirectorySearchPolicy::load().nodeNames(); }

    std::shared_ptr<QRVDirectoryNode> openNode(const QString &name, Error *error) override
    {
        if (name == LocalDefaultNodeName)
            return std::make_shared<QRVLocalDirectoryNode>();
        // The size test rejects the bare prefix, which names no host. "/LDAPv3/ds1" gives the host
        // "ds1", and a host without an entry in the policy is still tried, with settings made from
        // its name.
        if (name.startsWith(LDAPNodePrefix) && name.size() > LDAPNodePrefix.size()) {
            const QString host = name.mid(LDAPNodePrefix.size());
            return QRVLDAPDirectoryNode::open(name, QRVDirectorySearchPolicy::load().serverForHost(host), error);
        }
        setError(error, unknownNode(name));
        return nullptr;
    }
};

// A proxy session with one directory server: it offers that server's node.
class ProxySession : public QRVDirectorySession
{
public:
    ProxySession(const QString &host, const QRVLDAPServerConfiguration &server)
        : m_host(host)
        , m_server(server)
    {
    }

    QString proxyAddress() const override { return m_host; }
    QStringList authenticationSearchNodeNames(Error *) const override { return {LDAPNodePrefix + m_host}; }

    std::shared_ptr<QRVDirectoryNode> openNode(const QString &name, Error *error) override
    {
        // Only the session's own server can be opened here; even the local node's name is unknown
        // to a proxy session.
        if (name != LDAPNodePrefix + m_host) {
            setError(error, unknownNode(name));
            return nullptr;
        }
        return QRVLDAPDirectoryNode::open(name, m_server, error);
    }

private:
    QString m_host;
    QRVLDAPServerConfiguration m_server;
};

// Shares ownership of the given nodes, none of which may be null. Whoever opens a name gets the
// same object, so a change of its state is seen by all its users.
class FixedNodesSession : public QRVDirectorySession
{
public:
    explicit FixedNodesSession(const QList<std::shared_ptr<QRVDirectoryNode>> &nodes)
        : m_nodes(nodes)
    {
    }

    QStringList authenticationSearchNodeNames(Error *) const override
    {
        QStringList names;
        for (const auto &node : m_nodes)
            names.append(node->nodeName());
        return names;
    }

    std::shared_ptr<QRVDirectoryNode> openNode(const QString &name, Error *error) override
    {
        // If two nodes have the same name, the first in the list is the one opened, though both
        // names are listed.
        for (const auto &node : m_nodes) {
            if (node->nodeName() == name)
                return node;
        }
        setError(error, unknownNode(name));
        return nullptr;
    }

private:
    QList<std::shared_ptr<QRVDirectoryNode>> m_nodes;
};

} // namespace

std::shared_ptr<QRVDirectorySession> QRVDirectorySession::defaultSession()
{
    return std::make_shared<DefaultSession>();
}

std::shared_ptr<QRVDirectorySession> QRVDirectorySession::sessionWithOptions(const QVariantMap &options, Error *error)
{
    const QString host = options.value(ODSessionProxyAddress).toString().trimmed();
    // The presence of the key decides, not its value: an address that is given but blank is an
    // error below, instead of quietly opening the local session.
    if (!options.contains(ODSessionProxyAddress))
        return defaultSession();
    if (host.isEmpty()) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::SessionProxyUnknownHost,
                                                 QStringLiteral("Unable to connect to the directory server."),
                                                 QStringLiteral("No server address was given.")));
        return nullptr;
    }
    // The server must accept the administrator before the session counts as open.
    const QRVLDAPServerConfiguration server = QRVDirectorySearchPolicy::load().serverForHost(host);
    // This node serves only to test the connection and the credentials, and is dropped on return.
    // The session keeps the host and these same settings, so a later change of the policy does not
    // affect it, and it keeps no user name or password.
    const auto node = QRVLDAPDirectoryNode::open(LDAPNodePrefix + host, server, error);
    if (!node
        || !node->setCredentials(QString(), options.value(ODSessionProxyUsername).toString(),
                                 options.value(ODSessionProxyPassword).toString(), error))
        return nullptr;
    return std::make_shared<ProxySession>(host, server);
}

std::shared_ptr<QRVDirectorySession> QRVDirectorySession::sessionWithNodes(const QList<std::shared_ptr<QRVDirectoryNode>> &nodes)
{
    return std::make_shared<FixedNodesSession>(nodes);
}

std::shared_ptr<QRVDirectoryNode> QRVDirectoryNode::nodeWithType(const std::shared_ptr<QRVDirectorySession> &session,
                                                                 NodeType type, Error *error)
{
    // A null session is reported in the same way as an unsupported type, with the type in
    // hexadecimal.
    if (!session || type != kODNodeTypeAuthentication) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::NodeUnknownName, QStringLiteral("Unable to open the search node."),
                                                 QStringLiteral("The session offers no node of type 0x%1.").arg(quint32(type), 0, 16)));
        return nullptr;
    }
    return std::make_shared<QRVDirectorySearchNode>(session);
}
