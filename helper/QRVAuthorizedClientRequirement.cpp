/*
 * Admits a process when its running executable is the same file, by device and inode, as one of
 * the installed paths.
 */
#include "helper/QRVAuthorizedClientRequirement.h"

#include "foundation/QRVTaskExecutor.h"
#include "platform/SystemLayout.h"

#include <QFile>

#include <sys/stat.h>

QRVAuthorizedClientRequirement::QRVAuthorizedClientRequirement(const QStringList &executablePaths)
    : m_executablePaths(executablePaths)
{
}

bool QRVAuthorizedClientRequirement::isSatisfiedByProcess(pid_t pid) const
{
    if (pid <= 0)
        return false;
    struct stat running {};
    const QByteArray exe = QByteArray("/proc/") + QByteArray::number(pid) + "/exe";
    // Follows the link to the file actually running, even if its path was replaced since.
    if (::stat(exe.constData(), &running) != 0)
        return false;
    for (const QString &path : m_executablePaths) {
        const QString location = SystemLayout::path(path);
        struct stat installed {};
        // A path that fails here is skipped, so a later one can still match.
        if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(location)
            || ::stat(QFile::encodeName(location).constData(), &installed) != 0)
            continue;
        // Inode numbers are unique only within one device.
        if (installed.st_dev == running.st_dev && installed.st_ino == running.st_ino)
            return true;
    }
    return false;
}
