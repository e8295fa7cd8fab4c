#pragma once

#include "foundation/QRVDirectoryNode.h"

// The authentication search node of a session: it holds no records of its own and lists, as its
// subnodes, the nodes the session authenticates against, in search order.
class QRVDirectorySearchNode : public QRVDirectoryNode
{
public:
    static inline const QString SearchNodeName = QStringLiteral("/Search");

    explicit QRVDirectorySearchNode(std::shared_ptr<QRVDirectorySession> session);

    QString nodeName() const override { return SearchNodeName; }
    QStringList subnodeNames(Error *error = nullptr) const override;
    std::shared_ptr<QRVDirectoryRecord> createRecordWithRecordType(
        const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes,
        Error *error = nullptr) override;

private:
    std::shared_ptr<QRVDirectorySession> m_session;
};
