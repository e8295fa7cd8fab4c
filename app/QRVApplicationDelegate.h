#pragma once

#include "platform/Error.h"
#include "platform/NotificationCenter.h"

#include <QByteArray>
#include <QDateTime>
#include <QIcon>
#include <QMutex>
#include <QPointer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

struct QRVAlert;
struct QRVPrivilegedFeedbackOperationState;
struct statfs;
class QAbstractButton;
class QRVReplyHandOver;
class QRVPrivilegedOperationFeedbackProtocol;
class QRVPrivilegedToolClient;
class QRVPrivilegedToolOperationSet;
class QRVSoftwareUpdateManager;

// The general half of the application delegate, from which the product's delegate derives: the
// application's identity, the start-up sequence, the services other parts of the application
// reach through the current delegate, the general menu actions, and the termination path.
//
// Everything here runs on the main thread.
class QRVApplicationDelegate : public QObject
{
    Q_OBJECT

public:
    static inline const QString DefaultApplicationName = QStringLiteral("QRV Generic Application");
    static inline const QString LibraryErrorDomain = QStringLiteral("com.quorvel.library");
    static inline const QString WillTerminateNotification = QStringLiteral("NSApplicationWillTerminateNotification");
    // The platform's mount flags of a distribution image: read-only, local, ownership ignored.
    static constexpr quint64 DistributionImageMountFlags = 0x201001;

    enum LibraryErrorCode : qint64 {
        WindowResumeFailure = 9200,
        // A file of the installed helper has a wrong owner or mode and cannot be repaired.
        HelperDamaged = 9300,
        // No connection to the helper, and the system's interprocess caches are missing.
        HelperCachesDamaged = 9301,
        // The helper's launchd description names another program than the installed helper.
        HelperDescriptionManipulated = 9302,
    };
    // The errors of the helper's installation.
    static inline const QString LaunchdErrorDomain = QStringLiteral("CFErrorDomainLaunchd");
    enum LaunchdErrorCode : qint64 { InstallationFailed = 1, InstallationNotAuthorized = 2, JobDisabled = 9 };
    static inline const QString LaunchDaemonsFolder = QStringLiteral("/Library/LaunchDaemons");
    // The not-ready polls of the launch (one every 0.25 s) after which the helper counts as lost.
    static constexpr unsigned BlackoutPollCount = 120;
    static constexpr int BlackoutSeconds = 30;
    // The uninstall waits this many times this long for the helper to go away.
    static constexpr int UninstallWaitCount = 11;
    static constexpr int UninstallWaitSliceMs = 3000;
    // How long the helper copy inside the application may take to tell its version.
    static constexpr double ProvidedHelperVersionTimeout = 10.0;
    // The installer inside the bundle, beside the application's executable.
    static inline const QString HelperInstallerName = QStringLiteral("HelvaneInstaller");

    // The platform's local-authentication errors, which the password confirmation reports.
    static inline const QString LocalAuthenticationErrorDomain = QStringLiteral("com.apple.LocalAuthentication");
    enum LocalAuthenticationCode : qint64 {
        AuthenticationFailed = -1,
        UserCancel = -2,
        SystemCancel = -4,
        PasscodeNotSet = -5,
        BiometryNotEnrolled = -7,
        BiometryLockout = -8,
        AppCancel = -9,
        InvalidContext = -10,
        NotInteractive = -1004,
    };
    static inline const QString AuthorizationErrorDomain = QStringLiteral("com.quorvel.system.prvlgtool-auth");
    enum AuthorizationCode : qint64 { NotAdministrator = 1, UnknownPolicy = 2 };
    // The code of the communication error in the operation domain.
    static constexpr qint64 CommunicationErrorCode = 99999;

    // After a confirmed password, further operations pass without asking for this long.
    static constexpr double AuthorizationGracePeriod = 300.0;
    // The group of administrators on the platform the system was designed for.
    static constexpr gid_t AdministratorGroupID = 80;
    // How long the synchronous call waits before it looks whether the helper still lives.
    static constexpr int SynchronousWaitSliceMs = 3000;

