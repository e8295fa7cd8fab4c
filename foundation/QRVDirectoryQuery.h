#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class Error;
class QRVDirectoryNode;
class QRVDirectoryRecord;

// A search for records of a node, answered synchronously.
class QRVDirectoryQuery
{
public:
    // Every record of the types; the only match the system asks for.
    enum MatchType : quint32 { kODMatchAny = 0x0001 };

    QRVDirectoryQuery(std::shared_ptr<QRVDirectoryNode> node, const QStringList &recordTypes, const QString &attribute,
                      MatchType matchType, const QStringList &queryValues, const QStringList &returnAttributes,
                      qint64 maximumResults);

    const std::shared_ptr<QRVDirectoryNode> &node() const { return m_node; }
    const QStringList &recordTypes() const { return m_recordTypes; }
    const QString &attribute() const { return m_attribute; }
    MatchType matchType() const { return m_matchType; }
    const QStringList &queryValues() const { return m_queryValues; }
    const QStringList &returnAttributes() const { return m_returnAttributes; }
    // 0 for no limit.
    qint64 maximumResults() const { return m_maximumResults; }

    // The records in the node's order. Without allowPartial a failure part-way gives nothing and
    // the error; with it, what arrived before the failure.
    QList<std::shared_ptr<QRVDirectoryRecord>> resultsAllowingPartial(bool allowPartial, Error *error = nullptr) const;

    // The error for a match type the nodes do not answer, or a null error.
    Error unsupportedMatchError() const;

private:
    std::shared_ptr<QRVDirectoryNode> m_node;
    QStringList m_recordTypes;
    QString m_attribute;
    MatchType m_matchType;
    QStringList m_queryValues;
    QStringList m_returnAttributes;
    qint64 m_maximumResults;
};
