/*
 * Takes the application through its startup and carries out its shell actions, such as alerts,
 * links, the about panel, the update check and termination. setupApplicationSupport() works in
 * stages: the system version limit, the environment checks, the distribution image and the update
 * manager. It uses the names and codes stored by setInternationalApplicationName(), so that call
 * comes first. The URL opener, the exit function and the clock are replaceable and shared by the
 * whole process; since a replaced exit function may return, the startup stops by checking
 * m_hasTerminated.
 */
#include "app/QRVApplicationDelegate.h"

#include "app/ApplicationBundle.h"
#include "app/QRVAboutPanel.h"
#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "app/QRVSimpleCustomerSiteLogger.h"
#include "app/QRVSoftwareUpdateManager.h"
#include "foundation/NSProcessInfoQRVAdditions.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "platform/SystemVersionFile.h"
#include "protocol/QRVPrivilegedToolClient.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStyle>
#include <QThread>

#include <cstdlib>

#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char *const SupportTable = "QRVApplicationSupport";

QRVApplicationDelegate::URLOpener &urlOpener()
{
    static QRVApplicationDelegate::URLOpener opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// The default ends the process and does not come back. A replacement may return, so code after
// terminate() has to be ready to run.
QRVApplicationDelegate::ProcessExit &processExit()
{
    static QRVApplicationDelegate::ProcessExit exit = [](int status) { std::exit(status); };
    return exit;
}

QRVApplicationDelegate::Clock &delegateClock()
{
    static QRVApplicationDelegate::Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
    return clock;
}

QString supportText(const char *english)
{
    return StringTable::localizedString(english, SupportTable);
}

// The platform's text for the running system, "Version 10.15.7".
QString operatingSystemVersionString()
{
    return QStringLiteral("Version %1").arg(SystemVersionFile::productVersion());
}

} // namespace

QRVApplicationDelegate::QRVApplicationDelegate() = default;

QRVApplicationDelegate::~QRVApplicationDelegate()
{
    // The connection's threads call back into this object; they end with the connection.
    forgetPrivilegedHelperConnection();
    // There is only something to remove when an observer was registered.
    if (m_terminationObservation)
        NotificationCenter::defaultCenter().removeObserver(m_terminationObservation);
}

// Only stores the values; startup, alerts, feedback mail and the update manager read them later.
// The feedback subject goes into the mail address as given, with no escaping here.
void QRVApplicationDelegate::setInternationalApplicationName(const QString &name, quint64 product, quint64 version,
                                                             const QString &rfc2396FeedbackSubject,
                                                             const QString &updateRepositoryName)
{
    m_applicationName = name;
    m_productCode = product;
    m_versionCode = version;
    m_feedbackSubject = rfc2396FeedbackSubject;
    m_updateRepositoryName = updateRepositoryName;
}

// The base has no operations to offer and answers null, so a caller has to expect that from a
// subclass that does not override this.
const QRVPrivilegedToolOperationSet *QRVApplicationDelegate::availablePrivilegedOperationSet() const
{
    Log::defaultLog().error(QStringLiteral("[Critical] The method %1 must be overridden by a subclass of the "
                                           "application delegate.")
                                .arg(QStringLiteral("availablePrivilegedOperationSet")));
    return nullptr;
}

// Writes to the log that setupApplicationSupport() opens, so it is of use only after m_startLog
// has been set there.
void QRVApplicationDelegate::logStartup(const QString &line) const
{
    QRVSimpleCustomerSiteLogger::sharedLogger().log(m_startLog, line);
}

