#pragma once

#include "foundation/QRVDirectoryRecord.h"

#include <QMap>

// A record held in memory, as the in-memory node keeps them.
class QRVMemoryDirectoryRecord : public QRVDirectoryRecord
{
public:
    QRVMemoryDirectoryRecord(const QString &recordType, const QString &recordName,
                             const QMap<QString, QVariantList> &attributes);

    QString recordType() const override { return m_recordType; }
    QString recordName() const override { return m_recordName; }
    QVariantList valuesForAttribute(const QString &attribute, Error *error = nullptr) const override;

    const QMap<QString, QVariantList> &attributes() const { return m_attributes; }
    // The node that holds the record and deletes it.
    void attachToNode(const std::weak_ptr<QRVDirectoryNode> &node) { setNode(node); }

private:
    QString m_recordType;
    QString m_recordName;
    QMap<QString, QVariantList> m_attributes;
};
