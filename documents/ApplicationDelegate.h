#pragma once

#include "app/QRVApplicationDelegate.h"
#include "app/QRVHelperCleanerWindowController.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class Application;
class QAction;
class QDialog;
class QProgressBar;

// Tarnwick's application delegate: the product's identity and operation set, the launch (with
// its refusal of systems from 11.0 on and the poll until the helper is ready), what the launch
// learns once the helper is ready (root's full disk access, the NFS server's entry in the
// privacy database, the warning for 10.15), and the product's application-wide commands.
//
// Everything here runs on the main thread.
class ApplicationDelegate : public QRVApplicationDelegate
{
    Q_OBJECT

public:
    static inline const QString ProductName = QStringLiteral("Tarnwick");
    // The product's catalog number.
    static constexpr quint64 ProductCode = 1212;
    static constexpr quint64 VersionCode = 1170;
    // From this version code on (11.0, and 10.16 which shares it) the application refuses to run.
    static constexpr qint64 RefusedOSVersionCode = 0x1100;
    static constexpr int LaunchPollIntervalMs = 250;
    static inline const QString NFSServerPath = QStringLiteral("/sbin/nfsd");
    static inline const QString AllFilesService = QStringLiteral("kTCCServiceSystemPolicyAllFiles");
    static inline const QString NFSServerFullDiskAccessDidChangeNotification =
        QStringLiteral("NFSServerFullDiskAccessDidChangeNotification");
    static constexpr quint64 ReadPrivacyDatabaseOperation = 6;
    static constexpr quint64 DeleteFilesOperation = 9996;
    // The states of a component of an earlier generation, as the cleaner window shows them.
    static constexpr unsigned StatusUnknown = QRVHelperCleanerWindowController::Unknown;
    static constexpr unsigned StatusNotPresent = QRVHelperCleanerWindowController::NotPresent;
    static constexpr unsigned StatusInUse = QRVHelperCleanerWindowController::InUse;
    static constexpr unsigned StatusRemovable = QRVHelperCleanerWindowController::Removable;


    ApplicationDelegate();
    ~ApplicationDelegate() override;

    // The program restores the windows that were open when it last quit (WindowRestoration);
    // off unless the program turns it on, so that a delegate made by a test opens what it asks.
    void setRestoresWindows(bool restores) { m_restoresWindows = restores; }
    bool restoresWindows() const { return m_restoresWindows; }

    // Done once for the class before any document is read: identities in archives are written
    // with their POSIX identifiers.
    static void initialize();

    const QRVPrivilegedToolOperationSet *availablePrivilegedOperationSet() const override;

    void applicationWillFinishLaunching() override;
    // Also the launch poll: until the helper is ready it counts an unsuccessful check and runs
    // again after 0.25 s; once ready it does the ready work once and stops.
    void applicationDidFinishLaunching() override;

    bool hasNFSServerFullDiskAccess() const;
    void setHasNFSServerFullDiskAccess(bool value);
    bool canPrivilegedlyAccessAllFiles() const { return m_canPrivilegedlyAccessAllFiles; }
    void setCanPrivilegedlyAccessAllFiles(bool value) { m_canPrivilegedlyAccessAllFiles = value; }
    // Whether the launch poll found the helper ready and did the ready work.
    bool hasCompletedLaunch() const { return m_hasCompletedLaunch; }
    // The application object with the documents; null before the launch opened them.
    Application *application() const { return m_application.get(); }

    // Reads the NFS server's full disk access from the privacy database through the helper and
    // announces a change.
    void updatePrivacyPolicyForNFSServer();
    void showCatalinaCompatibilityWarning();
    // The automatic-update menu item, checked exactly when the user wants automatic checks.
    void setPrefAutoUpdateMenuItem(QAction *item);
    QAction *prefAutoUpdateMenuItem() const;
    void updateAutomaticUpdateCheckMenuItem();

    // Commands of the application that belong to no window. Those whose parts are not in the
    // application yet answer false from their can... test, and their menu item stays disabled.
    bool canCreateNewRemoteDocument() const;
    void newRemoteDocument();
    // The panel shown while a remote document reads its server, and its busy indicator.
    QDialog *remoteWaitPanel();
    QProgressBar *remoteWaitIndicator();
    bool canRunLocalDNSTest() const;
    void runLocalDNSTest();
    bool canToggleAutomaticUpdateChecks() const;
    void toggleAutomaticUpdateChecks();
    bool canTestHost() const;
    void testHost();
    bool canOrderFrontAboutPanel() const;
    bool canCheckForSoftwareUpdate() const;
    // Whether the user wants the updates looked for automatically; no while the application
    // has no update check.
    bool userPrefersAutomaticUpdateCheck() const;
    // Puts the application's menu first in the menu bar of every document window that has none.
    void installApplicationMenus();
    void uninstallSecurityAgent();
    // Lists the components of earlier generations of the product and removes those the user
    // chooses.
    void cleanOldSecurityComponents();

    // The components of earlier generations: their labels in the order they are listed, the
    // state of one (with its description and program path for the states "in use" and
    // "removable"), launchd's description of its job, and its removal.
    static const QStringList &legacySecurityComponentLabels();
    unsigned statusOfSecurityComponentWithIdentifier(const QString &label, QString *descriptionPath,
                                                     QString *componentPath);
    std::optional<QVariantMap> launchControlDescriptionForJobWithLabel(const QString &label);
    // Virtual so that a test can see the order of removals and make one fail.
    virtual Error uninstallLegacySecurityComponentWithJobDescriptionPath(const QString &descriptionPath,
                                                                         const QString &executablePath);
    // Made on first use, kept for the rest of the process.
    QRVHelperCleanerWindowController *helperCleanerWindowController();
    // What the cleaner window's answer leads to: for response 1 the selected components are
    // removed in turn, the first failure stopping the rest, and the outcome is shown.
    void completeCleaningWithResponse(int response);

protected:
    // Opens what the launch opens: the files named on the command line, or else the window of
    // the local computer.
    virtual void openLaunchDocuments();

private:
    void privilegedHelperBecameReadyAtLaunch();

    QPointer<QAction> m_prefAutoUpdateMenuItem;
    std::unique_ptr<QRVHelperCleanerWindowController> m_helperCleanerWindowController;
    std::unique_ptr<QDialog> m_remoteWaitPanel;
    QPointer<QProgressBar> m_remoteWaitIndicator;
    // Made when the launch opens its documents; it owns the documents.
    std::unique_ptr<Application> m_application;
    bool m_canPrivilegedlyAccessAllFiles = false;
    bool m_hasOpenedLaunchDocuments = false;
    bool m_hasCompletedLaunch = false;
    bool m_restoresWindows = false;
    NotificationCenter::Token m_windowSavingObservation = 0;
};
