/*
 * Holds the shared behaviour of nodes, records and queries, which hand work to each other. A query
 * checks itself, passes itself to its node's recordsForQuery() and trims what comes back; a record
 * finds its node and asks it to delete the record. The node's own versions of these operations
 * refuse or return nothing, so a concrete node overrides those it offers.
 */
#include "foundation/QRVDirectoryNode.h"

#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVDirectoryRecord.h"
#include "foundation/QRVDirectorySession.h"

std::shared_ptr<QRVDirectoryNode> QRVDirectoryNode::nodeWithName(const std::shared_ptr<QRVDirectorySession> &session,
                                                                 const QString &name, Error *error)
{
    // A missing session and an empty name are answered here with the same error, so openNode() is
    // called only on a real session with a non-empty name.
    if (!session || name.isEmpty()) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::NodeUnknownName, QStringLiteral("Unable to open the node."),
                                                 QStringLiteral("No node of that name is known.")));
        return nullptr;
    }
    return session->openNode(name, error);
}

Error QRVDirectoryNode::unsupportedOperation(const QString &description) const
{
    return QRVDirectoryError::error(QRVDirectoryError::PluginOperationNotSupported, description,
                                    QStringLiteral("The node %1 does not support this operation.").arg(nodeName()));
}

// The error is left untouched: having no subnodes is a normal answer and not a failure, unlike the
// refusals below.
QStringList QRVDirectoryNode::subnodeNames(Error *) const
{
    return {};
}

QVariantMap QRVDirectoryNode::nodeDetailsForKeys(const QStringList &, Error *) const
{
    return {};
}

bool QRVDirectoryNode::setCredentials(const QString &, const QString &, const QString &, Error *error)
{
    setError(error, unsupportedOperation(QStringLiteral("Unable to set the node's credentials.")));
    return false;
}

QList<std::shared_ptr<QRVDirectoryRecord>> QRVDirectoryNode::recordsForQuery(const QRVDirectoryQuery &, Error *error)
{
    setError(error, unsupportedOperation(QStringLiteral("Unable to search the node.")));
    return {};
}

bool QRVDirectoryNode::deleteRecord(const QRVDirectoryRecord &, Error *error)
{
    setError(error, unsupportedOperation(QStringLiteral("Unable to delete the record.")));
    return false;
}

bool QRVDirectoryRecord::deleteRecordAndReturnError(Error *error)
{
    // The local shared pointer keeps the node alive until its deleteRecord() has returned.
    const std::shared_ptr<QRVDirectoryNode> owner = node();
    if (!owner) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::RecordNoLongerExists,
                                                 QStringLiteral("Unable to delete the record."),
                                                 QStringLiteral("The node of the record is no longer open.")));
        return false;
    }
    return owner->deleteRecord(*this, error);
}

QRVDirectoryQuery::QRVDirectoryQuery(std::shared_ptr<QRVDirectoryNode> node, const QStringList &recordTypes,
                                     const QString &attribute, MatchType matchType, const QStringList &queryValues,
                                     const QStringList &returnAttributes, qint64 maximumResults)
    : m_node(std::move(node))
    , m_recordTypes(recordTypes)
    , m_attribute(attribute)
    , m_matchType(matchType)
    , m_queryValues(queryValues)
    , m_returnAttributes(returnAttributes)
    , m_maximumResults(maximumResults)
{
}

Error QRVDirectoryQuery::unsupportedMatchError() const
{
    // A null error means the match type can be searched. The cast to unsigned keeps a minus sign
    // out of the hexadecimal text: 8193 is shown as 0x2001.
    if (m_matchType == kODMatchAny)
        return Error();
    return QRVDirectoryError::error(QRVDirectoryError::PluginOperationNotSupported, QStringLiteral("Unable to search the node."),
                                    QStringLiteral("The match type 0x%1 is not supported.").arg(quint32(m_matchType), 0, 16));
}

QList<std::shared_ptr<QRVDirectoryRecord>> QRVDirectoryQuery::resultsAllowingPartial(bool allowPartial, Error *error) const
{
    // The node is checked before the match type, so a query lacking both reports the missing node,
    // and the node never sees a match type that was refused.
    if (!m_node) {
        setError(error, QRVDirectoryError::error(QRVDirectoryError::NodeUnknownName, QStringLiteral("Unable to search the node."),
                                                 QStringLiteral("The query has no node.")));
        return {};
    }
    const Error matchError = unsupportedMatchError();
    if (!matchError.isNull()) {
        setError(error, matchError);
        return {};
    }
    // A local error shows whether the search failed even if the caller passed no error pointer.
    Error failure;
    QList<std::shared_ptr<QRVDirectoryRecord>> results = m_node->recordsForQuery(*this, &failure);
    // With partial results allowed, a failure is reported and the records found so far are still
    // returned, so a caller must look at both.
    if (!failure.isNull()) {
        setError(error, failure);
        if (!allowPartial)
            return {};
    }
    // Zero or a negative maximum means no limit. With a maximum of 5 and 8 records, the first 5 in
    // the node's order remain; the trimming happens after the search and applies to partial
    // results too.
    if (m_maximumResults > 0 && results.size() > m_maximumResults)
        results.resize(m_maximumResults);
    return results;
}
