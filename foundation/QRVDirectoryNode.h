#pragma once

#include <QMap>
#include <QString>
#include <QVariantList>

#include <memory>

class Error;
class QRVDirectoryRecord;

// A directory node: a set of records that can be searched and changed with the node's own
// credentials. The model writes records through this interface; the local and the remote nodes
// implement it.
class QRVDirectoryNode
{
public:
    virtual ~QRVDirectoryNode() = default;

    virtual QString nodeName() const = 0;

    // Creates a record with the given attribute values. Nothing and the directory service's own
    // error when the node refuses it (a record of that name exists, no rights, no connection).
    virtual std::shared_ptr<QRVDirectoryRecord> createRecordWithRecordType(
        const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes,
        Error *error = nullptr) = 0;
};
