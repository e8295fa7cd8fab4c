// The removal of the privileged components that earlier generations of the product installed as
// launchd daemons: their state, the cleaner window, and the removal through the current helper.
#include "documents/ApplicationDelegate.h"

#include "app/QRVAlert.h"
#include "app/QRVHelperCleanerWindowController.h"
#include "app/QRVLaunchControlManager.h"
#include "app/QRVLaunchDescription.h"
#include "foundation/QRVTaskExecutor.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"

#include <QFileInfo>

#include <cerrno>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

} // namespace

// Each label serves three lookups at once: it is the launchd job name, the base name of the plist
// under /Library/LaunchDaemons, and the string-table key of the name added to the cleaner window.
// The order here is the order in which the components are added to that window.
const QStringList &ApplicationDelegate::legacySecurityComponentLabels()
{
    static const QStringList labels{
        QStringLiteral("com.quorvel.system.securityagent3"),
        QStringLiteral("com.quorvel.system.securityagent3a"),
        QStringLiteral("com.quorvel.system.privilegedhelper-nfs"),
        QStringLiteral("com.quorvel.system.privilegedtool-nfs"),
    };
    return labels;
}

// Created on first use and then kept, so that the rows added by cleanOldSecurityComponents() and
// the selection read in completeCleaningWithResponse() belong to the same controller. The delegate
// stays the owner; callers only borrow the pointer.
QRVHelperCleanerWindowController *ApplicationDelegate::helperCleanerWindowController()
{
    if (!m_helperCleanerWindowController)
        m_helperCleanerWindowController = std::make_unique<QRVHelperCleanerWindowController>();
    return m_helperCleanerWindowController.get();
}

void ApplicationDelegate::cleanOldSecurityComponents()
{
    QRVHelperCleanerWindowController *cleaner = helperCleanerWindowController();
    // The controller outlives a single run, so the rows of an earlier run are dropped before the
    // current state is added.
    cleaner->removeHelperDescriptions();
    for (const QString &label : legacySecurityComponentLabels()) {
        // Declared inside the loop so that each label starts with empty paths: the status query
        // fills them only on its way to StatusInUse or StatusRemovable.
        QString descriptionPath;
        QString componentPath;
        const unsigned status = statusOfSecurityComponentWithIdentifier(label, &descriptionPath, &componentPath);
        cleaner->addHelperForApplication(StringTable::localizedString(label.toUtf8().constData()), status,
                                         descriptionPath, componentPath);
    }
    cleaner->runModalUsingCompletionHandler([this](int response) { completeCleaningWithResponse(response); });
}

// The file checks come first and launchd is asked last, so a label without a plist costs no
// launchctl run. Both output pointers may be null, and they are written only once every check has
// passed.
unsigned ApplicationDelegate::statusOfSecurityComponentWithIdentifier(const QString &label, QString *descriptionPath,
                                                                      QString *componentPath)
{
    if (label.isEmpty())
        return StatusUnknown;
    if (!QFileInfo(SystemLayout::path(QStringLiteral("/Library"))).isDir())
        return StatusNotPresent;
    // Two forms of the same path are kept apart: the plain one is logged and handed on to the
    // removal, while the one SystemLayout::path() makes of it is used for file access here.
    const QString description = QStringLiteral("/Library/LaunchDaemons/%1.plist").arg(label);
    const QString location = SystemLayout::path(description);
    const QFileInfo descriptionFile(location);
    if (!descriptionFile.exists() || descriptionFile.isDir())
        return StatusNotPresent;
    // The description names a program that the removal deletes as root: it is trusted only when
    // root alone could have written it, the file and the folder it lies in.
    if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(location)) {
        Log::defaultLog().error(
            QStringLiteral("The job description at '%1' is not protected against changes by other users and is ignored.")
                .arg(description));
        return StatusUnknown;
    }
    const QVariant read = PropertyList::readFile(location);
    const QVariant arguments = read.toMap().value(QStringLiteral("ProgramArguments"));
    // The lookup above may run on a value that is no dictionary, since toMap() then gives an empty
    // map. This test is what rejects such a file, and it also guarantees that first() below has an
    // element to return.
    if (read.typeId() != QMetaType::QVariantMap || arguments.typeId() != QMetaType::QVariantList
        || arguments.toList().isEmpty())
        return StatusUnknown;
    const QVariant first = arguments.toList().first();
    if (first.typeId() != QMetaType::QString || first.toString().isEmpty())
        return StatusNotPresent;
    const QString program = first.toString();
    const QFileInfo programFile(SystemLayout::path(program));
    if (!programFile.exists() || programFile.isDir())
        return StatusNotPresent;
    // A plist and a program on disk are not enough: if launchctl cannot print the job, the status
    // is unknown and no paths are reported.
    const std::optional<QVariantMap> job = launchControlDescriptionForJobWithLabel(label);
    if (!job)
        return StatusUnknown;
    if (descriptionPath)
        *descriptionPath = description;
    if (componentPath)
        *componentPath = program;
    // launchctl prints a pid only while the job has a running process, which tells a component in
    // use from one that is merely loaded.
    return job->contains(QStringLiteral("pid")) ? StatusInUse : StatusRemovable;
}

