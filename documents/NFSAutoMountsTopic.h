#pragma once

#include "documents/ConfigurationTopic.h"
#include "documents/QRVOpenDirectoryAuthenticatorDelegate.h"
#include "model/NFSAutoMountRequest.h"
#include "platform/ObservableList.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include "documents/NFSExportsPanel.h"
#include "documents/NFSMountOptionsSheet.h"
#include "documents/NFSServiceBrowsePanel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

class QRVControlBinder;
class QRVDirectoryNode;
class QRVDirectoryRecord;
class QRVOpenDirectoryAuthenticator;
struct QRVAlert;

// The topic "Automounts": the NFS automounts of one directory node, each one record of the mounts
// type, which the automounter reads. The topic reads the node's NFS records into its table, lets
// the administrator add, remove and edit entries (server, share, mount point and options, with
// their choosers), checks them, authenticates with the node's own credentials, writes the records
// back directly to the node, and announces the change so that the active mounts are read again.
//
// Besides one instance per directory node (and one without node for a file document), other
// topics make hidden instances for their panels: setSingleAutoMount() puts one request in the
// list, selected, and the choosers and the mount options sheet then edit that request, with the
// sheets on the panel named by redirectSheetsToWindow(). Everything the editing actions change is
// the selection of automountsController(), so the same actions serve both uses.
class NFSAutoMountsTopic : public ConfigurationTopic, public QRVOpenDirectoryAuthenticatorDelegate
{
    Q_OBJECT

public:
    static inline const QString DocumentDataIdentifier = QStringLiteral("AutoMountEntries");
    static inline const QString ConfigurationDidChangeNotification = QStringLiteral("QRVAutoMountConfigurationDidChange");
    static inline const QString FileNodeName = QStringLiteral("file");
    static inline const QString ReadOnlyImageName = QStringLiteral("NoEdit");
    // The active mounts are read again this long after a write, once the node has settled.
    static constexpr int NotificationDelayMs = 1000;
    enum ErrorCode : qint64 { DuplicateAutoMountEntries = 257 };

    static bool isRelevantInConfigurationMode(qint64) { return true; }
    static bool needsInstancePerConnectedDirectoryNode() { return true; }
    static bool isKeepingDocumentData() { return true; }

    ~NFSAutoMountsTopic() override;

    // A hidden instance for another topic's panel, holding the one request given (a new one
    // when null), selected; its sheets go to that panel once it says so.
    static std::unique_ptr<NFSAutoMountsTopic> mountsGUIManager(std::shared_ptr<NFSAutoMountRequest> request = {});
    // Makes the list exactly this one request and selects it.
    void setSingleAutoMount(std::shared_ptr<NFSAutoMountRequest> request);
    // The selected request, which the editing actions change; null without selection.
    std::shared_ptr<NFSAutoMountRequest> selectedAutoMount() const;

    QString localizedName() const override;
    QString identifierForDocumentData() const override { return DocumentDataIdentifier; }
    QString nameOfConnectedDirectoryNode() const override;
    QString directoryNodeName() const;
    QString localizedEntryCountMessage() const;
    QVariant rootObjectForDocumentAsPropertyList(bool asPropertyList) const override;
    void setContentUsingRootObject(const QVariant &rootObject, bool isPropertyList) override;
    void mergeWithContentFromPropertyListRootObject(const QVariant &rootObject) override;
    void setDirectorySession(std::shared_ptr<QRVDirectorySession> session, const QString &andConnectToDirectoryNodeNamed) override;
    void setDelegate(ConfigurationTopicDelegate *delegate) override;
    bool documentDataIsValidHasWarning(bool *hasWarning, Error *error) override;
    bool authenticateWriteOperationIfNecessary() override;
    bool readFromConfigurationStore() override;
    Error writeToConfigurationStore() override;
    bool makeLocalSystemReadConfigurationChanges() override;

    // The node and its authentication.
    const std::shared_ptr<QRVDirectoryNode> &directoryNode() const { return m_directoryNode; }
    void setDirectoryNode(std::shared_ptr<QRVDirectoryNode> node);
    const std::shared_ptr<QRVDirectorySession> &directorySession() const { return m_directorySession; }
    bool isNodeReadOnly() const { return m_isNodeReadOnly; }
    bool isNodeIndicatingReadOnlyState() const;
    void updateAuthenticationStatus();
    void authenticationDidChange(const Notification &notification) override;
    bool canWriteConfiguration() const;
    // Every mounts record of the node (also those of other file systems); none without node or
    // when the query fails.
    QList<std::shared_ptr<QRVDirectoryRecord>> allAutomountRecordsFromDirectoryNode() const;
    QRVOpenDirectoryAuthenticator *authenticator() const { return m_authenticator.get(); }
    bool isRunningHighSierra() const { return m_isRunningHighSierra; }

    const QList<std::shared_ptr<NFSAutoMountRequest>> &automounts() const { return m_automounts.list(); }
    ObservableList<std::shared_ptr<NFSAutoMountRequest>> &mutableAutomounts() { return m_automounts; }
    QRVArrayController *automountsController() const { return m_automountsController; }
    // The window's new-automount command adds to this list.
    QRVArrayController *tableController() const override { return m_automountsController; }

