#pragma once

#include "foundation/QRVDirectoryNode.h"
#include "platform/Error.h"

#include <QList>

class QRVMemoryDirectoryRecord;

// A directory node that keeps its records in memory: the node of a configuration that is not
// connected to any directory, and the node that tests hand to the model.
class QRVMemoryDirectoryNode : public QRVDirectoryNode
{
public:
    explicit QRVMemoryDirectoryNode(const QString &nodeName = QStringLiteral("/Local/Default"));

    QString nodeName() const override { return m_nodeName; }
    // A record name is unique within its type, as in every directory node.
    std::shared_ptr<QRVDirectoryRecord> createRecordWithRecordType(
        const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes,
        Error *error = nullptr) override;

    // Adds a record as it is, for a node that should hold records it did not create itself.
    void addRecord(const std::shared_ptr<QRVMemoryDirectoryRecord> &record);
    QList<std::shared_ptr<QRVMemoryDirectoryRecord>> records() const { return m_records; }
    std::shared_ptr<QRVMemoryDirectoryRecord> recordWithName(const QString &recordType, const QString &recordName) const;

    // Makes every later creation fail with this error, as a node without write access does;
    // a null error lets creations succeed again.
    void setCreationError(const Error &error) { m_creationError = error; }

private:
    QString m_nodeName;
    QList<std::shared_ptr<QRVMemoryDirectoryRecord>> m_records;
    Error m_creationError;
};
