#pragma once

#include "foundation/QRVDirectoryNode.h"
#include "platform/Error.h"

#include <QHash>
#include <QList>

class QRVMemoryDirectoryRecord;

// A directory node that keeps its records in memory: the node of a configuration that is not
// connected to any directory, and the node that tests hand to the model and the topics. Its
// failures can be set up one by one, as a real node shows them.
class QRVMemoryDirectoryNode : public QRVDirectoryNode
{
public:
    explicit QRVMemoryDirectoryNode(const QString &nodeName = QStringLiteral("/Local/Default"));
    ~QRVMemoryDirectoryNode() override;

    QString nodeName() const override { return m_nodeName; }
    QVariantMap nodeDetailsForKeys(const QStringList &keys, Error *error = nullptr) const override;
    // Accepts anything while no password is required; otherwise only the required user and password.
    bool setCredentials(const QString &recordType, const QString &recordName, const QString &password,
                        Error *error = nullptr) override;
    QList<std::shared_ptr<QRVDirectoryRecord>> recordsForQuery(const QRVDirectoryQuery &query,
                                                               Error *error = nullptr) override;
    // A record name is unique within its type, as in every directory node.
    std::shared_ptr<QRVDirectoryRecord> createRecordWithRecordType(
        const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes,
        Error *error = nullptr) override;
    bool deleteRecord(const QRVDirectoryRecord &record, Error *error = nullptr) override;

    // Adds a record as it is, for a node that should hold records it did not create itself.
    void addRecord(const std::shared_ptr<QRVMemoryDirectoryRecord> &record);
    QList<std::shared_ptr<QRVMemoryDirectoryRecord>> records() const { return m_records; }
    std::shared_ptr<QRVMemoryDirectoryRecord> recordWithName(const QString &recordType, const QString &recordName) const;

    // Makes every later creation fail with this error, as a node without write access does;
    // a null error lets creations succeed again.
    void setCreationError(const Error &error) { m_creationError = error; }
    // Makes the creation of records of that name fail with the error (null: succeed again).
    void setCreationErrorForRecordName(const QString &recordName, const Error &error);
    void setDeletionError(const Error &error) { m_deletionError = error; }
    void setQueryError(const Error &error) { m_queryError = error; }
    // The error nodeDetailsForKeys gives instead of the details.
    void setDetailsError(const Error &error) { m_detailsError = error; }
    // Declares the node read-only in its details and refuses writes as a read-only node does.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    // From now on writes need credentials, and only these are accepted.
    void requireCredentials(const QString &recordName, const QString &password);
    // The user whose credentials the node accepted last; empty when none.
    const QString &authenticatedName() const { return m_authenticatedName; }

private:
    bool refusesWrite(Error *error) const;

    QString m_nodeName;
    QList<std::shared_ptr<QRVMemoryDirectoryRecord>> m_records;
    Error m_creationError;
    QHash<QString, Error> m_creationErrorsByName;
    Error m_deletionError;
    Error m_queryError;
    Error m_detailsError;
    bool m_readOnly = false;
    bool m_requiresCredentials = false;
    QString m_requiredName;
    QString m_requiredPassword;
    QString m_authenticatedName;
};
