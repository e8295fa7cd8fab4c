#pragma once

#include "foundation/QRVDirectoryNode.h"

#include <QString>

class QRVMemoryDirectoryRecord;

// The embedded default node "/Local/Default": one property list per record type in a node folder
// under the system root, each an array of records (a dictionary of attribute -> array of values,
// the record name under dsAttrTypeStandard:RecordName) in creation order. Every change reads,
// changes and atomically replaces the file under an exclusive lock, so that two windows or two
// processes never interleave. The files are root's with the administrators group and mode 0664.
//
// Writes need credentials: a user of the administrators group whose password the node's PAM
// service accepts.
class QRVLocalDirectoryNode : public QRVDirectoryNode
{
public:
    static inline const QString FolderPath = QStringLiteral("/var/db/dslocal/nodes/Default");
    // Which PAM service checks passwords and which group's members may write; the environment
    // can name others (tests do).
    static inline const char *AuthenticationServiceVariable = "TARNWICK_DIRECTORY_PAM_SERVICE";
    static inline const char *AdministratorsGroupVariable = "TARNWICK_DIRECTORY_ADMINISTRATORS_GROUP";
    static inline const QString DefaultAuthenticationService = QStringLiteral("tarnwick-directory");
    static inline const QString DefaultAdministratorsGroup = QStringLiteral("sudo");
    // How long a call waits for another writer's lock.
    static constexpr int LockTimeoutMs = 5000;

    // The node on the files of folderPath (a system path, under the system root).
    explicit QRVLocalDirectoryNode(const QString &folderPath = FolderPath);

    QString nodeName() const override;
    QVariantMap nodeDetailsForKeys(const QStringList &keys, Error *error = nullptr) const override;
    bool setCredentials(const QString &recordType, const QString &recordName, const QString &password,
                        Error *error = nullptr) override;
    QList<std::shared_ptr<QRVDirectoryRecord>> recordsForQuery(const QRVDirectoryQuery &query,
                                                               Error *error = nullptr) override;
    std::shared_ptr<QRVDirectoryRecord> createRecordWithRecordType(
        const QString &recordType, const QString &recordName, const QMap<QString, QVariantList> &attributes,
        Error *error = nullptr) override;
    bool deleteRecord(const QRVDirectoryRecord &record, Error *error = nullptr) override;

    // The file of a record type inside the node folder ("mounts.plist" for dsRecTypeStandard:Mounts).
    static QString fileNameForRecordType(const QString &recordType);

private:
    bool checkWritable(const QString &recordType, Error *error) const;

    QString m_folder;
    QString m_authenticatedName;
};