void QRVApplicationDelegate::setupApplicationSupport()
{
    const qint64 osVersionCode = NSProcessInfoQRVAdditions::operatingSystemVersionCode();
    // A limit of 0 means no limit. The limit itself is already refused: with 0x10F0, a system of
    // 0x10F0 is turned away while 0x10EF may run.
    if (m_maximumOSVersionCode != 0 && quint64(osVersionCode) >= m_maximumOSVersionCode) {
        if (runAlert(osLimitAlert()) == QRVAlert::FirstButtonReturn)
            contactWebSite();
        terminate();
        // Reached when the exit function returns; without it the startup would go on after
        // termination.
        return;
    }
    // The shared logger can outlive this object. The QPointer turns null when the delegate is
    // destroyed, and the logger then gets the default name instead of using a dangling pointer.
    QRVSimpleCustomerSiteLogger::sharedLogger().setApplicationNameSource(
        [delegate = QPointer<QRVApplicationDelegate>(this)] {
            return delegate ? delegate->applicationName() : DefaultApplicationName;
        });
    m_startLog = QRVSimpleCustomerSiteLogger::sharedLogger().beginLoggingForSubsystem(QStringLiteral("Application"),
                                                                                      QStringLiteral("startup"));
    logStartup(QStringLiteral("Launching '%1' with personality %2-0x%3 OS limiter 0x%4, identifier %5, on 0x%6.")
                   .arg(m_applicationName)
                   .arg(m_productCode)
                   .arg(m_versionCode, 0, 16)
                   .arg(m_maximumOSVersionCode, 0, 16)
                   .arg(ApplicationBundle::mainBundle().bundleIdentifier())
                   .arg(osVersionCode, 0, 16));
    logStartup(QStringLiteral("First stage of startup passed successfully."));
    checkApplicationEnvironment();
    // The environment checks may have ended in terminate(), and their outcome is visible only
    // through this flag.
    if (m_hasTerminated)
        return;
    logStartup(QStringLiteral("OS environment checks completed."));
    if (isApplicationRunningFromDistributionImage()) {
        logStartup(QStringLiteral("Application is still on distribution image."));
        runApplicationLocationAlert();
        if (m_hasTerminated)
            return;
    }
    // Comes last, so no update manager exists for an application that has been turned away or told
    // to quit.
    setupUpdateManager();
    logStartup(QStringLiteral("Update management setup completed."));
    logStartup(QStringLiteral("Application setup completed."));
}

QRVAlert QRVApplicationDelegate::osLimitAlert() const
{
    QRVAlert alert;
    alert.style = QRVAlert::Style::Critical;
    alert.messageText = supportText("Unknown operating system version");
    alert.informativeText =
        supportText("You are using %1 %2. %3 has not been tested with this system version. For safety reasons, the "
                    "application will not run.\nPlease update to the next release of %4 as soon as it is "
                    "available.\n\nTo verify if a new version is already available, open the official web page with "
                    "the button below.")
            .arg(NSProcessInfoQRVAdditions::operatingSystemMarketingName(), operatingSystemVersionString(),
                 m_applicationName, m_applicationName);
    // The version is added only when the bundle has one, so that the alert does not end in a
    // half-finished sentence.
    const QString version = presentedVersion();
    if (!version.isEmpty())
        alert.informativeText += QStringLiteral("\n\n%1").arg(supportText("This is %1 %2.").arg(m_applicationName, version));
    alert.buttons = {supportText("Open web page"), supportText("Cancel")};
    return alert;
}

void QRVApplicationDelegate::runFatalAlertAndTerminate(const QRVAlert &alert)
{
    // The answer is ignored, because every button leads to the same end.
    runAlert(alert);
    terminate();
}

int QRVApplicationDelegate::runAlert(const QRVAlert &alert)
{
    return QRVAlertPresenter::sharedPresenter().runModal(alert);
}

Error QRVApplicationDelegate::errorForWindowResumeFailure()
{
    return Error(LibraryErrorDomain, WindowResumeFailure,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("Received Resume restoration information for unknown window.")}});
}

// The short version is taken from the localized entries first, the build number only from the
// plain dictionary. In English, "2.1" with build "345" gives "Version 2.1 (Build 345)"; without a
// build the bracket is left out, and without a short version the result is empty even if there is
// a build.
QString QRVApplicationDelegate::presentedVersion()
{
    const ApplicationBundle &bundle = ApplicationBundle::mainBundle();
    QVariant shortVersion = bundle.localizedInfoDictionary().value(QStringLiteral("CFBundleShortVersionString"));
    // The type test covers a missing entry as well as one that is not text; either falls through
    // to the plain dictionary.
    if (shortVersion.typeId() != QMetaType::QString)
        shortVersion = bundle.infoDictionary().value(QStringLiteral("CFBundleShortVersionString"));
    if (shortVersion.typeId() != QMetaType::QString)
        return QString();
    QString text = shortVersion.toString();
    const QVariant build = bundle.infoDictionary().value(QStringLiteral("CFBundleVersion"));
    if (build.typeId() == QMetaType::QString)
        text += supportText(" (Build %1)").arg(build.toString());
    return supportText("Version %1").arg(text);
}