    QRVApplicationDelegate();
    ~QRVApplicationDelegate() override;

    // Called by the program entry around the start of the event loop.
    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}

    // Identity.
    void setInternationalApplicationName(const QString &name, quint64 product, quint64 version,
                                         const QString &rfc2396FeedbackSubject, const QString &updateRepositoryName);
    QString applicationName() const { return m_applicationName; }
    quint64 productCode() const { return m_productCode; }
    quint64 versionCode() const { return m_versionCode; }
    QString feedbackSubject() const { return m_feedbackSubject; }
    QString updateRepositoryName() const { return m_updateRepositoryName; }
    quint64 maximumOSVersionCode() const { return m_maximumOSVersionCode; }
    void setMaximumOSVersionCode(quint64 code) { m_maximumOSVersionCode = code; }
    qint64 startLog() const { return m_startLog; }

    bool isPrivilegedHelperReady() const { return m_isPrivilegedHelperReady; }
    void setPrivilegedHelperReady(bool ready) { m_isPrivilegedHelperReady = ready; }
    bool isHelperInstallationRunning() const { return m_isHelperInstallationRunning; }
    void setHelperInstallationRunning(bool running) { m_isHelperInstallationRunning = running; }

    // The start-up sequence; the product's delegate runs it right after setting the identity.
    void setupApplicationSupport();
    // The operation set of the product's helper; the base has none.
    virtual const QRVPrivilegedToolOperationSet *availablePrivilegedOperationSet() const;

    // Application services.
    QString keyChainServiceName() const { return m_applicationName; }
    static Error errorForWindowResumeFailure();
    // "Version 2.2 (Build 200821)"; empty when the bundle names no short version.
    static QString presentedVersion();
    static QIcon computerIcon();
    static QString pathOfTrueHomeFolder();
    static bool isRunningInSandbox();
    // This kernel runs no program under a processor translation, so the answer is always NO.
    static bool isRunningInARMRosetta() { return false; }
    // 0 undetermined, 1 denied, 2 granted; asked once per process.
    int privacyPolicyOfCurrentUserForFullDiskAccess();
    // Around work that must not be cut short, in pairs that may nest: until the last of them has
    // ended, the login manager holds off shutdown and sleep (where one runs). The process has
    // no automatic termination to switch off.
    void beginNonTerminableOperation(const QString &reason);
    void endNonTerminableOperation(const QString &reason);
    // The URL through which an existing object can be read: the URL itself, since the application
    // never runs in a sandbox here (no grant to ask for, nothing stored under the key). Empty when
    // an argument is empty or the URL does not name a file-system object.
    static QUrl safetyURLForEntitledAccessToExistingObjectAtURL(const QUrl &url, bool asFolder, const QString &usingKey,
                                                                const QString &localizedDescription);

    // The distribution-image test of the folder that holds the application bundle.
    bool isApplicationRunningFromDistributionImage() const;
    static bool isApplicationRunningFromDistributionImage(const QString &bundlePath,
                                                          const std::function<bool(const QString &, quint64 *)> &mountFlags);
    // The platform's mount flags for a file system as statfs describes it here.
    static quint64 mountFlagsForFileSystem(const struct statfs &fileSystem);
    void runApplicationLocationAlert();

    // The privileged operation client. All of these are called on the main thread; results are
    // null on success, or an error of code 0 in the operation domain carrying results.
    //
    // Blocks until the helper replies or is seen to have died (EINTR), looking every 3.0 s.
    // Virtual so that a test can answer the operations the launch sends.
    virtual Error performPrivilegedOperation(quint64 code, const QVariantList &synchronouslyWithArguments);
    // The same, serving the stop button's window while it waits; a press sends a cancel.
    Error performPrivilegedOperation(quint64 code, const QVariantList &synchronouslyWithArguments,
                                     QAbstractButton *stopButton);
    // Returns at once. The feedback block gets the operation's feedback messages (not the final
    // one) on the feedback connection's thread, the reply block the result on the helper
    // connection's thread; neither needs the main thread's event loop.
    void performPrivilegedOperation(quint64 code, const QVariantList &withArguments, QAbstractButton *stopButton,
                                    std::function<void(const QVariantMap &)> feedbackBlock,
                                    std::function<void(const Error &)> usingReply);
    // Returns at once; the reply block runs on the helper connection's thread.
    void performPrivilegedOperation(quint64 code, const QVariantList &atomicallyWithArguments,
                                    std::function<void(const Error &)> usingReply);
    void runModalSessionDuringPrivilegedFeedbackOperation();
    // The helper connection exists and its helper is still there.
    bool isPrivilegedHelperAlive() const;
    // The operation's presentation text from the operation table's string table; empty for an
    // unknown code.
    QString localizedPresentationForPrivilegedOperation(quint64 code) const;
    // Called with each feedback message of the running operation.
    void processPrivilegedOperationFeedback(const QVariantMap &feedbackMessage);

    // The only way any message reaches the helper: makes the connection when there is none, then
    // runs the command with a null error, which talks to privilegedHelperConnection(); when no
    // connection can be made, runs it once with POSIX ENOTTY instead.
    void _executePrivilegedCommandViaBlock(const std::function<void(const Error &dispatchError)> &command);
    // The connection the last command used; null before the first and after its end was applied.
    QRVPrivilegedToolClient *privilegedHelperConnection() const { return m_privilegedHelperConnection.get(); }
    // Forgets the connection at once, as an uninstallation does.
    void dropPrivilegedHelperConnection();
    Error _communicationErrorWithPrivilegedHelperBasedOnError(const Error &error) const;

    // Readiness: registers with the helper and declares it ready once the salt has arrived, so that
    // the first requests already carry a valid token; at termination the registration is undone.
    virtual void _declarePrivilegedHelperToBeReady();
    void _identifyToPrivilegedHelperAsActiveClient(bool active, std::function<void()> registered = {});
    // Called on the main thread when the helper has become ready.
    virtual void privilegedHelperHasBecomeReady();
    QByteArray saltData() const;
    void setSaltData(const QByteArray &salt);

    // Authorization of one request on the client side. True when authorized; the token is made
    // only then, and may still be empty when no key can be made yet (the helper refuses it then).
    bool _authorizePrivilegedOperation(quint64 code, const QVariantList &withArguments, Error *error, QByteArray *token);
    QByteArray _authorizationTokenForPrivilegedOperation(quint64 code, const QVariantList &arguments);
    static Error _localizedErrorForLocalAuthenticationError(const Error &error);
    // Whether the user may administer this computer: root, or a member of the administrators group
    // (80, or this system's group of administrators, "sudo") as primary or further group.
    static bool isUserAdministrator(uid_t uid);
    // When the last password confirmation succeeded; none when there was none, it was discarded, or
    // the connection that confirmed it ended.
    static std::optional<QDateTime> authorizationGraceDate();
    static void setAuthorizationGraceDate(const std::optional<QDateTime> &date);
    // The installed helper, whose section digest begins the token key.
    static inline const QString InstalledHelperFolder = QStringLiteral("/Library/PrivilegedHelperTools");

    // The update manager made at start-up; null before, or when it could not be made.
    QRVSoftwareUpdateManager *updateManager() const { return m_updateManager.get(); }

    // Menu actions.
    // A check on request and its alert; nothing without an update manager.
    virtual void checkForSoftwareUpdate();
    void contactAuthor();
    void contactWebSite();
    virtual void orderFrontStandardQRVAboutPanel();

    // The helper's life cycle: installation, version check, readiness, upgrade and uninstall. All
    // of it runs on the main thread; replies of the helper are handed over to it.
    //
    // The helper file whose owner or mode is wrong, or the installed helper when its launchd
    // description is missing; empty when there is none.
    QString offendingHelperFailurePath() const { return m_offendingHelperFailurePath; }
    QString installedHelperPath() const;
    QString launchDescriptionPath() const;
    // Called by the launch poll each time it finds the helper not ready; the 120th such poll
    // outside an installation shows the blackout alert and ends the process.
    void registerUnsuccessfulPrivilegedHelperCheck();
    unsigned unsuccessfulPrivilegedHelperChecks() const { return m_unsuccessfulPrivilegedHelperChecks; }
    // 0 undetermined, 1 denied, 2 granted; a failed query answers 0 and is asked again next time.
    int privacyPolicyOfRootForFullDiskAccess();
    // The version text the helper copy inside the application prints, or empty.
    QString versionStringOfProvidedPrivilegedHelper() const;
    // Whether a failing connection is best explained by damaged system caches. This platform has
    // none of the caches in question, so the answer is always NO.
    static bool isSystemLikelyAffectedByXPCFailures() { return false; }
    // The leading number of a version text, as a single-precision value; 0 when there is none.
    static float floatValueOfVersion(const QString &version);

    // Whether the launchd description names the installed helper in every key that names a
    // program; false with error 9302 otherwise. An unreadable description counts as consistent.
    bool _checkConsistencyOfHelperAtPath(const QString &helperPath, const QString &withLaunchDefinitionAtPath,
                                         Error *error) const;
    // The first of the helper's two files (description first) that is not root's with its exact
    // mode, or that lies in a folder others can write to; empty when both are sound.
    QString _offendingFileOfInstalledHelper() const;
    // Returns the installation error, or a null error on success.
    Error _installPrivilegedHelperSilently(bool silently);
    void _handleCompletionOfPrivilegedHelperInstallationWithError(const Error &error);
    QString _localizedMessageForJobInstallationError(const Error &error) const;
    void _initiateVersionCheckOfPrivilegedHelper();
    void _handleCompletionOfPrivilegedHelperCheckWithVersion(const QString &installedVersion,
                                                             const QString &availableVersion, const Error &error);
    void _handleFailureOfPrivilegedHelperCheckWithError(const Error &error);
    Error _helperDamagedErrorForPath(const QString &path) const;

    // Asks for confirmation, then removes the helper; the application ends either way.
    void runUninstallOfPrivilegedHelperAndTerminate();
    void _initiateUninstallOfPrivilegedHelper();
    void _initiateUpgradeOfPrivilegedHelper();
    void _handleCompletionOfPrivilegedHelperUninstallWithError(const Error &error);
    // How long each of the uninstall's waits lasts (tests shorten it).
    void setUninstallWaitSliceMs(int milliseconds) { m_uninstallWaitSliceMs = milliseconds; }
    // How long the helper copy may take to tell its version (tests shorten it).
    void setProvidedHelperVersionTimeout(double seconds) { m_providedHelperVersionTimeout = seconds; }

    // The termination path: the will-terminate work (the report log's last line, the helper's
    // unregistration), then the end of the process. Every fatal alert ends here.
    void terminate();
    bool hasTerminated() const { return m_hasTerminated; }

    // Seams for tests: how URLs are opened, how the process ends, and the clock.
    using URLOpener = std::function<bool(const QUrl &)>;
    static void setURLOpener(URLOpener opener);
    // Opens a URL: a web page in the default browser, a folder in the file viewer.
    static bool openURL(const QUrl &url);
    using ProcessExit = std::function<void(int status)>;
    static void setProcessExit(ProcessExit exit);
    using Clock = std::function<QDateTime()>;
    static void setClock(Clock clock);
    static QDateTime now();

    static inline const QString SupportMailAddress = QStringLiteral("support@quorvel.com");

