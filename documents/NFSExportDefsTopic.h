#pragma once

#include "documents/ConfigurationTopic.h"
#include "model/NFSExport.h"
#include "platform/ObservableList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

#include <sys/types.h>

class QRVArrayController;
namespace Ui {
class NFSExportDefsTopic;
}

// The topic "Share Definitions": the NFS shares of the local computer. It reads them from
// "/etc/exports", regenerates that file so that every line that is not a share survives and
// unchanged shares stay at their place, has the NFS server check the result, writes it through
// the privileged helper, and makes the running server reread it. It also keeps the status of
// the file on disk, and offers to move an unacceptable file aside.
class NFSExportDefsTopic : public ConfigurationTopic
{
    Q_OBJECT

public:
    static inline const QString ExportsFilePath = QStringLiteral("/etc/exports");
    static inline const QString BackupFilePath = QStringLiteral("/etc/exports-INVALID.backup");
    static inline const QString TemporaryFolder = QStringLiteral("/tmp");
    static inline const QString TemporaryFilePrefix = QStringLiteral("com.quorvel.tarnwick.");
    static inline const QString DaemonPath = QStringLiteral("/sbin/nfsd");
    static inline const QString DaemonName = QStringLiteral("nfsd");
    // Where the running server writes its process identifier, under the system root.
    static inline const QString DaemonPidFilePath = QStringLiteral("/var/run/nfsd.pid");
    static inline const QString ConfigurationDidChangeNotification = QStringLiteral("QRVExportConfigurationDidChange");
    static inline const QString DocumentDataIdentifier = QStringLiteral("Exports");

    // The server may look names up while it checks; a check that takes longer counts as refused.
    static constexpr double CheckTimeLimit = 1.0;
    // A server just started may need a while to appear in the process table.
    static constexpr int DaemonLookupAttempts = 11;
    static constexpr int DaemonLookupIntervalMs = 1000;
    // Live-exports topics ask the server for its exports; it needs a moment after the signal.
    static constexpr int NotificationDelayMs = 1000;

    enum ErrorCode : qint64 { RejectedByServer = 210, MultipleExportsOnSecondaryVolume = 212 };
    // The button answers of the failure alert.
    enum FailurePanelAnswer : int { ClearConfigurationAnswer = 1000, RereadConfigurationAnswer = 1001 };

    static bool isRelevantInConfigurationMode(qint64 mode) { return mode == LocalComputerMode || mode == FileMode; }
    static bool isRelevantForServer() { return true; }
    static bool isKeepingDocumentData() { return true; }

    ~NFSExportDefsTopic() override;

    QString localizedName() const override;
    QString identifierForDocumentData() const override { return DocumentDataIdentifier; }
    bool readFromConfigurationStore() override;
    QVariant rootObjectForDocumentAsPropertyList(bool asPropertyList) const override;
    void setContentUsingRootObject(const QVariant &rootObject, bool isPropertyList) override;
    void mergeWithContentFromPropertyListRootObject(const QVariant &rootObject) override;
    bool documentDataIsValidHasWarning(bool *hasWarning, Error *error) override;
    bool authenticateWriteOperationIfNecessary() override { return true; }
    Error writeToConfigurationStore() override;
    bool makeLocalSystemReadConfigurationChanges() override;

    // The new contents of "/etc/exports" from its current lines and the edited list, as UTF-8.
    // Nothing, with the reader's error, when the file exists but cannot be read or is not UTF-8:
    // its lines would be lost, so no new contents can be made from it.
    std::optional<QByteArray> regeneratedExportsFile(Error *error = nullptr) const;
    bool areDefinitionsAcceptedByNFSServerGetErrorMessage(QString *message);
    // path is a system path; message receives the server's text (untouched for an empty path).
    bool isExportsFileAtPath(const QString &path, QString *acceptedByNFSServerGetErrorMessage);
    // The detail error with the share named in its description; null when either is missing.
    static Error validationErrorForExport(const NFSExport *share, const Error &detailError);
    bool isFreeOfMultipleExportsOnSecondaryVolumesGetMessage(QString *message) const;
    // The longest leading run of components that all paths share; empty for no paths or for a
    // path that is empty or not absolute.
    static QString deepestCommonParentOfPaths(const QStringList &paths);
    // The server's process identifier, or 0 when it does not run.
    pid_t processIdentifierForNFSDaemon();
    void postConfigurationChangeNotification(const void *object);

    void updateExportsFileStatus();
    void clearExportsFile();
    void openExportsFailurePanel();

    bool isExportsFileOK() const { return m_isExportsFileOK; }
    const QString &longFailureMessage() const { return m_longFailureMessage; }
    const QList<std::shared_ptr<NFSExport>> &exportDefinitions() const { return m_exportDefinitions.list(); }
    // Changes of the list go through here, so that every share in it stays observed.
    ObservableList<std::shared_ptr<NFSExport>> &mutableExportDefinitions() { return m_exportDefinitions; }
    QRVArrayController *exportsController() const { return m_exportsController; }
    // The window's add-share command adds to the share list.
    QRVArrayController *tableController() const override { return m_exportsController; }

    // How long the server lookup waits between its attempts; tests shorten it.
    static void setDaemonLookupInterval(int milliseconds);

protected:
    friend class ConfigurationTopic;
    NFSExportDefsTopic();
    bool loadLayout() override;
    void awakeFromLayout() override;

private:
    void setIsExportsFileOK(bool ok) { setValue(m_isExportsFileOK, ok, QStringLiteral("isExportsFileOK")); }
    void setLongFailureMessage(const QString &message)
    {
        setValue(m_longFailureMessage, message, QStringLiteral("longFailureMessage"));
    }
    void replaceExportDefinitions(const QList<std::shared_ptr<NFSExport>> &shares);
    void showFileStatus();
    void addExport();
    void removeSelectedExport();

    bool m_isExportsFileOK = true;
    ObservableList<std::shared_ptr<NFSExport>> m_exportDefinitions{this, QStringLiteral("exportDefinitions")};
    QString m_longFailureMessage = QStringLiteral("");
    std::unique_ptr<Ui::NFSExportDefsTopic> m_ui;
    QRVArrayController *m_exportsController = nullptr;
    Observation m_statusObservation;
    Observation m_messageObservation;
};
