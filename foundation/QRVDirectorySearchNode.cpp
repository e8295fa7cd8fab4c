/*
 * Answers for a session's search node by asking the session for its node names on every call, so
 * no list kept here can go stale, and by refusing to create records.
 */
#include "foundation/QRVDirectorySearchNode.h"

#include "foundation/QRVDirectoryRecord.h"
#include "foundation/QRVDirectorySession.h"
#include "platform/Error.h"

// The session must not be null; sharing it keeps it alive as long as this node.
QRVDirectorySearchNode::QRVDirectorySearchNode(std::shared_ptr<QRVDirectorySession> session)
    : m_session(std::move(session))
{
}

QStringList QRVDirectorySearchNode::subnodeNames(Error *error) const
{
    return m_session->authenticationSearchNodeNames(error);
}

std::shared_ptr<QRVDirectoryRecord> QRVDirectorySearchNode::createRecordWithRecordType(const QString &, const QString &,
                                                                                       const QMap<QString, QVariantList> &,
                                                                                       Error *error)
{
    setError(error, unsupportedOperation(QStringLiteral("Unable to create the record.")));
    return nullptr;
}
