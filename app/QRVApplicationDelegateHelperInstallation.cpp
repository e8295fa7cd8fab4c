// The helper's life cycle as the start-up runs it: the environment checks, the installation as
// the system's launchd daemon, the version check, readiness, the blackout alert, the root Full
// Disk Access query, and the upgrade and uninstall of the helper.
#include "app/QRVApplicationDelegate.h"

#include "app/ApplicationBundle.h"
#include "app/QRVAlert.h"
#include "app/QRVReplyHandOver.h"
#include "foundation/NSProcessInfoQRVAdditions.h"
#include "foundation/QRVTimeGuardedTaskExecutor.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const ToolTable = "QRVPrivilegedTool";

// The English text itself is the key into the table, with its placeholders still in it. Values for
// %1 and the following ones therefore go in after the lookup; a text already filled in would be a
// different key.
QString toolText(const char *english)
{
    return StringTable::localizedString(english, ToolTable);
}

// The message is looked up here, while the informative text must arrive localized and with its
// values filled in. OK is the sole button, so the callers have no answer to evaluate.
QRVAlert toolAlert(const char *message, const QString &informative, QRVAlert::Style style = QRVAlert::Style::Warning)
{
    QRVAlert alert;
    alert.messageText = toolText(message);
    alert.informativeText = informative;
    alert.buttons = {toolText("OK")};
    alert.style = style;
    return alert;
}

QString marketingName()
{
    return NSProcessInfoQRVAdditions::operatingSystemMarketingName();
}

// The boot parameters by which Linux starts in single-user, rescue or emergency mode: the
// platform's safe mode, in which no privileged component may be set up.
bool isSafeBootParameter(const QString &parameter)
{
    static const QStringList parameters{
        QStringLiteral("single"), QStringLiteral("s"), QStringLiteral("S"), QStringLiteral("1"),
        QStringLiteral("-s"), QStringLiteral("-b"), QStringLiteral("rescue"), QStringLiteral("emergency"),
        QStringLiteral("systemd.unit=rescue.target"), QStringLiteral("systemd.unit=emergency.target"),
        QStringLiteral("rd.systemd.unit=rescue.target"), QStringLiteral("rd.systemd.unit=emergency.target"),
    };
    // Whole parameters are compared, with case. In "ro quiet single" the last one matches, while
    // "console=single" does not, although it contains the word.
    return parameters.contains(parameter);
}

