/*
 * Turns the search policy property list into an ordered list of node names and a map of server
 * settings, reading the file afresh on each load. Faulty entries are dropped or fall back to
 * defaults one at a time instead of failing the load, so a caller gets at least one node name.
 * serverForHost then answers from the map, or derives the settings from the host alone.
 */
#include "foundation/QRVDirectorySearchPolicy.h"

#include "foundation/QRVDirectorySession.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QFileInfo>

QRVLDAPServerConfiguration QRVLDAPServerConfiguration::forHost(const QString &host)
{
    QRVLDAPServerConfiguration configuration;
    configuration.uri = host.contains(QStringLiteral("://")) ? host : QStringLiteral("ldap://") + host;
    return configuration;
}

QRVDirectorySearchPolicy QRVDirectorySearchPolicy::load()
{
    QRVDirectorySearchPolicy policy;
    const QString location = SystemLayout::path(FilePath);
    if (QFileInfo::exists(location)) {
        Error error;
        const QVariant contents = PropertyList::readFile(location, &error);
        // Contents of another type convert to an empty map, so the loops below find nothing and
        // the local node is used after the error is logged.
        const QVariantMap dictionary = contents.toMap();
        if (contents.typeId() != QMetaType::QVariantMap)
            Log::defaultLog().error(QStringLiteral("The search policy %1 cannot be read: %2")
                                  .arg(FilePath, error.localizedDescription()));
        // The first mention of a name fixes its place: "/LDAPv3/a", "x", "/LDAPv3/a" gives
        // "/LDAPv3/a" alone.
        for (const QVariant &name : dictionary.value(SearchNodesKey).toList()) {
            if (name.typeId() == QMetaType::QString && name.toString().startsWith(QLatin1Char('/'))
                && !policy.m_nodeNames.contains(name.toString()))
                policy.m_nodeNames.append(name.toString());
        }
        const QVariantMap servers = dictionary.value(LDAPServersKey).toMap();
        for (auto server = servers.constBegin(); server != servers.constEnd(); ++server) {
            const QVariantMap entry = server.value().toMap();
            QRVLDAPServerConfiguration configuration = QRVLDAPServerConfiguration::forHost(server.key());
            if (entry.value(URIKey).typeId() == QMetaType::QString)
                configuration.uri = entry.value(URIKey).toString();
            configuration.searchBase = entry.value(SearchBaseKey).toString();
            // Zero, negative and non-integer limits keep the default. The cap applies in 64 bits
            // before narrowing, so 900 becomes 600 and a huge value cannot wrap.
            if (PropertyList::isInteger(entry.value(TimeLimitKey)) && entry.value(TimeLimitKey).toLongLong() > 0)
                configuration.timeLimitSeconds = int(qMin<qint64>(entry.value(TimeLimitKey).toLongLong(), 600));
            configuration.readOnly = entry.value(ReadOnlyKey).typeId() == QMetaType::Bool && entry.value(ReadOnlyKey).toBool();
            policy.m_servers.insert(server.key(), configuration);
        }
    }
    if (policy.m_nodeNames.isEmpty())
        policy.m_nodeNames.append(QRVDirectorySession::LocalDefaultNodeName);
    return policy;
}

QRVLDAPServerConfiguration QRVDirectorySearchPolicy::serverForHost(const QString &host) const
{
    return m_servers.value(host, QRVLDAPServerConfiguration::forHost(host));
}