QIcon QRVApplicationDelegate::computerIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

// Asks the account database and not the environment, so a changed HOME has no effect on the
// result. Empty when there is no account entry or no usable path.
QString QRVApplicationDelegate::pathOfTrueHomeFolder()
{
    const struct passwd *entry = getpwuid(getuid());
    if (!entry) {
        Log::defaultLog().error(QStringLiteral("Failed to access UNIX user account!"));
        return QString();
    }
    // Copied at once, because a later getpwuid() call may overwrite the buffer the entry points
    // into.
    const QByteArray bytes(entry->pw_dir ? entry->pw_dir : "");
    const QString path = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 are replaced during decoding and no longer match when encoded
    // again. Such a path is refused, since the altered text would name a different folder.
    if (bytes.isEmpty() || path.toUtf8() != bytes) {
        Log::defaultLog().error(QStringLiteral("Failed to get UNIX home folder path!"));
        return QString();
    }
    return path;
}

// QDir::homePath() follows the HOME variable, so a difference from the account's folder means that
// the home has been redirected. Cleaning makes "/home/a/" equal to "/home/a". An unknown home
// folder counts as not sandboxed.
bool QRVApplicationDelegate::isRunningInSandbox()
{
    const QString home = pathOfTrueHomeFolder();
    return !home.isEmpty() && QDir::cleanPath(home) != QDir::cleanPath(QDir::homePath());
}

// Answers 0 when access could not be determined, 1 when the probed folder is not readable and 2
// when access is there. The result is computed once per process, so a permission changed later is
// not noticed until the next start.
int QRVApplicationDelegate::privacyPolicyOfCurrentUserForFullDiskAccess()
{
    static bool computed = false;
    static int value = 0;
    if (computed)
        return value;
    // Set before the probing, so that the early returns with 0 are remembered too and the waiting
    // below is not repeated.
    computed = true;
    const qint64 os = NSProcessInfoQRVAdditions::operatingSystemVersionCode();
    // A missing or empty folder gives 0, because neither shows whether access was withheld; 2
    // needs at least one visible entry.
    auto listing = [](const QString &systemPath) {
        QDir dir(SystemLayout::path(systemPath));
        if (!dir.exists())
            return 0;
        if (!dir.isReadable())
            return 1;
        return dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty() ? 0 : 2;
    };
    if (os < 0x10E0) {
        value = 2;
    } else if (os < 0x10F0) {
        value = listing(QStringLiteral("/var/db/dslocal/nodes"));
    } else {
        // The per-user temporary folder ends in ".../T"; its sibling "TemporaryItems" is what the
        // privacy control guards.
        const QStringList components = QDir::tempPath().split('/', Qt::SkipEmptyParts);
        // A temporary path "/var/folders/ab/cd/T/app" has "T" at index 4; the first five
        // components then give the probe "/var/folders/ab/cd/T/TemporaryItems".
        const qsizetype t = components.indexOf(QStringLiteral("T"));
        if (t < 0) {
            Log::defaultLog().error(
                QStringLiteral("Could not determine general temporary folder for user. Possible OS compatibility problem!"));
            return value = 0;
        }
        const QString probe =
            QStringLiteral("/") + QStringList(components.mid(0, t + 1)).join('/') + QStringLiteral("/TemporaryItems");
        struct stat status;
        quint64 attempt = 0;
        // Tries again until the item exists. After 39 waits of 250 ms, nearly ten seconds, the
        // next failure gives up with 0. The calling thread is blocked all that time.
        while (::stat(QFile::encodeName(probe).constData(), &status) != 0) {
            if (++attempt > 39) {
                Log::defaultLog().fault(QStringLiteral("FAILURE: User privacy check could not be performed. Giving up."));
                return value = 0;
            }
            Log::defaultLog().notice(
                QStringLiteral("User privacy check item does not exist. Triggering creation (code %1, attempt %2).")
                    .arg(errno)
                    .arg(attempt));
            QSettings settings;
            // The attempt number makes the value different in every round, so sync() has a change
            // to write each time.
            settings.setValue(QStringLiteral("_PrivacyPolicyCheck"), attempt);
            settings.sync();
            QThread::msleep(250);
        }
        QDir dir(probe);
        value = dir.isReadable() ? 2 : 1;
    }
    return value;
}