// Owner, group and exact mode of a file, and a parent folder that only root can change: what a
// file must have before root may run or load it.
bool isRootsFileWithMode(const QString &systemPath, mode_t mode)
{
    // The path is given as the system knows it and is mapped onto the system root in use just
    // before the file is touched. Callers pass the unmapped form, which is also the form that goes
    // into messages and into the launch description.
    const QString location = SystemLayout::path(systemPath);
    struct stat status;
    // lstat looks at the entry itself, so a symbolic link is refused even if its target would
    // pass. The mask 07777 keeps the setuid, setgid and sticky bits in the comparison: a file with
    // mode 04544 is not accepted as 0544. A missing file fails here too.
    if (::lstat(QFile::encodeName(location).constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_uid != 0 || status.st_gid != 0 || (status.st_mode & 07777) != mode)
        return false;
    // Whoever can write to the folder can swap the file for another, whatever the file's own mode
    // is. That is why the folder must belong to root and be closed to writing by group and others.
    // Here stat follows a link, so the folder that really holds the file is judged.
    struct stat folder;
    return ::stat(QFile::encodeName(QFileInfo(location).path()).constData(), &folder) == 0 && folder.st_uid == 0
           && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Follows links: a link whose target is gone counts as no file, which leads the launch check to an
// installation.
bool isExistingFile(const QString &systemPath)
{
    return QFileInfo(SystemLayout::path(systemPath)).isFile();
}

// Looks at the directory entry itself and not at a link's target. A dangling link or a folder with
// that name counts as present, which is the stricter reading that the check after an uninstall
// needs.
bool isPresent(const QString &systemPath)
{
    struct stat status;
    return ::lstat(QFile::encodeName(SystemLayout::path(systemPath)).constData(), &status) == 0;
}

} // namespace

// Gives the unmapped path, or an empty text without an operation set. If the set has an empty file
// name, the result is the folder with a slash at its end, so a caller that needs a real name has
// to test the file name as well as the path.
QString QRVApplicationDelegate::installedHelperPath() const
{
    const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
    return set ? InstalledHelperFolder + QLatin1Char('/') + set->fileNameForHelper() : QString();
}

// Built from the same file name as the helper, with ".plist" added, so the two files of one
// installation belong together by name. Empty without an operation set.
QString QRVApplicationDelegate::launchDescriptionPath() const
{
    const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
    return set ? LaunchDaemonsFolder + QLatin1Char('/') + set->fileNameForHelper() + QStringLiteral(".plist") : QString();
}

// The result false has two meanings, which ok tells apart: the boot parameters were read and name
// no such mode, or they could not be read. The pointer is written without a test, so it must not
// be null.
bool QRVApplicationDelegate::isSafeBoot(bool *ok)
{
    QFile commandLine(SystemLayout::path(QStringLiteral("/proc/cmdline")));
    *ok = commandLine.open(QIODevice::ReadOnly);
    if (!*ok)
        return false;
    // Splitting at white space also takes off the line feed at the end of the file. Otherwise
    // "single" as the last parameter would keep it and match nothing.
    const QStringList parameters =
        QString::fromUtf8(commandLine.readAll()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &parameter : parameters) {
        if (isSafeBootParameter(parameter))
            return true;
    }
    return false;
}

// Runs the launch checks from the most general to the most particular: boot mode, daemons folder,
// helper name, then the two installed files. Usable files lead straight to the version check,
// others to an installation whose completion starts that check. Neither way makes the helper ready
// before this method returns, since the version answer is handled later through the event queue.
// After a fatal alert the method must return, or it would go on setting up a helper for an
// application that is quitting.
void QRVApplicationDelegate::checkApplicationEnvironment()
{
    // A key without an entry comes back from the table as itself, so getting the key's own name
    // means that the address is not defined. This is logged and does not stop the launch.
    if (StringTable::localizedString("URL_WEBSITE") == QLatin1String("URL_WEBSITE"))
        Log::defaultLog().error(
            QStringLiteral("Internal error detected: localized URL for application web site is not defined in string table."));

    bool known = false;
    const bool safeBoot = isSafeBoot(&known);
    if (!known) {
        // An unknown boot mode is no reason to stop: it is logged and the remaining checks go on.
        // Safe mode ends the launch only when it was positively found.
        Log::defaultLog().notice(QStringLiteral("Could not determine startup mode of the operating system kernel."));
    } else if (safeBoot) {
        logStartup(QStringLiteral("Safe Mode alert."));
        runFatalAlertAndTerminate(toolAlert("The operating system is running in Safe Mode.",
                                            toolText("%1 cannot get permission to perform privileged operations while %2 "
                                                     "is running in Safe Mode. Please restart the system in standard "
                                                     "operation mode.")
                                                .arg(m_applicationName, marketingName()),
                                            QRVAlert::Style::Critical));
        return;
    }

    // Tested ahead of the helper's files, because without this folder the launch description has
    // no place and an installation could not succeed.
    if (!QFileInfo(SystemLayout::path(LaunchDaemonsFolder)).isDir()) {
        logStartup(QStringLiteral("Privileged daemons folder missing."));
        runFatalAlertAndTerminate(toolAlert(
            "The system folder to define background services that should run for all users is missing.",
            toolText("The folder %1 has been removed from the top level of the operating system disk. Without this "
                     "folder, %2 won't be capable to use any features which require system privileges. This includes "
                     "the right to recreate or repair this folder. Please restore the folder from a system backup, then "
                     "launch the application again.")
                .arg(LaunchDaemonsFolder, m_applicationName),
            QRVAlert::Style::Critical));
        return;
    }

    // The test below covers both forms of a missing name: an empty path when there is no operation
    // set, and a path ending in a slash when the set names no file.
    const QString helper = installedHelperPath();
    if (helper.isEmpty() || QFileInfo(helper).fileName().isEmpty()) {
        // Without a name there is nothing to install or check: the product is built wrongly.
        Log::defaultLog().fault(QStringLiteral("Implementation error - no name for privileged helper known."));
        terminate();
        return;
    }
    const QString description = launchDescriptionPath();

    // A path left from an earlier pass would otherwise be reported as the cause of a failure in
    // this one.
    m_offendingHelperFailurePath.clear();
    const bool descriptionExists = isExistingFile(description);
    const bool helperExists = isExistingFile(helper);
    // One missing file is enough to install both again. If the helper is there without its
    // description, the helper is noted as the leftover of an incomplete installation. If the
    // helper is missing, there is no such file to name and the path stays empty.
    bool needsInstallation = !descriptionExists || !helperExists;
    if (!descriptionExists && helperExists)
        m_offendingHelperFailurePath = helper;
    if (!needsInstallation) {
        // Reached only when both files exist, so a result here means wrong owner, mode, type or
        // folder. Such files are installed anew, whereas a description that names another program,
        // tested next, ends the launch.
        m_offendingHelperFailurePath = _offendingFileOfInstalledHelper();
        if (m_offendingHelperFailurePath.isEmpty()) {
            Error inconsistency;
            // The description has to be read before the version check, because contacting the
            // helper can make the supervisor start whatever program the description names.
            if (!_checkConsistencyOfHelperAtPath(helper, description, &inconsistency)) {
                runFatalAlertAndTerminate(QRVAlert::alertWithError(inconsistency));
                return;
            }
            logStartup(QStringLiteral("About to initiate privileged helper version check."));
            _initiateVersionCheckOfPrivilegedHelper();
            // If the application has begun to terminate by the time the check returns, nothing
            // more is logged or started.
            if (m_hasTerminated)
                return;
        } else {
            // A file that others could have changed is never started as root: it is replaced.
            needsInstallation = true;
        }
    }
    if (!m_offendingHelperFailurePath.isEmpty())
        logStartup(QStringLiteral("A privileged helper failure is possible due to inconsistences at '%1'.")
                       .arg(m_offendingHelperFailurePath));
    if (needsInstallation) {
        logStartup(QStringLiteral("(Re-)Installation of the privileged helper is necessary."));
        // Blocks until the installer has ended. The completion is called for success and failure
        // alike: it shows the error or goes on to look at the new files and ask for the version.
        const Error error = _installPrivilegedHelperSilently(false);
        _handleCompletionOfPrivilegedHelperInstallationWithError(error);
    } else {
        logStartup(QStringLiteral("Privileged helper was confirmed to be usable."));
    }
}

// Gives the first file that fails, the description before the helper, or an empty text when both
// pass. The description must have mode 0644, the helper 0544, so that it can be run but has no
// write bit even for its owner. These modes must agree with what the installer sets: a difference
// would make each launch install again and then fail in the check that follows the installation.
QString QRVApplicationDelegate::_offendingFileOfInstalledHelper() const
{
    if (!isRootsFileWithMode(launchDescriptionPath(), 0644))
        return launchDescriptionPath();
    if (!isRootsFileWithMode(installedHelperPath(), 0544))
        return installedHelperPath();
    return QString();
}

// Compares with the unmapped helper path, because that is how the description names the program.
bool QRVApplicationDelegate::_checkConsistencyOfHelperAtPath(const QString &helperPath,
                                                             const QString &launchDefinitionPath, Error *error) const
{
    const QVariantMap description = PropertyList::readFile(SystemLayout::path(launchDefinitionPath)).toMap();
    // Every key the supervisor may take the program from must name the installed helper; a
    // description that names another program in any of them starts that program as root.
    const QVariant program = description.value(QStringLiteral("Program"));
    // A description may name its program in just one of the two keys, so a key that is absent does
    // not count as a contradiction. One wrong key is enough: with the right path in Program but
    // "/bin/sh" as first argument, the result is false.
    bool consistent = program.typeId() != QMetaType::QString || program.toString() == helperPath;
    const QVariant arguments = description.value(QStringLiteral("ProgramArguments"));
    if (arguments.typeId() == QMetaType::QVariantList) {
        // For an empty list value(0) gives an invalid variant instead of reading past the end, and
        // the type test then skips it.
        const QVariant first = arguments.toList().value(0);
        if (first.typeId() == QMetaType::QString && first.toString() != helperPath)
            consistent = false;
    }
    if (consistent)
        return true;
    setError(error, Error(LibraryErrorDomain, HelperDescriptionManipulated,
                          {{Error::LocalizedDescriptionKey,
                            toolText("A third-party application appears to have manipulated the startup definition of "
                                     "the privileged component.")},
                           {Error::LocalizedRecoverySuggestionKey,
                            toolText("This could be a security attack against your Mac, or a dubious 'cleaner' has "
                                     "changed the autostart entries of the operating system in an inappropriate way. "
                                     "To prevent further security issues, the launch won't be continued.\n\nThe "
                                     "modified file was found at: %1")
                                .arg(launchDefinitionPath)}}));
    return false;
}

// Raises the installation flag and runs the installer, with an explanation first unless silent.
// The upgrade passes true because it has already shown its own dialog. A null error means that the
// installer reported success; the caller still has to look at the files.
Error QRVApplicationDelegate::_installPrivilegedHelperSilently(bool silently)
{
    const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
    if (!set || set->serviceIdentifierForHelper().isEmpty()) {
        Log::defaultLog().fault(QStringLiteral("no service identifier specified for operation set"));
        return Error(LaunchdErrorDomain, InstallationFailed);
    }
    // While this is set, failed polls do not count towards the blackout alert, so the time spent
    // on the dialog and the password is not held against the helper. The flag stays up after this
    // method and is lowered once the helper has passed the version check.
    m_isHelperInstallationRunning = true;
    if (!silently) {
        logStartup(QStringLiteral("Showing dialog for privileged helper installation (authentication-based)."));
        runAlert(toolAlert("Security features need to be enabled.",
                           toolText("You can use %1 to perform critical operations in %2. To avoid misuse, the "
                                    "application contains an auxiliary program which ensures only local administrators "
                                    "can perform privileged operations after entering their passwords.\n\nTo install or "
                                    "upgrade the additional component, hereby integrating %3 into the security "
                                    "environment of %4, the operating system will ask for an administrator password now.")
                               .arg(m_applicationName, marketingName(), m_applicationName, marketingName())));
    }
    return runHelperInstaller();
}

// Runs the installer from the application bundle as root and turns its exit into an error, null
// for success. A process that already has root's effective user ID starts it directly; otherwise
// pkexec asks for the password.
Error QRVApplicationDelegate::runHelperInstaller()
{
    const QString bundle = ApplicationBundle::mainBundle().bundlePath();
    const QString installer = bundle + QStringLiteral("/Contents/MacOS/") + HelperInstallerName;
    if (bundle.isEmpty() || !QFileInfo(installer).isExecutable())
        return Error(LaunchdErrorDomain, InstallationFailed,
                     {{Error::LocalizedDescriptionKey, toolText("The application contains no installer for its auxiliary program.")}});
    // The installer takes nothing from this process: it installs what lies in its own bundle.
    const bool throughPolicyKit = ::geteuid() != 0;
    QProcess process;
    // Standard error is kept apart from standard output because its text becomes the reason shown
    // to the user.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The installer works on the system root this process works on. pkexec hands it a clean
    // environment, so the root travels as its argument; the installer takes it only when the
    // root's folders are root's alone.
    const QStringList arguments{SystemLayout::root()};
    if (throughPolicyKit) {
        process.start(QStringLiteral("/usr/bin/pkexec"), QStringList{installer} + arguments);
    } else {
        // Started directly, the installer inherits this environment, so the root is set there too
        // and agrees with the argument.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(SystemLayout::RootVariable), SystemLayout::root());
        process.setProcessEnvironment(environment);
        process.start(installer, arguments);
    }
    // As the platform's own installation, this blocks the main thread while the password is asked.
    if (!process.waitForStarted(-1))
        return Error(LaunchdErrorDomain, InstallationFailed, {{Error::LocalizedDescriptionKey, process.errorString()}});
    // No time limit, since the user may take as long as needed over the password dialog. QProcess
    // collects the output during the wait, so it can be read afterwards.
    process.waitForFinished(-1);
    const QString reason = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // Has to come before the exit code is read: after a crash QProcess gives no meaningful code.
    if (process.exitStatus() != QProcess::NormalExit)
        return Error(LaunchdErrorDomain, InstallationFailed,
                     {{Error::LocalizedDescriptionKey, toolText("The installer of the auxiliary program crashed.")}});
    // pkexec: 126 the dialog was dismissed, 127 the user is not authorized.
    const int status = process.exitCode();
    if (status == 0)
        return Error();
    // These two numbers have this meaning only when they come from pkexec. The same status from a
    // directly started installer is treated as a general failure, with its standard error as the
    // reason.
    if (throughPolicyKit && (status == 126 || status == 127))
        return Error(LaunchdErrorDomain, InstallationNotAuthorized);
    // The installer reports a disabled job by this exit status, so the constant is part of the
    // agreement between the two programs. It is kept apart from other failures because the user
    // gets instructions for enabling the job again.
    if (status == JobDisabled)
        return Error(LaunchdErrorDomain, JobDisabled, {{Error::LocalizedDescriptionKey, reason}});
    return Error(LaunchdErrorDomain, InstallationFailed,
                 {{Error::LocalizedDescriptionKey,
                   reason.isEmpty() ? toolText("The installation of the auxiliary program failed.") : reason}});
}

// Two codes get a text of their own, both only in the launchd domain, as the same number in
// another domain means something else. Other errors keep the description they came with, such as
// the installer's standard error.
QString QRVApplicationDelegate::_localizedMessageForJobInstallationError(const Error &error) const
{
    if (error.domain() == LaunchdErrorDomain && error.code() == JobDisabled) {
        const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
        return toolText("An administrator has explicitly disabled the auxiliary program, so it is currently blocked by "
                        "%1. The administrator must re-enable the job with 'sudo launchctl load -w "
                        "/Library/LaunchDaemons/%2.plist'.")
            .arg(marketingName(), set ? set->fileNameForHelper() : QString());
    }
    if (error.domain() == LaunchdErrorDomain && error.code() == InstallationNotAuthorized)
        return toolText("You did not authorize successfully or you canceled the operation.");
    return error.localizedDescription();
}

// Common end of the first installation and the upgrade, also called with a ready-made error when
// an upgrade did not bring a newer version. An error with code 0 counts as success. Success leads
// to another version check, and its result alone decides whether the helper becomes ready.
void QRVApplicationDelegate::_handleCompletionOfPrivilegedHelperInstallationWithError(const Error &error)
{
    if (!error.isNull() && error.code() != 0) {
        logStartup(QStringLiteral("Privileged helper installation failed with error %1.").arg(error.description()));
        // The three values are inserted by a single arg call, so a "%1" inside the error's text is
        // left as it is and not taken for a placeholder.
        runFatalAlertAndTerminate(
            toolAlert("The auxiliary program to perform privileged operations could not be installed.",
                      toolText("It was not possible to integrate %1 into the security architecture of %2. Installing "
                               "or updating the necessary program failed because the following error "
                               "occurred:\n\n%3\n\nPlease correct this problem and try again.")
                          .arg(m_applicationName, marketingName(), _localizedMessageForJobInstallationError(error))));
        return;
    }
    // What was installed is looked at again: files that are still not root's alone are not used.
    m_offendingHelperFailurePath = _offendingFileOfInstalledHelper();
    if (!m_offendingHelperFailurePath.isEmpty()) {
        _handleFailureOfPrivilegedHelperCheckWithError(_helperDamagedErrorForPath(m_offendingHelperFailurePath));
        return;
    }
    _initiateVersionCheckOfPrivilegedHelper();
}

// Asks the copy inside the bundle for its version by running it with the argument "v". Each
// failure gives an empty text, which later reads as version 0: an installed 2.2 is then not older,
// and no upgrade starts on the strength of a failed check.
QString QRVApplicationDelegate::versionStringOfProvidedPrivilegedHelper() const
{
    const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
    const QString bundle = ApplicationBundle::mainBundle().bundlePath();
    if (!set || bundle.isEmpty())
        return QString();
    const QString copy = bundle + QStringLiteral("/Contents/Library/LaunchServices/") + set->fileNameForHelper();
    if (!QFileInfo(copy).isFile())
        return QString();
    // A copy that never answers must not hold up the launch: it counts as a failed check.
    QRVTimeGuardedTaskExecutor task;
    task.setProgramPath(copy);
    task.setArguments({QStringLiteral("v")});
    task.setTimeout(m_providedHelperVersionTimeout);
    task.start();
    task.runEventLoopUntilFinished();
    const QByteArray output = task.stdoutData();
    // The output counts only if the run ended in time, with result 0 and with some text. A copy
    // stopped by the time limit may have written part of its answer.
    if (!task.hadTimeout() && task.resultCode() == 0 && !output.isEmpty()) {
        const QString version = QString::fromUtf8(output);
        logStartup(QStringLiteral("Privileged helper version %1 detected.").arg(version));
        return version;
    }
    logStartup(QStringLiteral("Privileged helper version checked failed due to reason (%1-%2).")
                   .arg(task.resultCode())
                   .arg(quint64(output.size())));
    return QString();
}

// Gets the provided version first, then asks the installed helper, and passes both to the
// completion. A failed dispatch, an error from the connection and a good answer all go through the
// same closure, so the completion has one entry.
void QRVApplicationDelegate::_initiateVersionCheckOfPrivilegedHelper()
{
    const QString provided = versionStringOfProvidedPrivilegedHelper();
    // The answer arrives on the connection's thread; the check goes on on the main thread.
    auto complete = [this, provided](const QString &installed, const Error &error) {
        QMetaObject::invokeMethod(
            this, [this, installed, provided, error] { _handleCompletionOfPrivilegedHelperCheckWithVersion(installed, provided, error); },
            Qt::QueuedConnection);
    };
    _executePrivilegedCommandViaBlock([&](const Error &dispatchError) {
        if (!dispatchError.isNull()) {
            complete(QString(), dispatchError);
            return;
        }
        // The reply handlers hold copies of the closure because they run after this method has
        // returned. The surrounding block uses it by reference and so has to run during the call.
        m_privilegedHelperConnection->getVersionStringUsingReply(
            [complete](const QString &installed) { complete(installed, Error()); },
            [complete](const Error &error) { complete(QString(), error); });
    });
}

// Only the number at the start counts: "2.2 (Build 200821)" gives 2.2, "2.2.5" gives 2.2 as well,
// and a text without a number gives 0. A new helper must therefore have a version that is greater
// as a decimal number, or no upgrade takes place.
float QRVApplicationDelegate::floatValueOfVersion(const QString &version)
{
    // Like the platform's number reading of a text: leading white space, then the longest number.
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = number.match(version);
    // The C locale keeps the point as decimal separator, whatever language the user has set.
    return match.hasMatch() ? QLocale::c().toFloat(match.captured(1)) : 0.0f;
}

// The path goes in twice: split into file and folder for the text, and whole under the path key,
// from which the failure handler finds the folder to open.
Error QRVApplicationDelegate::_helperDamagedErrorForPath(const QString &path) const
{
    const QFileInfo file(path);
    return Error(LibraryErrorDomain, HelperDamaged,
                 {{Error::LocalizedDescriptionKey,
                   toolText("Parts of the privileged component are damaged which cannot be repaired automatically.")},
                  {Error::LocalizedRecoverySuggestionKey,
                   toolText("%1 detected a problem with a file of the privileged component. This operating system "
                            "version has a design flaw which does not allow automatic repair. Please delete the file "
                            "'%2' from the folder '%3' at the top level of the system volume manually.")
                       .arg(m_applicationName, file.fileName(), file.path())},
                  {Error::FilePathKey, path}});
}

// Chooses the next step from the two versions. With 2.2 provided, an installed 2.1 is upgraded
// once; an installed 2.2 or 2.3 is accepted, so a newer helper is not replaced by an older one.
// Errors come first, because the installed version is then empty and would read as 0, which looks
// like an outdated helper.
void QRVApplicationDelegate::_handleCompletionOfPrivilegedHelperCheckWithVersion(const QString &installedVersion,
                                                                                 const QString &availableVersion,
                                                                                 const Error &error)
{
    if (!error.isNull() && error.code() != 0) {
        Error failure = error;
        if (!m_offendingHelperFailurePath.isEmpty()) {
            failure = _helperDamagedErrorForPath(m_offendingHelperFailurePath);
        } else if (error.domain() == Error::POSIXDomain && error.code() == ENOTTY && isSystemLikelyAffectedByXPCFailures()) {
            failure = Error(LibraryErrorDomain, HelperCachesDamaged,
                            {{Error::LocalizedDescriptionKey,
                              toolText("The privileged component did not respond. The caches of this OS may be too damaged.")}});
        }
        _handleFailureOfPrivilegedHelperCheckWithError(failure);
        return;
    }
    // Single precision on both sides, so that "2.2" and "2.2 (Build 200821)" are the same version.
    const float installed = floatValueOfVersion(installedVersion);
    const float provided = floatValueOfVersion(availableVersion);
    // Must stand before the plain comparison below, which is true in this case too and would start
    // the next upgrade.
    if (installed < provided && m_hasUpgradedPrivilegedHelper) {
        // The upgrade put the copy in place, yet the helper still tells an older version: asking
        // for the password again would only go round in circles.
        _handleCompletionOfPrivilegedHelperInstallationWithError(Error(
            LaunchdErrorDomain, InstallationFailed,
            {{Error::LocalizedDescriptionKey,
              toolText("After its update the auxiliary program still reports version %1, older than the version %2 "
                       "inside the application.")
                  .arg(installedVersion.trimmed(), availableVersion.trimmed())}}));
        return;
    }
    if (installed < provided) {
        m_offendingHelperFailurePath.clear();
        _initiateUpgradeOfPrivilegedHelper();
        return;
    }
    _declarePrivilegedHelperToBeReady();
}

// Errors of the library domain bring their own title and advice and are shown as they are. Others
// are wrapped in a general text about a helper that does not respond. Both ways end the
// application.
void QRVApplicationDelegate::_handleFailureOfPrivilegedHelperCheckWithError(const Error &error)
{
    if (error.isNull())
        return;
    logStartup(QStringLiteral("Privileged helper check failed with error %1.").arg(error.description()));
    if (error.domain() == LibraryErrorDomain) {
        if (error.code() == HelperDamaged) {
            // The user is to delete the file by hand: show where it lies.
            openURL(QUrl::fromLocalFile(SystemLayout::path(QFileInfo(error.filePath()).path())));
        }
        runFatalAlertAndTerminate(QRVAlert::alertWithError(error));
        return;
    }
    runFatalAlertAndTerminate(
        toolAlert("The auxiliary program to perform privileged operations is not responding.",
                  toolText("An error was detected while trying to integrate %1 into the security architecture of %2. "
                           "Communication with the installed auxiliary program failed because the following error "
                           "occurred:\n\n%3")
                      .arg(m_applicationName, marketingName(), error.localizedDescription())));
}

void QRVApplicationDelegate::registerUnsuccessfulPrivilegedHelperCheck()
{
    if (m_isHelperInstallationRunning)
        return;
    // The comparison is with exactly one value, so the alert comes once, on the poll that reaches
    // the limit; further polls count on and return here. The limit is a number of polls while the
    // text below names seconds, so the two constants must stay in step.
    if (++m_unsuccessfulPrivilegedHelperChecks != BlackoutPollCount)
        return;
    logStartup(QStringLiteral("Privileged helper blackout alert."));
    logStartup(QStringLiteral("Helper is alive: %1, ready: %2.")
                   .arg(int(isPrivilegedHelperAlive()))
                   .arg(int(isPrivilegedHelperReady())));
    runFatalAlertAndTerminate(toolAlert(
        "This operating system installation does not behave as expected.",
        toolText("When trying to contact the privileged component, the operating system did neither send a valid "
                 "response, nor was it possible to identify any possible technical issues within %1 seconds. This "
                 "usually indicates a critical failure. For example, system components may have been removed, or "
                 "services may have been stopped manually. You cannot use this application unless this problem has "
                 "been resolved.")
            .arg(BlackoutSeconds),
        QRVAlert::Style::Critical));
}

// Asks the helper once and remembers the answer. A failed request returns 0 without being
// remembered, so the next call asks again; a caller cannot tell this 0 from an answer of 0.
int QRVApplicationDelegate::privacyPolicyOfRootForFullDiskAccess()
{
    if (m_isRootFullDiskAccessKnown)
        return m_rootFullDiskAccess;
    const Error result = performPrivilegedOperation(9994, QVariantList());
    if (result.code() != 0)
        return 0;
    m_rootFullDiskAccess = int(result.userInfoValue(QStringLiteral("QRVSecurityPolicyCheckResult")).toLongLong());
    m_isRootFullDiskAccessKnown = true;
    return m_rootFullDiskAccess;
}

void QRVApplicationDelegate::runUninstallOfPrivilegedHelperAndTerminate()
{
    QRVAlert alert;
    alert.messageText = toolText("You are about to remove the auxiliary program which performs privileged operations.");
    alert.informativeText = toolText("%1 will lose its permission to perform system-related tasks. For this reason, the "
                                     "application must quit after this operation has been completed, no matter if the "
                                     "removal operation was successful or not.")
                                .arg(m_applicationName);
    // The order matters: the test below takes the first button as consent, so OK has to stay in
    // front of Cancel.
    alert.buttons = {toolText("OK"), toolText("Cancel")};
    if (runAlert(alert) == QRVAlert::FirstButtonReturn)
        _initiateUninstallOfPrivilegedHelper();
}

// Has the helper remove itself, waits for its end and then checks the files. Every outcome is
// reported through the closure below, which queues the completion, so that it runs after this
// method has returned even when it fails at once.
void QRVApplicationDelegate::_initiateUninstallOfPrivilegedHelper()
{
    const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
    auto complete = [this](const Error &error) {
        QMetaObject::invokeMethod(this, [this, error] { _handleCompletionOfPrivilegedHelperUninstallWithError(error); },
                                  Qt::QueuedConnection);
    };
    if (!set || set->fileNameForHelper().isEmpty()) {
        Log::defaultLog().fault(QStringLiteral("could not determine file name of privileged helper"));
        complete(Error::posix(EINVAL));
        return;
    }
    constexpr quint64 PerformUninstall = 9995;
    // The same list is used for the authorization and for sending. The token is sealed over the
    // code and these arguments, so a change between the two calls would leave it belonging to a
    // different request.
    const QVariantList arguments{int(::getpid()), launchDescriptionPath(), installedHelperPath()};
    Error authorizationError;
    QByteArray token;
    if (!_authorizePrivilegedOperation(PerformUninstall, arguments, &authorizationError, &token)) {
        complete(authorizationError);
        return;
    }
    const std::shared_ptr<QRVReplyHandOver> reply = sendAuthorizedPrivilegedOperation(PerformUninstall, token, arguments);
    // The helper normally goes away without replying: its end is the success.
    std::optional<Error> result;
    // Waits in short slices so that the end of the helper is noticed soon after it happens. A
    // reply takes precedence: the helper is looked at only if the slice brought none. Number and
    // length of the slices together make up the limit, which the log text below gives as 30
    // seconds.
    for (int wait = 0; wait < UninstallWaitCount && !result; ++wait) {
        result = reply->waitFor(std::chrono::milliseconds(m_uninstallWaitSliceMs));
        if (!result && !isPrivilegedHelperAlive())
            result = Error();
    }
    if (!result) {
        Log::defaultLog().fault(QStringLiteral("Privileged helper '%1' did not shut down within 30 seconds although an "
                                               "uninstall request was initiated.")
                                    .arg(set->serviceIdentifierForHelper()));
        result = Error::posix(ETIMEDOUT);
    }
    // The outcome is already held in result, so finishing the hand-over here does not alter it.
    reply->finish(Error());
    // A helper that stopped answering has not necessarily removed itself: only files that are
    // gone count as removed.
    if (result->isNull() || result->code() == 0) {
        // Done only after an apparent success; a timeout or an error from the helper is passed on
        // unchanged. The first file still present, the description before the helper, turns the
        // success into a failure.
        for (const QString &path : {launchDescriptionPath(), installedHelperPath()}) {
            if (isPresent(path)) {
                result = Error::posix(EEXIST, {{Error::FilePathKey, path},
                                               {Error::LocalizedDescriptionKey,
                                                toolText("The file %1 of the privileged component is still there.").arg(path)}});
                break;
            }
        }
    }
    complete(*result);
}

// No uninstall takes place here: the installer replaces the old files. The completion of an
// uninstall is queued with a null error because it does what an upgrade needs next, which is to
// part from the old helper and install.
void QRVApplicationDelegate::_initiateUpgradeOfPrivilegedHelper()
{
    // Raised before the dialog, so that polls arriving while it is open do not count, and read
    // later by the completion to tell an upgrade from an uninstall.
    m_isHelperInstallationRunning = true;
    logStartup(QStringLiteral("Showing dialog for privileged helper upgrade (authentication-based)."));
    runAlert(toolAlert("The security component needs to be updated.",
                       toolText("You are using an updated copy of %1 which also comes with a revised version of the "
                                "security component that controls the execution of privileged operations. %2 will now "
                                "ask for authorization to update the privileged program.")
                           .arg(m_applicationName, marketingName())));
    QMetaObject::invokeMethod(this, [this] { _handleCompletionOfPrivilegedHelperUninstallWithError(Error()); },
                              Qt::QueuedConnection);
}

// Shared by the uninstall and the upgrade. After an error it reports and quits. Otherwise it ends
// the relation with the old helper in a fixed order, then either installs the new one or quits.
void QRVApplicationDelegate::_handleCompletionOfPrivilegedHelperUninstallWithError(const Error &error)
{
    if (!error.isNull() && error.code() != 0) {
        runFatalAlertAndTerminate(toolAlert("The privileged component could not be removed.",
                                            toolText("The following error occurred when trying to deactivate and to "
                                                     "remove the privileged component:\n\n%1\n\nPlease correct this "
                                                     "problem and try again. The application will quit now.")
                                                .arg(error.localizedDescription())));
        return;
    }
    // The unregistration goes to the helper this application talked to, and only to it: a new
    // connection would have the supervisor start a helper just to hear that it is not needed.
    if (m_terminationObservation) {
        // The observer would send the unregistration again at termination. Setting the number back
        // to 0 also lets a new observer be added when the upgraded helper is declared ready.
        NotificationCenter::defaultCenter().removeObserver(m_terminationObservation);
        m_terminationObservation = 0;
    }
    if (isPrivilegedHelperAlive())
        _identifyToPrivilegedHelperAsActiveClient(false);
    // Comes after the unregistration, which travels over this connection, and before the
    // installation, so that the next version check does not ask the old helper.
    dropPrivilegedHelperConnection();
    if (m_isHelperInstallationRunning) {
        // Remembers the attempt for the version check that follows the installation. If the helper
        // still reports an older version then, the launch ends with an error instead of another
        // password dialog.
        m_hasUpgradedPrivilegedHelper = true;
        const Error installation = _installPrivilegedHelperSilently(true);
        _handleCompletionOfPrivilegedHelperInstallationWithError(installation);
        return;
    }
    // The fatal alert serves for success as well, because the application cannot go on without its
    // helper.
    runFatalAlertAndTerminate(toolAlert("The privileged component has been deactivated and removed successfully.",
                                        toolText("You will have to reactivate the component the next time you are "
                                                 "launching %1. The application will quit now.")
                                            .arg(m_applicationName)));
}
