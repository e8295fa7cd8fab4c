#pragma once

#include "foundation/QRVDirectoryNode.h"
#include "foundation/QRVLDAPServerConfiguration.h"

typedef struct ldap LDAP;

// A node "/LDAPv3/<host>" on a directory server, through libldap. Mounts records live in
// "ou=mounts,<base>" as entries of our own schema (resources/directory/tarnwick-mounts.schema):
// the record name is cn, the file-system type, mount point and option words are tarnwickVFSType,
// tarnwickVFSLinkDir and tarnwickVFSOpts, whose values the server keeps in the order given.
//
// Every call has the configuration's time limit, since callers block on it. Credentials travel
// only over TLS (ldaps, or StartTLS with the server's certificate checked) unless the server is
// this computer (loopback or ldapi), and an empty password is refused before any bind, because a
// simple bind with one succeeds anonymously. Names put into filters and DNs are escaped.
class QRVLDAPDirectoryNode : public QRVDirectoryNode
{
public:
    static inline const QString MountsContainer = QStringLiteral("ou=mounts");
    static inline const QString MountObjectClass = QStringLiteral("tarnwickMount");

    ~QRVLDAPDirectoryNode() override;

    // Connects to the server (with TLS where needed) and finds the base; nothing and the error
    // when the server cannot be reached, refuses TLS or announces no base.
    static std::shared_ptr<QRVLDAPDirectoryNode> open(const QString &nodeName,
                                                       const QRVLDAPServerConfiguration &configuration,
                                                       Error *error = nullptr);

    QString nodeName() const override { return m_nodeName; }
    const QString &searchBase() const { return m_base; }
    QVariantMap nodeDetailsForKeys(const QStringList &keys, Error *error = nullptr) const override;
    // The record name is a user's uid, searched under the base, or a full DN.
    bool setCredentials(const QString &recordType, const QString &recordName, const QString &password,
                        Error *error = nullptr) override;
    QList<std::shared_ptr<QRVDirectoryRecord>> recordsForQuery(const QRVDirectoryQuery &query,
                                                               Error *error = nullptr) override;
    std::shared_ptr<QRVDirectoryRecord> createRecordWithRecordType(
        const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes,
        Error *error = nullptr) override;
    bool deleteRecord(const QRVDirectoryRecord &record, Error *error = nullptr) override;

    // Whether credentials to this server need TLS: every address but loopback and ldapi.
    static bool requiresTransportSecurity(const QString &uri);
    // A value as it may stand in a search filter (RFC 4515) and as an RDN value (RFC 4514).
    static QString escapedFilterValue(const QString &value);
    static QString escapedDNValue(const QString &value);
    // The DN of a Mounts record of that name.
    QString distinguishedNameForMount(const QString &recordName) const;

private:
    QRVLDAPDirectoryNode(const QString &nodeName, const QRVLDAPServerConfiguration &configuration, LDAP *ldap);

    QString m_nodeName;
    QRVLDAPServerConfiguration m_configuration;
    LDAP *m_ldap = nullptr;
    QString m_base;
};
