#include "helper/QRVPrivilegedToolServices.h"

#include "platform/Log.h"
#include "platform/SystemLayout.h"
#include "platform/SystemVersionFile.h"
#include "protocol/QRVPrivilegedError.h"

#include <QFile>
#include <QVersionNumber>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel's inode flags that forbid removal even to root.
bool hasProtectionFlags(const QByteArray &location, const struct stat &status)
{
    // Flags are read through a descriptor; devices, FIFOs and sockets are not opened (opening
    // them has effects of its own) and a symbolic link cannot carry these flags.
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return false;
    const int descriptor = ::open(location.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return false;
    int flags = 0;
    const bool read = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(descriptor);
    return read && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
}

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
    if (path.isEmpty()) {
        setError(error, Error::posix(EINVAL, userInfo));
        return false;
    }
    const QByteArray location = QFile::encodeName(SystemLayout::path(path));
    struct stat status;
    if (::lstat(location.constData(), &status) != 0) {
        setError(error, Error::posix(errno, userInfo));
        return false;
    }
    // A whiteout of a union mount is a character device with device number 0; removing it would
    // make the lower layer's object appear.
    const bool isWhiteout = S_ISCHR(status.st_mode) && status.st_rdev == 0;
    if (isWhiteout || hasProtectionFlags(location, status)) {
        setError(error, Error::posix(EIO, userInfo));
        return false;
    }
    const int result = S_ISDIR(status.st_mode) ? ::rmdir(location.constData()) : ::unlink(location.constData());
    if (result != 0) {
        setError(error, Error::posix(errno, userInfo));
        return false;
    }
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