// Expresses a Linux file system in the flag bits the distribution image test compares. A read-only
// ISO image gives 0x1 + 0x1000 + 0x200000 = 0x201001.
quint64 QRVApplicationDelegate::mountFlagsForFileSystem(const struct statfs &fileSystem)
{
    constexpr quint64 readOnly = 0x1, local = 0x1000, ignoreOwnership = 0x200000;
    quint64 flags = 0;
    if (fileSystem.f_flags & ST_RDONLY)
        flags |= readOnly;
    // Only the listed types are taken as possibly remote; an unknown type counts as local.
    switch (fileSystem.f_type) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE, which may be anything remote
        break;
    default:
        flags |= local;
    }
    // The image formats a distribution comes on keep no owners of their own, as the platform's
    // images mounted with ownership ignored.
    switch (fileSystem.f_type) {
    case ISOFS_SUPER_MAGIC:
    case UDF_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
        flags |= ignoreOwnership;
        break;
    default:
        break;
    }
    return flags;
}

// Takes the mount lookup as a parameter, so the decision can be made for a bundle that is not
// really mounted. The lookup returns false when it cannot tell, and the answer is then no.
bool QRVApplicationDelegate::isApplicationRunningFromDistributionImage(
    const QString &bundlePath, const std::function<bool(const QString &, quint64 *)> &mountFlags)
{
    if (bundlePath.isEmpty())
        return false;
    // The folder that holds the bundle: for "/media/disk/X.app" it is "/media/disk".
    const QString folder = QFileInfo(bundlePath).absolutePath();
    quint64 flags = 0;
    // The marker folder is tested first, so the mount is looked up only where it exists. flags is
    // compared after a successful lookup, and all required bits must be set, not just one of them.
    if (!QFileInfo(folder + QStringLiteral("/.BG")).isDir() || !mountFlags(folder, &flags)
        || (flags & DistributionImageMountFlags) != DistributionImageMountFlags)
        return false;
    Log::defaultLog().notice(
        QStringLiteral("Application is currently stored at '%1' which looks like a distribution DMG.").arg(folder));
    return true;
}

bool QRVApplicationDelegate::isApplicationRunningFromDistributionImage() const
{
    return isApplicationRunningFromDistributionImage(ApplicationBundle::mainBundle().bundlePath(),
                                                     [](const QString &folder, quint64 *flags) {
                                                         struct statfs fileSystem;
                                                         // statfs() wants the path in the file system's
                                                         // encoding, which encodeName() provides.
                                                         if (::statfs(QFile::encodeName(folder).constData(), &fileSystem) != 0)
                                                             return false;
                                                         *flags = mountFlagsForFileSystem(fileSystem);
                                                         return true;
                                                     });
}

void QRVApplicationDelegate::runApplicationLocationAlert()
{
    QRVAlert alert;
    alert.messageText = supportText("The application has been launched from its distribution disk.");
    alert.informativeText =
        supportText("%1 can be used this way, but %2 may keep it quarantined and may show the License Agreement "
                    "again. It is recommended to copy the application to the Mac first, e.g. into the Applications "
                    "folder.")
            .arg(m_applicationName, NSProcessInfoQRVAdditions::operatingSystemMarketingName());
    alert.buttons = {supportText("Continue"), supportText("Quit"), supportText("Copy automatically")};
    // The returned numbers follow the order of the buttons: 1000 continues, 1001 quits, 1002
    // copies. No cancel button is named, so closing the box counts as the first button and the
    // startup goes on.
    switch (runAlert(alert)) {
    case QRVAlert::SecondButtonReturn:
        terminate();
        return;
    case QRVAlert::ThirdButtonReturn:
        // After a successful copy the new instance is already running, so this one ends. After a
        // failure the user has seen the error and the application continues from the image.
        if (copyApplicationToApplicationsFolder())
            terminate();
        return;
    default:
        return;
    }
}

