#pragma once

#include "foundation/QRVLDAPServerConfiguration.h"

#include <QMap>
#include <QStringList>

// The search policy of this computer: which nodes the authentication search node of the default
// session lists, in order, and how to reach the directory servers among them. It lives in a small
// property list under the system root:
//   SearchNodes: array of node names ("/Local/Default", "/LDAPv3/<host>")
//   LDAPServers: dictionary host -> { URI, SearchBase, TimeLimit (seconds), ReadOnly (bool) }
// Without the file, or when it cannot be read, the search node lists "/Local/Default" alone.
class QRVDirectorySearchPolicy
{
public:
    static inline const QString FilePath = QStringLiteral("/Library/Preferences/DirectoryService/SearchPolicy.plist");
    static inline const QString SearchNodesKey = QStringLiteral("SearchNodes");
    static inline const QString LDAPServersKey = QStringLiteral("LDAPServers");
    static inline const QString URIKey = QStringLiteral("URI");
    static inline const QString SearchBaseKey = QStringLiteral("SearchBase");
    static inline const QString TimeLimitKey = QStringLiteral("TimeLimit");
    static inline const QString ReadOnlyKey = QStringLiteral("ReadOnly");

    static QRVDirectorySearchPolicy load();

    const QStringList &nodeNames() const { return m_nodeNames; }
    // The configured server for the host, or the one its name alone gives.
    QRVLDAPServerConfiguration serverForHost(const QString &host) const;

private:
    QStringList m_nodeNames;
    QMap<QString, QRVLDAPServerConfiguration> m_servers;
};
