#pragma once

#include "documents/ConfigurationTopic.h"
#include "foundation/QRVActiveFileSystem.h"
#include "model/NFSAutoMountRequest.h"
#include "platform/NotificationCenter.h"

#include <QButtonGroup>
#include <QDialog>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class NFSAutoMountsTopic;
class QAction;
class QTimer;

// "Active Mounts": the NFS file systems mounted on this computer right now. The list is read
// again when the topic is made, every minute while it is the selected topic, whenever the
// workspace says that something was mounted or unmounted, and after the automounts were written.
// Its actions unmount the selected file system through the helper (offering to remove the
// emptied folder), put a Desktop icon for one the automounter made, show the kernel's report of
// the selected mount, and mount a share by hand in a modal dialog, as the current user or as root
// through the helper, remembering the last ten manual mounts in the user defaults.
//
// The topic keeps no document data and takes no part in Apply. Main thread only; mounting,
// unmounting and removing a folder block it until the program or the helper answers.
class NFSMountsTopic : public ConfigurationTopic
{
    Q_OBJECT

public:
    static inline const QString RecentStaticMountsDefaultsKey = QStringLiteral("RecentStaticMounts");
    static inline const QString MountRequestKey = QStringLiteral("MountRequest");
    static inline const QString OwnedMountKey = QStringLiteral("OwnedMount");
    static inline const QString AutoMountConfigurationDidChangeNotification =
        QStringLiteral("QRVAutoMountConfigurationDidChange");
    static inline const QString MountProgramPath = QStringLiteral("/sbin/mount");
    static constexpr int MaximumRecentStaticMounts = 10;
    static constexpr int UpdateIntervalMs = 60000;
    static constexpr int ClearRecentServersTag = 9990;
    enum ErrorCode : qint64 { ManualMountFailed = 401 };
    // The tags of the dialog's mode buttons.
    enum UserMode : int { RootMode = 0, OwnedMode = 1 };
    // The tags of the dialog's chooser buttons.
    enum SelectionSheet : int { ServerSelection = 0, ExportSelection = 1, MountPointSelection = 2 };

    static bool isRelevantInConfigurationMode(qint64 mode) { return mode == LocalComputerMode; }

    ~NFSMountsTopic() override;

    QString localizedName() const override;

    // Refresh.
    const QList<QRVActiveFileSystem> &activeNFSFileSystems() const { return m_activeNFSFileSystems; }
    // The file systems the topic lists: those of type "nfs".
    static bool isListedFileSystem(const QRVActiveFileSystem &fileSystem);
    void update();
    // The timer's refresh: only while this topic is the selected one of its window.
    void performTimedUpdate();
    bool isSelectedTopicOfWindow() const;
    QTimer *updateTimer() const { return m_updateTimer; }

    // Actions of the view.
    void performMountAction();
    void closeDesktopIconSheet(int tag);
    void openMountInfoSheet();
    void closeMountInfoSheet();
    bool canPerformFindPanelAction() const override { return true; }
    void performFindPanelAction(int tag) override;
    static bool isMountedFileSystemMatchingSearchString(const QRVActiveFileSystem *fileSystem, const QString &searchString);

    // The Desktop icon: a symbolic link named as given in the user's Desktop folder, leading to
    // the mount point. A name that is empty, ".", "..", or holds "/" or NUL is no name of a file
    // in that folder and is refused.
    static bool isAcceptableDesktopIconName(const QString &name);
    void createDesktopIconNamed(const QString &name, const QString &forMountPoint);

    // The manual-mount dialog.
    bool canRunStaticMountDialog() const override { return true; }
    void runStaticMountDialog() override;
    void closeStaticMountPanel(int tag);
    void openSelectionSheet(int tag);
    void openAdvancedOptionsSheet();
    void performStaticMountConfiguredInPanel();
    // The arguments of the mount command for the request: "-t", "nfs", "-o" with the option words
    // (only when there are any), the specifier and the mount point. With endOfOptions "--" stands
    // before the two operands; the helper puts it there itself. Nothing, with error 401, when an
    // operand begins with "-" or an option's value holds ",", white space or a control character:
    // the command would read them as something else than what the dialog shows.
    static std::optional<QStringList> staticMountArguments(const NFSAutoMountRequest &request, bool endOfOptions,
                                                           Error *error);
    Error executeStaticMountRequestOwnedMode(bool owned);
    Error executeStaticUnmountRequestAtMountPoint(const QString &path);
    // Error 401 for a mount command that ended with the status.
    static Error staticMountErrorWithStatus(int status, const QString &mountPoint);

