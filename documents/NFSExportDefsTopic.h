#pragma once

#include "documents/ConfigurationTopic.h"
#include "foundation/QRVIdentity.h"
#include "model/NFSExport.h"
#include "platform/Error.h"
#include "platform/ObservableList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class NFSExportDefsDetailPanel;
struct QRVAlert;
class QDialog;
class QRVArrayController;
class QRVControlBinder;
class QRVOpenPanel;
class QTextBrowser;
class QWidget;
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

    // Reads the file again and computes its status, the server's check of it included.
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

    // The share editor (NFSExportDefsTopicEditor.cpp). The detail panel edits the selected share
    // of the table; its controls store through the share's setters and presets, so every edit
    // is observed like any other change of the list.
    //
    // The help documents, as resources of the application.
    static inline const QString PrivacyHelpResource = QStringLiteral(":/Tarnwick/Resources/PrivacyHelp.html");
    static inline const QString PrivacyHelp1015Resource = QStringLiteral(":/Tarnwick/Resources/PrivacyHelp1015.html");
    static inline const QString ExportPrivacyHelpResource = QStringLiteral(":/Tarnwick/Resources/ExportPrivacyHelp.html");
    // The privacy help for the system in use: the one of 10.15 and later, or the earlier one.
    static QString privacyHelpResourceForSystem();

    // The detail panel runs application-modally from openDetailPanel until closeDetailPanel,
    // which cleans up the share's lists (normalizeDetailOptions). Nothing without a selection.
    void openDetailPanel();
    void closeDetailPanel();
    bool isDetailPanelOpen() const;
    // The choosers of the panel. Each is made for one use; the shared folder's runs as a sheet of
    // the document's window, all others as sheets of the detail panel.
    void selectSharedFolder();
    void addNewSubpath();
    void editSubpath();
    // The sub-path menu's action: choosing its third item (listed sub-paths) adds one at once.
    void changeSubPaths(int selectedRow);
    // The user-mapping menu's action: any mapping asks for the user at once.
    void changeUserMapping(int selectedRow);
    void selectMappedUser();
    void addNewMappedGroup();
    void removeSelectedMappedGroups();
    void addNewClient();
    void removeSelectedClients();
    void removeSelectedSubpaths();
    // Act only while the share has an enforced path or UUID; Cancel removes it.
    void selectEnforcedMountPath();
    void selectEnforcedUUID();
    void openPrivacyHelpWindow();
    void openExportPrivacyHelpWindow();

    // The choosers' answers, applied to the selected share.
    void processSharedFolderFromSheet(const QRVOpenPanel &panel, int returnCode);
    // Several chosen folders are appended to the sub-paths; a single one replaces the selected
    // sub-path. Code 0 (Cancel) changes nothing.
    void processSubPathsFromSheet(const QRVOpenPanel &panel, int returnCode);
    void processEnforcedMountPathFromSheet(const QRVOpenPanel &panel, int returnCode);
    // selected is the chooser's volume (none when nothing was selected).
    void processEnforcedUUIDFromSheet(const Uuid &selected, int returnCode);
    void processMappedUserFromSheet(const std::optional<QRVIdentity> &identity, int returnCode);
    void processMappedGroupsFromSheet(const QList<QRVIdentity> &identities, int returnCode);

    // The sub-path chooser's delegate: only folders in the selected share's shared folder can be
    // chosen, none without a selection.
    bool panelIsValidFilename(const QString &path) const;
    // Whether path is the shared folder or lies below it, compared component by component
    // ("/export/ab" is not below "/export/a"); a shared folder "/" takes every absolute path.
    static bool isPathInsideSharedFolder(const QString &path, const QString &exportPath);

    // The clean-up when the detail panel closes, on the selected share: sub-paths, groups
    // (after the user) and clients without duplicates, each replaced as an edit of the share.
    void normalizeDetailOptions();
    static void normalizeDetailOptionsOfExport(NFSExport &share);
    // The list with the first occurrence of every element, in order; equal tells duplicates.
    template<class T, class Equal>
    static QList<T> arrayWithoutDuplicatesForArray(const QList<T> &array, Equal equal)
    {
        QList<T> result;
        result.reserve(array.size());
        for (const T &element : array) {
            if (std::none_of(result.cbegin(), result.cend(), [&](const T &kept) { return equal(kept, element); }))
                result.append(element);
        }
        return result;
    }
    template<class T>
    static QList<T> arrayWithoutDuplicatesForArray(const QList<T> &array)
    {
        return arrayWithoutDuplicatesForArray(array, std::equal_to<T>());
    }

    // Find: the text occurs in the share's path, whatever the case; never for an empty text.
    static bool isExportMatchingSearchString(const NFSExport *share, const QString &searchString);
    bool canPerformFindPanelAction() const override { return true; }
    // Through the application's find panel, over the share table with isExportMatchingSearchString.
    void performFindPanelAction(int tag) override;

    // "1 entry", or "%1 entries" with the count.
    QString localizedEntryCountMessage() const { return localizedEntryCountMessageForCount(m_exportDefinitions.size()); }
    static QString localizedEntryCountMessageForCount(qsizetype count);

    // The texts of the share table: the clients a share allows, and its options without them.
    static QString clientsDescriptionOfExport(const NFSExport &share);
    static QString optionsDescriptionOfExport(const NFSExport &share);

    std::shared_ptr<NFSExport> selectedExport() const;
    QDialog *detailPanel() const;
    NFSExportDefsDetailPanel *detailPanelForm() const { return m_detailPanel.get(); }
    QRVArrayController *subPathsController() const { return m_subPathsController; }
    QRVArrayController *clientsController() const { return m_clientsController; }
    QRVArrayController *groupsController() const { return m_groupsController; }
    QWidget *privacyHelpWindow() const { return m_privacyHelpWindow; }
    QTextBrowser *privacyHelpText() const { return m_privacyHelpText; }
    QWidget *exportPrivacyHelpWindow() const { return m_exportPrivacyHelpWindow; }

    // Return on the share table opens the detail panel; the view's first paint starts the
    // server's check of the file.
    bool eventFilter(QObject *watched, QEvent *event) override;
    QTextBrowser *exportPrivacyHelpText() const { return m_exportPrivacyHelpText; }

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
    // The status of the file as last read; the server's check runs now, or after the view's first
    // paint.
    enum class ServerCheck { Now, AfterFirstPaint };
    void updateStatusOfReadFile(ServerCheck serverCheck);
    void checkExportsFileWithServer();
    void showFileStatus();
    void addExport();
    void removeSelectedExport();
    void showEntryCount();

    // The editor's parts (NFSExportDefsTopicEditor.cpp).
    void loadDetailLayout();
    void bindDetailPanel();
    void bindDetailPanelToExport(const std::shared_ptr<NFSExport> &share);
    void loadHelpDocuments();
    QWidget *windowForDetailSheets() const;
    void runFolderChooser(std::unique_ptr<QRVOpenPanel> panel, QWidget *window,
                          std::function<void(const QRVOpenPanel &, int)> process);
    // Shows a value the share refused, with its reasons, as a sheet of the detail panel.
    void presentDetailError(const Error &error);
    void presentDetailRefusal(const QRVAlert &alert);

    bool m_isExportsFileOK = true;
    // What the last read of the store found: the file's bytes (nothing when it could not be read)
    // and the error of reading them. The store is read again only when they changed or the
    // shares were edited or replaced since.
    bool m_holdsStoreContents = false;
    std::optional<QByteArray> m_storeData;
    Error m_storeReadError;
    bool m_awaitsFirstPaint = false;
    ObservableList<std::shared_ptr<NFSExport>> m_exportDefinitions{this, QStringLiteral("exportDefinitions")};
    QString m_longFailureMessage = QStringLiteral("");
    std::unique_ptr<Ui::NFSExportDefsTopic> m_ui;
    QRVArrayController *m_exportsController = nullptr;
    Observation m_statusObservation;
    Observation m_messageObservation;
    Observation m_countObservation;

    std::unique_ptr<NFSExportDefsDetailPanel> m_detailPanel;
    QRVControlBinder *m_detailBinder = nullptr;
    // The share the detail panel shows, from its opening on.
    std::shared_ptr<NFSExport> m_detailExport;
    QRVArrayController *m_subPathsController = nullptr;
    QRVArrayController *m_clientsController = nullptr;
    QRVArrayController *m_groupsController = nullptr;
    bool m_isClosingDetailPanel = false;
    // How many values the panel's fields refused; a refusal while closing keeps the panel up.
    int m_detailRefusals = 0;
    // The help windows belong to the detail panel, so that they take input while it is up.
    QWidget *m_privacyHelpWindow = nullptr;
    QTextBrowser *m_privacyHelpText = nullptr;
    QWidget *m_exportPrivacyHelpWindow = nullptr;
    QTextBrowser *m_exportPrivacyHelpText = nullptr;
};
