/*
 * Keeps directory records in a list and answers queries, creations and deletions from it. Errors
 * set beforehand are tested first in each of these, so a preset failure hides whatever the request
 * itself would have led to. Creation and deletion then pass through refusesWrite(), which depends
 * on the read-only flag and on the name that setCredentials() last accepted. New records enter the
 * list through addRecord(), which also ties them to the node.
 */
#include "foundation/QRVMemoryDirectoryNode.h"

#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVMemoryDirectoryRecord.h"

#include <cerrno>

QRVMemoryDirectoryNode::QRVMemoryDirectoryNode(const QString &nodeName)
    : m_nodeName(nodeName)
{
}

QRVMemoryDirectoryNode::~QRVMemoryDirectoryNode() = default;

QVariantMap QRVMemoryDirectoryNode::nodeDetailsForKeys(const QStringList &keys, Error *error) const
{
    if (!m_detailsError.isNull()) {
        setError(error, m_detailsError);
        return {};
    }
    // Only the read-only attribute is answered; other keys are left out of the map without an
    // error.
    QVariantMap details;
    if (keys.contains(kODAttributeTypeReadOnlyNode))
        details.insert(kODAttributeTypeReadOnlyNode, m_readOnly ? ReadOnlyValue : ReadWriteValue);
    return details;
}

void QRVMemoryDirectoryNode::requireCredentials(const QString &recordName, const QString &password)
{
    m_requiresCredentials = true;
    m_requiredName = recordName;
    m_requiredPassword = password;
    // A name accepted earlier was not checked against the new requirement, so it is dropped and
    // writes are refused until setCredentials() succeeds again.
    m_authenticatedName.clear();
}

bool QRVMemoryDirectoryNode::setCredentials(const QString &, const QString &recordName, const QString &password,
                                            Error *error)
{
    // Cleared before the check, so a failed attempt also ends an earlier successful one.
    m_authenticatedName.clear();
    // An empty name or password is refused even when the node requires no credentials.
    if (recordName.isEmpty() || password.isEmpty()
        || (m_requiresCredentials && (recordName != m_requiredName || password != m_requiredPassword))) {
        setError(error, QRVDirectoryError::credentialsInvalid());
        return false;
    }
    m_authenticatedName = recordName;
    return true;
}

// True means refused, with the error set. The read-only state is tested first, so a read-only node
// that also lacks credentials reports the read-only error.
bool QRVMemoryDirectoryNode::refusesWrite(Error *error) const
{
    if (m_readOnly) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordReadOnlyNode, QStringLiteral("Unable to change the record."),
                                                 QStringLiteral("The node is read-only.")));
        return true;
    }
    if (m_requiresCredentials && m_authenticatedName.isEmpty()) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordPermissionError,
                                                 QStringLiteral("Unable to change the record."),
                                                 QStringLiteral("Permission denied: the node's credentials are not set.")));
        return true;
    }
    return false;
}

QList<std::shared_ptr<QRVDirectoryRecord>> QRVMemoryDirectoryNode::recordsForQuery(const QRVDirectoryQuery &query,
                                                                                   Error *error)
{
    if (!m_queryError.isNull()) {
        setError(error, m_queryError);
        return {};
    }
    QList<std::shared_ptr<QRVDirectoryRecord>> results;
    for (const auto &record : m_records) {
        // The record types alone select the results, which keep the order in which the records
        // were added.
        if (query.recordTypes().contains(record->recordType()))
            results.append(record);
    }
    return results;
}

std::shared_ptr<QRVDirectoryRecord> QRVMemoryDirectoryNode::createRecordWithRecordType(
    const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes, Error *error)
{
    if (!m_creationError.isNull()) {
        setError(error, m_creationError);
        return nullptr;
    }
    // The general creation error comes before the one for this name, and both come before the
    // write and argument checks.
    if (m_creationErrorsByName.contains(recordName)) {
        setError(error, m_creationErrorsByName.value(recordName));
        return nullptr;
    }
    if (refusesWrite(error))
        return nullptr;
    if (recordType.isEmpty() || recordName.isEmpty()) {
        setError(error, Error::posix(EINVAL));
        return nullptr;
    }
    // Type and name are compared together: "admin" may exist once as a user and once as a group,
    // but a second user "admin" is refused.
    if (recordWithName(recordType, recordName)) {
        setError(error, QRVDirectoryError::recordAlreadyExists(recordName));
        return nullptr;
    }
    auto record = std::make_shared<QRVMemoryDirectoryRecord>(recordType, recordName, attributes);
    addRecord(record);
    return record;
}

bool QRVMemoryDirectoryNode::deleteRecord(const QRVDirectoryRecord &record, Error *error)
{
    if (!m_deletionError.isNull()) {
        setError(error, m_deletionError);
        return false;
    }
    if (refusesWrite(error))
        return false;
    for (qsizetype index = 0; index < m_records.size(); ++index) {
        // Records are matched by object address, so another object with the same type and name is
        // not found. Removal drops the list's shared pointer; the record outlives it only if
        // someone else holds one, so the reference must not be used afterwards without that.
        if (m_records.at(index).get() == &record) {
            m_records.removeAt(index);
            return true;
        }
    }
    setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordNoLongerExists, QStringLiteral("Unable to delete the record."),
                                             QStringLiteral("The record no longer exists.")));
    return false;
}

void QRVMemoryDirectoryNode::setCreationErrorForRecordName(const QString &recordName, const Error &error)
{
    // A null error has to remove the entry, because creation tests only whether the name is
    // present and would otherwise fail with a null error.
    if (error.isNull())
        m_creationErrorsByName.remove(recordName);
    else
        m_creationErrorsByName.insert(recordName, error);
}

void QRVMemoryDirectoryNode::addRecord(const std::shared_ptr<QRVMemoryDirectoryRecord> &record)
{
    if (!record)
        return;
    // The record gets a weak pointer, since a shared one would form a cycle with the list. The
    // node must already be owned by a shared pointer here, or the record is attached to nothing.
    record->attachToNode(weak_from_this());
    m_records.append(record);
}

std::shared_ptr<QRVMemoryDirectoryRecord> QRVMemoryDirectoryNode::recordWithName(const QString &recordType,
                                                                                 const QString &recordName) const
{
    // The first match wins; addRecord() does not look for duplicates, so the order of adding
    // decides between them.
    for (const auto &record : m_records) {
        if (record->recordType() == recordType && record->recordName() == recordName)
            return record;
    }
    return nullptr;
}