    // The recent manual mounts.
    // The stored list with the entry recorded: an entry of the same specifier is replaced where it
    // stands, otherwise the entry goes in front and the list keeps at most ten. A stored value
    // that is not a list counts as an empty one.
    static QVariantList recentStaticMountsRecording(const QVariant &stored, const QVariantMap &entry);
    void recordStaticMount(bool owned);
    void updateRecentStaticMountsMenu();
    void selectRecentServer(QAction *item);
    void askToClearRecentServers();

    NFSAutoMountRequest &staticMountRequest() const { return *m_staticMountRequest; }
    // The hidden automounts topic whose one entry is the dialog's request: it lends the dialog its
    // choosers and its mount options sheet, which come up on the dialog.
    NFSAutoMountsTopic *mountsGUIManager() const { return m_mountsGUIManager.get(); }
    bool isOwnedModeSelected() const;
    void setOwnedModeSelected(bool owned);

    // The views, for the window and for tests.
    QTableView *mountsTable() const { return m_mountsTable; }
    QRVArrayController *mountsController() const { return m_mountsController; }
    QPushButton *mountActionButton() const { return m_mountActionButton; }
    QPushButton *mountInfoButton() const { return m_mountInfoButton; }
    QDialog *desktopIconSheet() const { return m_desktopIconSheet; }
    QLineEdit *desktopIconField() const { return m_desktopIconField; }
    QPushButton *desktopIconOKButton() const { return m_desktopIconOKButton; }
    QDialog *mountInfoSheet() const { return m_mountInfoSheet; }
    QPlainTextEdit *mountInfoText() const { return m_mountInfoText; }
    QDialog *staticMountPanel() const { return m_staticMountPanel; }
    QToolButton *historyButton() const { return m_historyButton; }
    QButtonGroup *userModeButtons() const { return m_userModeButtons; }
    QLineEdit *serverField() const { return m_serverField; }
    QLineEdit *shareField() const { return m_shareField; }
    QLineEdit *mountPointField() const { return m_mountPointField; }

protected:
    friend class ConfigurationTopic;
    NFSMountsTopic();
    bool loadLayout() override;
    void awakeFromLayout() override;

private:
    void makeDesktopIconSheet();
    void makeMountInfoSheet();
    void makeStaticMountPanel();
    std::optional<QRVActiveFileSystem> singleSelection() const;
    void updateActionButtons();
    void showStaticMountRequest();
    void askToRemoveMountPoint(const QString &path);
    QWidget *documentWindow() const;

    QList<QRVActiveFileSystem> m_activeNFSFileSystems;
    std::shared_ptr<NFSAutoMountRequest> m_staticMountRequest = std::make_shared<NFSAutoMountRequest>();
    std::unique_ptr<NFSAutoMountsTopic> m_mountsGUIManager;
    Observation m_staticMountObservation;
    QString m_desktopIconMountPoint;
    QTimer *m_updateTimer = nullptr;
    NotificationCenter::Token m_mountObservation{};
    NotificationCenter::Token m_unmountObservation{};
    NotificationCenter::Token m_automountObservation{};

    QRVArrayController *m_mountsController = nullptr;
    QPointer<QTableView> m_mountsTable;
    QPointer<QPushButton> m_mountActionButton;
    QPointer<QPushButton> m_mountInfoButton;
    QPointer<QDialog> m_desktopIconSheet;
    QPointer<QLineEdit> m_desktopIconField;
    QPointer<QPushButton> m_desktopIconOKButton;
    QPointer<QDialog> m_mountInfoSheet;
    QPointer<QPlainTextEdit> m_mountInfoText;
    QPointer<QDialog> m_staticMountPanel;
    QPointer<QToolButton> m_historyButton;
    QPointer<QButtonGroup> m_userModeButtons;
    QPointer<QLineEdit> m_serverField;
    QPointer<QLineEdit> m_shareField;
    QPointer<QLineEdit> m_mountPointField;
    bool m_isShowingStaticMountRequest = false;
};
