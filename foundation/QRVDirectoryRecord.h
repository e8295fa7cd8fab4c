#pragma once

#include <QString>
#include <QVariantList>

class Error;

// One record of a directory node: its type, its name and the values of its attributes. The local
// node keeps records in files under the system root and the remote node reaches a directory
// server; the model reads and writes records through this interface only.
class QRVDirectoryRecord
{
public:
    // The record type of mounts, which the automounter reads as its "-fstab" map.
    static inline const QString kODRecordTypeMounts = QStringLiteral("dsRecTypeStandard:Mounts");
    static inline const QString kODAttributeTypeRecordName = QStringLiteral("dsAttrTypeStandard:RecordName");
    // The file-system type, the mount point and the option words of a mounts record.
    static inline const QString kODAttributeTypeVFSType = QStringLiteral("dsAttrTypeStandard:VFSType");
    static inline const QString kODAttributeTypeVFSLinkDir = QStringLiteral("dsAttrTypeStandard:VFSLinkDir");
    static inline const QString kODAttributeTypeVFSOpts = QStringLiteral("dsAttrTypeStandard:VFSOpts");

    virtual ~QRVDirectoryRecord() = default;

    virtual QString recordType() const = 0;
    virtual QString recordName() const = 0;
    // The values of an attribute in their stored order: texts, or data for values that are not
    // text. An attribute the record lacks gives an empty list and an error.
    virtual QVariantList valuesForAttribute(const QString &attribute, Error *error = nullptr) const = 0;
};
