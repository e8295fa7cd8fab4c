#include "foundation/QRVMemoryDirectoryNode.h"

#include "foundation/QRVMemoryDirectoryRecord.h"

#include <cerrno>

QRVMemoryDirectoryNode::QRVMemoryDirectoryNode(const QString &nodeName)
    : m_nodeName(nodeName)
{
}

std::shared_ptr<QRVDirectoryRecord> QRVMemoryDirectoryNode::createRecordWithRecordType(
    const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes, Error *error)
{
    if (!m_creationError.isNull()) {
        setError(error, m_creationError);
        return nullptr;
    }
    if (recordType.isEmpty() || recordName.isEmpty()) {
        setError(error, Error::posix(EINVAL));
        return nullptr;
    }
    if (recordWithName(recordType, recordName)) {
        setError(error, Error::posix(EEXIST));
        return nullptr;
    }
    auto record = std::make_shared<QRVMemoryDirectoryRecord>(recordType, recordName, attributes);
    m_records.append(record);
    return record;
}

void QRVMemoryDirectoryNode::addRecord(const std::shared_ptr<QRVMemoryDirectoryRecord> &record)
{
    if (record)
        m_records.append(record);
}

std::shared_ptr<QRVMemoryDirectoryRecord> QRVMemoryDirectoryNode::recordWithName(const QString &recordType,
                                                                                 const QString &recordName) const
{
    for (const auto &record : m_records) {
        if (record->recordType() == recordType && record->recordName() == recordName)
            return record;
    }
    return nullptr;
}
