#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;

// The layout of the share editor of the share definitions topic: the controls of one share,
// grouped in tabs (folder, clients, user mapping, security and options). The topic binds the
// controls to the selected share and sends their actions; this class only lays them out.
class NFSExportDefsDetailPanel : public QDialog
{
    Q_OBJECT

public:
    explicit NFSExportDefsDetailPanel(QWidget *parent = nullptr);
    ~NFSExportDefsDetailPanel() override;

    // What the panel and the share table say of a share the server cannot serve yet (the key of
    // the main string table).
    static constexpr const char *PrivacyWarningText = "The NFS server needs full disk access to share this folder.";

    QTabWidget *tabs = nullptr;

    // Folder.
    QLineEdit *exportPathField = nullptr;
    QPushButton *selectSharedFolderButton = nullptr;
    QLabel *privacyWarningIcon = nullptr;
    QLabel *privacyWarningLabel = nullptr;
    QPushButton *privacyHelpButton = nullptr;
    QCheckBox *readOnlyCheckBox = nullptr;
    QComboBox *subPathsModeMenu = nullptr;
    QTableView *subPathsTable = nullptr;
    QPushButton *addSubpathButton = nullptr;
    QPushButton *removeSubpathButton = nullptr;
    QPushButton *editSubpathButton = nullptr;

    // Clients.
    QComboBox *clientAccessMenu = nullptr;
    QTableView *clientsTable = nullptr;
    QPushButton *addClientButton = nullptr;
    QPushButton *removeClientButton = nullptr;
    QLineEdit *netAddressField = nullptr;
    QCheckBox *netMaskCheckBox = nullptr;
    QLineEdit *netMaskField = nullptr;

    // User mapping.
    QComboBox *userMappingMenu = nullptr;
    QLineEdit *mappedUserField = nullptr;
    QPushButton *selectMappedUserButton = nullptr;
    QComboBox *groupMappingMenu = nullptr;
    QTableView *groupsTable = nullptr;
    QPushButton *addGroupButton = nullptr;
    QPushButton *removeGroupButton = nullptr;

    // Security and options.
    QComboBox *minimumSecurityMenu = nullptr;
    QCheckBox *systemSecurityCheckBox = nullptr;
    QCheckBox *kerberosSecurityCheckBox = nullptr;
    QCheckBox *kerberosIntegrityCheckBox = nullptr;
    QCheckBox *kerberosPrivacyCheckBox = nullptr;
    QCheckBox *cookiesCheckBox = nullptr;
    QCheckBox *nameManglingCheckBox = nullptr;
    QCheckBox *offlineCheckBox = nullptr;
    QCheckBox *enforcedMountPathCheckBox = nullptr;
    QLineEdit *enforcedMountPathField = nullptr;
    QPushButton *selectEnforcedMountPathButton = nullptr;
    QCheckBox *enforcedUUIDCheckBox = nullptr;
    QLineEdit *enforcedUUIDField = nullptr;
    QPushButton *selectEnforcedUUIDButton = nullptr;

    QPushButton *exportPrivacyHelpButton = nullptr;
    QPushButton *doneButton = nullptr;
};
