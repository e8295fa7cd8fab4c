#pragma once

#include <QString>
#include <QVariantList>

#include <memory>

class Error;
class QRVDirectoryNode;

// One record of a directory node: its type, its name and the values of its attributes. The local
// node keeps records in files under the system root and the remote node reaches a directory
// server; the model reads and writes records through this interface only.
class QRVDirectoryRecord
{
public:
    // The record type of mounts, which the automounter reads as its "-fstab" map.
    static inline const QString kODRecordTypeMounts = QStringLiteral("dsRecTypeStandard:Mounts");
    // The record type of users, whose names and passwords node credentials are.
    static inline const QString kODRecordTypeUsers = QStringLiteral("dsRecTypeStandard:Users");
    static inline const QString kODAttributeTypeRecordName = QStringLiteral("dsAttrTypeStandard:RecordName");
    // The file-system type, the mount point and the option words of a mounts record.
    static inline const QString kODAttributeTypeVFSType = QStringLiteral("dsAttrTypeStandard:VFSType");
    static inline const QString kODAttributeTypeVFSLinkDir = QStringLiteral("dsAttrTypeStandard:VFSLinkDir");
    static inline const QString kODAttributeTypeVFSOpts = QStringLiteral("dsAttrTypeStandard:VFSOpts");
    // Asks a query for every attribute a record has.
    static inline const QString kODAttributeTypeAllAttributes = QStringLiteral("dsAttributesAll");

    virtual ~QRVDirectoryRecord() = default;

    virtual QString recordType() const = 0;
    virtual QString recordName() const = 0;
    // The values of an attribute in their stored order: texts, or data for values that are not
    // text. An attribute the record lacks gives an empty list and an error.
    virtual QVariantList valuesForAttribute(const QString &attribute, Error *error = nullptr) const = 0;

    // Removes the record from its node with the node's current credentials. False and the
    // directory service's error when the node refuses or is gone.
    bool deleteRecordAndReturnError(Error *error = nullptr);

protected:
    // The node the record came from; deletion goes through it.
    void setNode(const std::weak_ptr<QRVDirectoryNode> &node) { m_node = node; }
    std::shared_ptr<QRVDirectoryNode> node() const { return m_node.lock(); }

private:
    std::weak_ptr<QRVDirectoryNode> m_node;
};