    // Editing actions on the selected request. The choosers and sheets come up on
    // windowForSheets(); each completion stores what was chosen into the selection.
    void selectNFSServer();
    void selectNFSExport();
    void selectMountPoint();
    void triggerSelectedMounts();
    // Opens the mount options sheet; didClose, when given, runs once after the sheet closed
    // and the options were normalized.
    void openAdvancedOptions(std::function<void()> didClose = {});
    void closeOptionsSheet();
    NFSMountOptionsSheet *mountOptionsSheet() const { return m_mountOptionsSheet; }
    // Empty Kerberos names read as the empty text, not as unset.
    void normalizeOptions();

    // The find commands, through the shared find panel: an automount matches by its mount
    // specifier or else its mount point, whatever the case.
    bool canPerformFindPanelAction() const override { return true; }
    void performFindPanelAction(int tag) override;
    static bool isAutoMountMatchingSearchString(const NFSAutoMountRequest *request, const QString &searchString);

    // The detail error with the entry named in its description; null when either is missing.
    static Error validationErrorForAutoMount(const NFSAutoMountRequest *request, bool warningOnly, const Error &detailError);
    // Whether what lies at the chosen path would be hidden by a mount there (a folder with
    // entries, or anything that is no folder); the alert that says so, when asked for.
    static bool isUserChosenFileSystemObjectAtPath(const QString &path, QRVAlert *inappropriateAsMountPointGetAlert);
    // Stats every folder on the way to the path, which makes the automounter mount there, and
    // opens the path or else its parent folder; NO when neither could be reached.
    static bool traverseFileSystemHierarchyAndOpenFolderContainingPath(const QString &path);

    // The chooser panels while they are open.
    NFSServiceBrowsePanel *serviceBrowsePanel() const { return m_serviceBrowsePanel; }
    NFSExportsPanel *exportsPanel() const { return m_exportsPanel; }

    void updateFirmLinkNotice();
    QString firmLinkNoticeText() const;
    // What the firm-link notice says for a mount point; empty when nothing is to be said.
    static QString firmLinkNoticeForMountPoint(const QString &mountPoint);

    // The views, for the window and for tests.
    QTableView *automountsTable() const { return m_automountsTable; }
    QLineEdit *mountPointField() const { return m_mountPointField; }
    QLineEdit *serverField() const { return m_serverField; }
    QLineEdit *shareField() const { return m_shareField; }
    QRadioButton *netAutoMountButton() const { return m_netAutoMountButton; }
    QRadioButton *ownMountPointButton() const { return m_ownMountPointButton; }
    QComboBox *nfsProtocolPopUp() const { return m_nfsProtocolPopUp; }
    QLabel *rwStatusIconView() const { return m_rwStatusIconView; }
    QLabel *entryCountLabel() const { return m_entryCountLabel; }

protected:
    friend class ConfigurationTopic;
    NFSAutoMountsTopic();
    bool loadLayout() override;
    void awakeFromLayout() override;
    void observedContentDidChange() override;

private:
    // The parts of a record that a write compares and that a failed write puts back.
    struct RecordContents
    {
        QString name;
        QMap<QString, QVariantList> attributes;
    };
    static RecordContents contentsOfRecord(const QRVDirectoryRecord &record);
    static RecordContents contentsOfAutoMount(const NFSAutoMountRequest &request);
    // After a failed write: the records this write created go, and the ones it deleted that are
    // missing come back, so that the node holds what it held before.
    void restoreRecords(const QList<RecordContents> &deleted, const QStringList &created);

    void replaceAutoMounts(const QList<std::shared_ptr<NFSAutoMountRequest>> &requests);
    void addAutoMount();
    void removeSelectedAutoMounts();
    void setIsNodeReadOnly(bool readOnly) { setValue(m_isNodeReadOnly, readOnly, QStringLiteral("isNodeReadOnly")); }
    void showSelection();
    void showEntryCount();
    void showNodeState();
    void storeMountPointChoice(bool netAutoMount);
    void chooseMountPoint(std::function<void(const QString &)> chosen);

    bool m_isRunningHighSierra = false;
    bool m_isNodeReadOnly = false;
    ObservableList<std::shared_ptr<NFSAutoMountRequest>> m_automounts{this, QStringLiteral("automounts")};
    std::shared_ptr<QRVDirectoryNode> m_directoryNode;
    std::shared_ptr<QRVDirectorySession> m_directorySession;
    std::unique_ptr<QRVOpenDirectoryAuthenticator> m_authenticator;
    QRVArrayController *m_automountsController = nullptr;
    QPointer<NFSMountOptionsSheet> m_mountOptionsSheet;
    QPointer<NFSServiceBrowsePanel> m_serviceBrowsePanel;
    QPointer<NFSExportsPanel> m_exportsPanel;
    std::function<void()> m_optionsSheetDidClose;
    Observation m_selectionObservation;

    QPointer<QWidget> m_authenticationView;
    QPointer<QTableView> m_automountsTable;
    QPointer<QLabel> m_firmLinkNotice;
    QPointer<QLineEdit> m_mountPointField;
    QPointer<QLineEdit> m_serverField;
    QPointer<QLineEdit> m_shareField;
    QPointer<QRadioButton> m_netAutoMountButton;
    QPointer<QRadioButton> m_ownMountPointButton;
    QPointer<QComboBox> m_nfsProtocolPopUp;
    QPointer<QLabel> m_rwStatusIconView;
    QPointer<QLabel> m_entryCountLabel;
    QPointer<QWidget> m_detailBox;
    QPointer<QPushButton> m_removeButton;
    QPointer<QPushButton> m_mountPointButton;
    QRVControlBinder *m_selectionBinder = nullptr;
};
