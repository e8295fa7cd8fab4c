#include "helper/QRVPrivilegedToolServices.h"

#include "helper/QRVSystemRootPath.h"
#include "platform/Log.h"
#include "platform/SystemLayout.h"
#include "platform/SystemVersionFile.h"
#include "protocol/QRVPrivilegedError.h"

#include <QFile>
#include <QVersionNumber>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Listing { WithEntries, Empty, Refused, Failed };

Listing listFolder(const QString &systemPath)
{
    DIR *folder = ::opendir(QFile::encodeName(SystemLayout::path(systemPath)).constData());
    if (!folder)
        return errno == EACCES || errno == EPERM ? Listing::Refused : Listing::Failed;
    Listing result = Listing::Empty;
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            result = Listing::WithEntries;
            break;
        }
    }
    if (result == Listing::Empty && errno != 0)
        result = errno == EACCES || errno == EPERM ? Listing::Refused : Listing::Failed;
    ::closedir(folder);
    return result;
}

} // namespace

Error QRVPrivilegedToolServices::deleteFileSystemObjectsWithPaths(const QVariantList &paths, const Log &log)
{
    Error lastFailure;
    for (const QVariant &element : paths) {
        if (element.typeId() != QMetaType::QString)
            continue;
        const QString path = element.toString();
        log.info(QStringLiteral("Deleting file system object '%1'.").arg(path));
        Error failure;
        if (!enforceRemovalOfFileSystemObjectAtPath(path, &failure))
            lastFailure = failure;
    }
    return lastFailure;
}

bool QRVPrivilegedToolServices::enforceRemovalOfFileSystemObjectAtPath(const QString &path, Error *error)
{
    const QVariantMap userInfo{{Error::FilePathKey, path}};
    const auto fail = [&](int code) {
        setError(error, Error::posix(code, userInfo));
        return false;
    };
    if (path.isEmpty())
        return fail(EINVAL);
    // Found as the file operations find their paths: relative ones inside the root too, links on
    // the way followed only inside the root, "/proc/self/root" and its kind refused, and the
    // object then removed through its folder's descriptor, so that a folder swapped for a link
    // meanwhile cannot move the removal out of the root.
    QRVSystemRootPath location;
    Error lookup;
    if (!QRVSystemRootPath::locate(path, &location, &lookup))
        return fail(lookup.code());
    struct statx status;
    if (::statx(location.folder(), location.name().constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_BASIC_STATS, &status)
        != 0)
        return fail(errno);
    // A whiteout of a union mount is a character device with device number 0; removing it would
    // make the lower layer's object appear. Immutable and append-only objects stay, as the
    // kernel's flags forbid removal even to root.
    const bool isWhiteout = S_ISCHR(status.stx_mode) && status.stx_rdev_major == 0 && status.stx_rdev_minor == 0;
    if (isWhiteout || (status.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)))
        return fail(EIO);
    const int flags = S_ISDIR(status.stx_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(location.folder(), location.name().constData(), flags) != 0)
        return fail(errno);
    return true;
}

Error QRVPrivilegedToolServices::checkSecurityPolicyWithArguments(const QVariantList &)
{
    using E = QRVPrivilegedError;
    // A version that cannot be read would count as older than any protection and so as granted;
    // the probe cannot tell then.
    if (QVersionNumber::fromString(SystemVersionFile::productVersion()).isNull())
        return E::securityPolicyCheckResult(E::PolicyUndetermined);
    if (!SystemVersionFile::isOperatingSystemAtLeastVersion(10, 14, 0))
        return E::securityPolicyCheckResult(E::PolicyGranted);
    const QString guardedFolder = SystemVersionFile::isOperatingSystemAtLeastVersion(10, 15, 0)
                                      ? QStringLiteral("/var/db/Sandbox")
                                      : QStringLiteral("/.Spotlight-V100");
    switch (listFolder(guardedFolder)) {
    case Listing::WithEntries:
        return E::securityPolicyCheckResult(E::PolicyGranted);
    case Listing::Refused:
        return E::securityPolicyCheckResult(E::PolicyDenied);
    case Listing::Empty:
    case Listing::Failed:
        break;
    }
    return E::securityPolicyCheckResult(E::PolicyUndetermined);
}
