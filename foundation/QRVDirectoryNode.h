#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class Error;
class QRVDirectoryQuery;
class QRVDirectoryRecord;
class QRVDirectorySession;

// A directory node: a set of records that can be searched and changed with the node's own
// credentials. The model writes records through this interface; the local, the remote and the
// in-memory nodes implement it. Every call is synchronous and bounded in time.
class QRVDirectoryNode : public std::enable_shared_from_this<QRVDirectoryNode>
{
public:
    // The search node that lists the nodes a session authenticates against.
    enum NodeType : quint32 { kODNodeTypeAuthentication = 0x2201 };

    // The node detail that tells whether the node takes writes: "ReadOnly" or "ReadWrite".
    static inline const QString kODAttributeTypeReadOnlyNode = QStringLiteral("dsAttrTypeStandard:ReadOnlyNode");
    static inline const QString ReadOnlyValue = QStringLiteral("ReadOnly");
    static inline const QString ReadWriteValue = QStringLiteral("ReadWrite");

    virtual ~QRVDirectoryNode() = default;

    // The node of that name in the session; nothing and the directory service's error when the
    // session knows no such node or cannot reach it.
    static std::shared_ptr<QRVDirectoryNode> nodeWithName(const std::shared_ptr<QRVDirectorySession> &session,
                                                          const QString &name, Error *error = nullptr);
    // The session's node of a type (the authentication search node).
    static std::shared_ptr<QRVDirectoryNode> nodeWithType(const std::shared_ptr<QRVDirectorySession> &session,
                                                          NodeType type, Error *error = nullptr);

    virtual QString nodeName() const = 0;

    // The names of the nodes below a search node, in search order; other nodes have none.
    virtual QStringList subnodeNames(Error *error = nullptr) const;

    // The values of the node's details under the keys asked for (kODAttributeTypeReadOnlyNode).
    virtual QVariantMap nodeDetailsForKeys(const QStringList &keys, Error *error = nullptr) const;

    // Checks a name and password of the record type (users when empty) and, when the node
    // accepts them, writes with them from then on. A refusal drops the earlier credentials.
    virtual bool setCredentials(const QString &recordType, const QString &recordName, const QString &password,
                                Error *error = nullptr);

    // The records a query asks for, in the order the node keeps them.
    virtual QList<std::shared_ptr<QRVDirectoryRecord>> recordsForQuery(const QRVDirectoryQuery &query,
                                                                       Error *error = nullptr);

    // Creates a record with the given attribute values (each in its given order). Nothing and the
    // directory service's own error when the node refuses it (a record of that name exists, no
    // rights, no connection).
    virtual std::shared_ptr<QRVDirectoryRecord> createRecordWithRecordType(
        const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes,
        Error *error = nullptr) = 0;

    // Removes a record this node gave out; QRVDirectoryRecord::deleteRecordAndReturnError calls it.
    virtual bool deleteRecord(const QRVDirectoryRecord &record, Error *error = nullptr);

protected:
    // The error of an operation that this kind of node does not offer.
    Error unsupportedOperation(const QString &description) const;
};