protected:
    // The environment checks of the start-up: safe boot, the daemons folder, the helper's files,
    // then its installation or version check. May end the process.
    virtual void checkApplicationEnvironment();
    // Runs the installer inside the bundle as root: directly when this process is root, otherwise
    // through pkexec. Returns the installation error, or a null error.
    virtual Error runHelperInstaller();
    // Whether the kernel was started in a rescue or emergency mode; false with ok = false when
    // that cannot be told.
    static bool isSafeBoot(bool *ok);
    // Makes the update manager for the update repository name; without one the update actions do
    // nothing.
    virtual void setupUpdateManager();
    // Writes a line of the start-up section of the report log.
    void logStartup(const QString &line) const;
    // Runs an alert through the shared presenter.
    static int runAlert(const QRVAlert &alert);
    // Shows a fatal alert and ends the process.
    void runFatalAlertAndTerminate(const QRVAlert &alert);

    QRVAlert osLimitAlert() const;
    // The real user the administrator test is made for.
    virtual uid_t realUserID() const;

private:
    class FeedbackReceiver;

    bool copyApplicationToApplicationsFolder();
    bool authenticateLocally(const QString &rightName, quint64 code, Error *error);
    void _endModalSessionCleaningPrivilegedFeedbackOperationState(const std::shared_ptr<QRVPrivilegedFeedbackOperationState> &state);
    void sendCancel(quint64 code, const QByteArray &token, const QVariantList &arguments);
    // Sends an authorized operation; its reply (or the dispatch error) arrives in the hand-over.
    // A caller that waits for it in the connection's waitForReplies says so (callerReadsReply),
    // and reads it off the connection itself; otherwise the connection's reader thread does.
    std::shared_ptr<QRVReplyHandOver> sendAuthorizedPrivilegedOperation(quint64 code, const QByteArray &token,
                                                                        const QVariantList &arguments,
                                                                        bool callerReadsReply = false);
    void privilegedHelperConnectionWasInvalidated(QRVPrivilegedToolClient *connection);
    // Lets go of the connection, and with it of the grace of the password it confirmed.
    void forgetPrivilegedHelperConnection();
    bool isCurrentFeedbackListener(const FeedbackReceiver *receiver) const;

    std::unique_ptr<QRVPrivilegedToolClient> m_privilegedHelperConnection;
    std::unique_ptr<QRVSoftwareUpdateManager> m_updateManager;
    // Guards what the helper connection's threads share with the main thread.
    mutable QMutex m_stateMutex;
    QByteArray m_saltData;
    QByteArray m_tokenKey;
    std::shared_ptr<FeedbackReceiver> m_feedbackListener;
    std::function<void(const QVariantMap &)> m_feedbackBlock;
    std::shared_ptr<QRVPrivilegedFeedbackOperationState> m_currentPrivilegedOperationState;
    NotificationCenter::Token m_terminationObservation = 0;

    std::atomic<bool> m_isPrivilegedHelperReady{false};
    std::atomic<bool> m_hasReceivedInitialFeedback{false};
    std::atomic<bool> m_isHelperInstallationRunning{false};
    QString m_applicationName = DefaultApplicationName;
    quint64 m_productCode = 1;
    quint64 m_versionCode = 256;
    QString m_feedbackSubject = QStringLiteral("Default%20Subject");
    QString m_updateRepositoryName;
    quint64 m_maximumOSVersionCode = 0;
    qint64 m_startLog = 0;
    bool m_hasTerminated = false;
    QString m_offendingHelperFailurePath;
    unsigned m_unsuccessfulPrivilegedHelperChecks = 0;
    bool m_isRootFullDiskAccessKnown = false;
    int m_rootFullDiskAccess = 0;
    int m_uninstallWaitSliceMs = UninstallWaitSliceMs;
    double m_providedHelperVersionTimeout = ProvidedHelperVersionTimeout;
    bool m_hasUpgradedPrivilegedHelper = false;
    bool m_hasPostedWillTerminate = false;
};