// Runs "launchctl print system/<label>" without privileges and picks the job's dictionary out of
// the parsed output. A failed run, output that cannot be parsed and output without that job all
// give nullopt, so callers cannot tell these cases apart.
std::optional<QVariantMap> ApplicationDelegate::launchControlDescriptionForJobWithLabel(const QString &label)
{
    if (label.isEmpty())
        return std::nullopt;
    const std::unique_ptr<QRVLaunchControlManager> manager = QRVLaunchControlManager::initForUseWithApplicationDelegate(this);
    if (!manager || manager->runUnprivilegedLaunchControlWithArguments({QStringLiteral("print"), QStringLiteral("system/") + label}) != 0)
        return std::nullopt;
    const std::optional<QVariantMap> output =
        QRVLaunchDescription::dictionaryFromLaunchControlPrintOutput(manager->lastStdOutString());
    if (!output)
        return std::nullopt;
    const QVariant job = output->value(label);
    if (job.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return job.toMap();
}

// Works in two privileged steps: the job is booted out of launchd first, then its plist and
// program are deleted in one operation. The error of the failing step is returned, with code 0
// meaning success.
Error ApplicationDelegate::uninstallLegacySecurityComponentWithJobDescriptionPath(const QString &descriptionPath,
                                                                                  const QString &executablePath)
{
    if (descriptionPath.isEmpty() || executablePath.isEmpty())
        return Error::posix(EINVAL);
    // completeBaseName() cuts off only the last suffix, which matters because labels contain dots:
    // "com.quorvel.system.securityagent3a.plist" gives "com.quorvel.system.securityagent3a", where
    // baseName() would give just "com".
    const QString label = QFileInfo(descriptionPath).completeBaseName();
    Log::defaultLog().notice(QStringLiteral("Legacy security component with label '%1' is about to be removed using job "
                                            "description at '%2' and privileged helper at '%3'.")
                                 .arg(label, descriptionPath, executablePath));
    const std::unique_ptr<QRVLaunchControlManager> manager = QRVLaunchControlManager::initForUseWithApplicationDelegate(this);
    const Error bootout = manager->runPrivilegedLaunchControlWithArguments(
        {QStringLiteral("bootout"), QStringLiteral("system/") + label, descriptionPath});
    // Nothing is deleted while the job may still be loaded; the plist stays in place, so a later
    // run can find the component again.
    if (bootout.code() != 0)
        return bootout;
    return performPrivilegedOperation(DeleteFilesOperation, {descriptionPath, executablePath});
}

void ApplicationDelegate::completeCleaningWithResponse(int response)
{
    if (response != 1)
        return;
    // In the order the window lists them, so that what is left after a failure is what the
    // user sees below it.
    const auto selected = helperCleanerWindowController()->selectedExecutablePathsByJobDescriptionPaths();
    for (const auto &[description, program] : selected) {
        const Error error = uninstallLegacySecurityComponentWithJobDescriptionPath(description, program);
        if (error.code() != 0) {
            // The first failure ends the run: components before it are already removed, later ones
            // are untouched, and the success message is not shown.
            runAlert(QRVAlert::alertWithError(error));
            return;
        }
    }
    QRVAlert alert;
    alert.messageText = localized("The selected components were removed successfully.");
    alert.informativeText = localized("%1 outdated security components have been shut down and their files have been "
                                      "deleted.")
                                .arg(selected.size());
    alert.buttons = {localized("OK")};
    runAlert(alert);
}