bool QRVApplicationDelegate::copyApplicationToApplicationsFolder()
{
    const QString source = ApplicationBundle::mainBundle().bundlePath();
    const QString target = SystemLayout::path(QStringLiteral("/Applications")) + '/' + QFileInfo(source).fileName();
    // Shows the error and returns false, so each failing step can report and leave in one
    // statement.
    auto fail = [](const Error &error) {
        runAlert(QRVAlert::alertWithError(error));
        return false;
    };
    // An application already at the target is left untouched; without this check the copy would be
    // mixed into it.
    if (QFileInfo::exists(target))
        return fail(Error::posix(EEXIST, {{Error::FilePathKey, target}}));
    // The copy keeps the bundle's modes, so that the copied executable can still be started.
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    if (!QDir().mkpath(target))
        return fail(Error::posix(EACCES, {{Error::FilePathKey, target}}));
    while (it.hasNext()) {
        const QString from = it.next();
        // Cutting off the source path leaves the part inside the bundle:
        // "/media/disk/X.app/Contents/Info.plist" becomes "/Contents/Info.plist" below the target.
        const QString to = target + from.mid(source.size());
        const QFileInfo info = it.fileInfo();
        // Folders are handled as entries of their own, so empty ones are copied as well and each
        // gets its own modes.
        const bool copied = info.isDir() ? QDir().mkpath(to) : QFile::copy(from, to);
        if (!copied || !QFile::setPermissions(to, info.permissions()))
            return fail(Error(Error::CocoaDomain, Error::FileWriteUnknownError, {{Error::FilePathKey, to}}));
    }
    // The executable is expected to have the bundle's name without its last suffix, "X" for
    // "X.app". It is started detached so that it outlives this process.
    if (!QProcess::startDetached(target + QStringLiteral("/Contents/MacOS/") + QFileInfo(source).completeBaseName(), {}))
        return fail(Error::posix(ENOEXEC, {{Error::FilePathKey, target}}));
    return true;
}

void QRVApplicationDelegate::setupUpdateManager()
{
    m_updateManager = QRVSoftwareUpdateManager::initWithProductIdentifier(m_updateRepositoryName);
}

void QRVApplicationDelegate::checkForSoftwareUpdate()
{
    // Without an update manager the update check is simply not offered.
    if (!m_updateManager)
        return;
    // The check has to run before the alert, which presents its results.
    m_updateManager->runCheck();
    m_updateManager->runAlertWithResults();
}

void QRVApplicationDelegate::contactAuthor()
{
    // One arg() call fills in both values. With chained calls, an escape such as "%20" in the
    // first value could be mistaken for a placeholder.
    urlOpener()(QUrl(QStringLiteral("mailto:%1?subject=%2").arg(SupportMailAddress, m_feedbackSubject),
                     QUrl::TolerantMode));
}

void QRVApplicationDelegate::contactWebSite()
{
    urlOpener()(QUrl(StringTable::localizedString("URL_WEBSITE")));
}

void QRVApplicationDelegate::orderFrontStandardQRVAboutPanel()
{
    QRVAboutPanel::standardAboutPanel()->openAboutPanel();
}

void QRVApplicationDelegate::terminate()
{
    // The will-terminate work runs once, whichever way the process ends, and before it ends.
    if (!m_hasPostedWillTerminate) {
        // Set before posting, so an observer that calls terminate() itself does not cause a second
        // notification.
        m_hasPostedWillTerminate = true;
        NotificationCenter::defaultCenter().post(WillTerminateNotification, this);
    }
    // Set before the exit function, because the default one never returns, and a replaced one may
    // return to a startup that checks this flag.
    m_hasTerminated = true;
    processExit()(0);
}

bool QRVApplicationDelegate::openURL(const QUrl &url)
{
    return urlOpener()(url);
}

// The opener must be callable: unlike setClock(), an empty one does not bring the default back.
void QRVApplicationDelegate::setURLOpener(URLOpener opener)
{
    urlOpener() = std::move(opener);
}

void QRVApplicationDelegate::setProcessExit(ProcessExit exit)
{
    processExit() = std::move(exit);
}

void QRVApplicationDelegate::setClock(Clock clock)
{
    // An empty clock restores the system's UTC time, so a replaced clock can be undone without
    // knowing the default.
    delegateClock() = clock ? std::move(clock) : [] { return QDateTime::currentDateTimeUtc(); };
}

QDateTime QRVApplicationDelegate::now()
{
    return delegateClock()();
}
