#pragma once

#include "model/NFSMountRequest.h"

class QRVDirectoryNode;
class QRVDirectoryRecord;

// An NFS mount request that can be stored as an automount: one mounts record of a directory
// node, which the automounter reads to mount the share on demand. A net automount appears below
// the automounter's server folder instead of at its own mount point.
class NFSAutoMountRequest : public NFSMountRequest
{
public:
    // A new automount has the values of a new NFS request and is no net automount.
    NFSAutoMountRequest();

    static std::unique_ptr<NFSAutoMountRequest> initFromPropertyList(const QVariant &plist);
    static std::shared_ptr<NFSAutoMountRequest> initWithCoder(KeyedUnarchiver &coder);
    QStringList archiveClassNames() const override;
    void encodeWithCoder(KeyedArchiver &coder) const override;
    const KeyDependencies &keyDependencies() const override;
    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);

    // The automount of an NFS mounts record; nothing for any other record, which belongs to
    // another file system or another kind of entry and must be left alone.
    static std::unique_ptr<NFSAutoMountRequest> initFromOpenDirectoryRecord(const QRVDirectoryRecord *record,
                                                                            const QRVDirectoryNode *node);
    // Creates this automount's record on the node; the node's own error when it refuses.
    bool createRecordOnDirectoryNode(QRVDirectoryNode *node, Error *error) const;

    QString className() const override;
    void resetAllOptions() override;
    QVariantMap propertyList() const override;
    QStringList optionList() const override;
    // A net automount is mounted below the server folder, so its own mount point may be empty.
    bool validateMountPoint(QString *value, Error *error) const override;

    // Where the automount becomes visible; empty for a net automount without a server part, or
    // when neither the automounter's map is mounted nor the system root names its server folder.
    QString effectiveMountPoint() const;

    bool isNetAutoMount() const { return m_automount.flag(IsNetAutoMount); }
    void setIsNetAutoMount(bool value);

    QVariant valueForKey(const QString &key) const override;
    bool setValueForKey(const QVariant &value, const QString &key) override;
    QStringList settingKeys() const override;

protected:
    explicit NFSAutoMountRequest(BlankTag);

    bool readOptionList(const QStringList &list, QList<bool> &recognised) override;
    void readPropertyList(const QVariantMap &plist) override;
    void decodeWithCoder(KeyedUnarchiver &coder) override;

private:
    enum AutoMountSetting { IsNetAutoMount };

    QRVMountSettings m_automount;
};
