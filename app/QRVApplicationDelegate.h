#pragma once

#include "platform/Error.h"

#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

#include <sys/types.h>

struct QRVAlert;
struct statfs;
class QRVPrivilegedToolOperationSet;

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

    enum LibraryErrorCode : qint64 { WindowResumeFailure = 9200 };

    QRVApplicationDelegate();
    ~QRVApplicationDelegate() override;

    // The delegate of the running application (the last one made); null before there is one.
    static QRVApplicationDelegate *currentDelegate();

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
    QString presentedVersion() const;
    static QIcon computerIcon();
    static QString pathOfTrueHomeFolder();
    static bool isRunningInSandbox();
    // This kernel runs no program under a processor translation, so the answer is always NO.
    static bool isRunningInARMRosetta() { return false; }
    // 0 undetermined, 1 denied, 2 granted; asked once per process.
    int privacyPolicyOfCurrentUserForFullDiskAccess();

    // The distribution-image test of the folder that holds the application bundle.
    bool isApplicationRunningFromDistributionImage() const;
    static bool isApplicationRunningFromDistributionImage(const QString &bundlePath,
                                                          const std::function<bool(const QString &, quint64 *)> &mountFlags);
    // The platform's mount flags for a file system as statfs describes it here.
    static quint64 mountFlagsForFileSystem(const struct statfs &fileSystem);
    void runApplicationLocationAlert();

    // Menu actions.
    virtual void checkForSoftwareUpdate();
    void contactAuthor();
    void contactWebSite();
    virtual void orderFrontStandardQRVAboutPanel();

    // The termination path: the will-terminate work (the report log's last line, the helper's
    // unregistration), then the end of the process. Every fatal alert ends here.
    void terminate();
    bool hasTerminated() const { return m_hasTerminated; }

    // Seams for tests: how URLs are opened, how the process ends, and the clock.
    using URLOpener = std::function<bool(const QUrl &)>;
    static void setURLOpener(URLOpener opener);
    using ProcessExit = std::function<void(int status)>;
    static void setProcessExit(ProcessExit exit);
    using Clock = std::function<QDateTime()>;
    static void setClock(Clock clock);
    static QDateTime now();

    static inline const QString SupportMailAddress = QStringLiteral("support@quorvel.com");

protected:
    // The environment checks of the start-up: the helper's installation and version check. The
    // base class has no helper to check.
    virtual void checkApplicationEnvironment() {}
    // Makes the update manager; without one the update actions do nothing.
    virtual void setupUpdateManager() {}
    // Writes a line of the start-up section of the report log.
    void logStartup(const QString &line) const;
    // Runs an alert through the shared presenter.
    static int runAlert(const QRVAlert &alert);
    // Shows a fatal alert and ends the process.
    void runFatalAlertAndTerminate(const QRVAlert &alert);

    QRVAlert osLimitAlert() const;

private:
    bool copyApplicationToApplicationsFolder();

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
    bool m_hasPostedWillTerminate = false;
};
