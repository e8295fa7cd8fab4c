/*
 * One helper fetches records from a directory node and the other reduces records to their names,
 * keeping order and duplicates, so a test can compare the result with a plain list.
 */
#pragma once

#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVDirectoryRecord.h"

#include <QStringList>

// What the automounts topic asks a node for: every Mounts record, in the node's order.
inline QList<std::shared_ptr<QRVDirectoryRecord>> allMountRecords(const std::shared_ptr<QRVDirectoryNode> &node,
                                                                  Error *error = nullptr)
{
    // With kODMatchAny the empty list of values excludes no record.
    return QRVDirectoryQuery(node, {QRVDirectoryRecord::kODRecordTypeMounts}, QRVDirectoryRecord::kODAttributeTypeRecordName,
                             QRVDirectoryQuery::kODMatchAny, {}, {QRVDirectoryRecord::kODAttributeTypeAllAttributes}, 0)
        .resultsAllowingPartial(false, error);
}

inline QStringList recordNames(const QList<std::shared_ptr<QRVDirectoryRecord>> &records)
{
    QStringList names;
    for (const auto &record : records)
        names.append(record->recordName());
    return names;
}
