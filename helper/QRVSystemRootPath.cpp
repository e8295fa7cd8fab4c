/*
 * Turns path texts into descriptors that stay inside the system root by leaving the resolving to
 * the kernel, with the root's descriptor as the anchor. One way in opens an object outright; the
 * others open its folder and return that with the object's last name, so that the caller can act
 * on the name relative to the descriptor. Of these, one leaves a link in the last place alone and
 * the other follows it step by step, starting again from the root for each target. Failures are
 * reported as POSIX errors.
 */
#include "helper/QRVSystemRootPath.h"

#include "platform/SystemLayout.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int MaximumLinks = 40;
// Counts all calls, the first one included.
constexpr int MaximumLookupAttempts = 64;

QByteArray locationOfDescriptor(int descriptor)
{
    QByteArray buffer(PATH_MAX, '\0');
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
    const ssize_t length = ::readlink(link.constData(), buffer.data(), buffer.size());
    // A full buffer may hold a cut-off path, so it counts as a failure too.
    if (length <= 0 || length >= buffer.size())
        return QByteArray();
    buffer.truncate(int(length));
    return buffer;
}

} // namespace

QRVFileDescriptor QRVSystemRootPath::openRoot(Error *error)
{
    const QByteArray root = QFile::encodeName(SystemLayout::root());
    QRVFileDescriptor descriptor(::open(root.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor.isValid())
        setError(error, Error::posix(errno));
    return descriptor;
}

QRVFileDescriptor QRVSystemRootPath::openInRoot(int root, const QByteArray &path, int flags, Error *error)
{
    open_how how{};
    how.flags = quint64(flags | O_CLOEXEC);
    // Absolute paths, absolute link targets and ".." are all confined to the root, so "/../etc"
    // means "etc" directly below it. Links of the "/proc/self/root" kind, which would jump past
    // that rule, are refused.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    // EAGAIN tells of a rename or mount elsewhere during the lookup, which the kernel would not
    // vouch for; a few retries get past ordinary activity, and a folder renamed without pause
    // just fails the request.
    long result;
    int attempts = 0;
    do
        result = ::syscall(SYS_openat2, root, path.isEmpty() ? "." : path.constData(), &how, sizeof how);
    while (result < 0 && (errno == EAGAIN || errno == EINTR) && ++attempts < MaximumLookupAttempts);
    if (result < 0)
        setError(error, Error::posix(errno));
    return QRVFileDescriptor(int(result));
}

bool QRVSystemRootPath::split(const QString &path, QByteArray *folder, QByteArray *name, Error *error)
{
    QByteArray bytes = QFile::encodeName(path);
    // A system call would stop at a zero byte and so act on a shorter path than the one given.
    if (bytes.isEmpty() || bytes.contains('\0')) {
        setError(error, Error::posix(EINVAL));
        return false;
    }
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    // "/a/b//" gives "/a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b". The
    // root itself leaves an empty name and is refused below, as are "." and "..", which name no
    // entry that could be acted on through its folder.
    const qsizetype slash = bytes.lastIndexOf('/');
    *name = bytes.mid(slash + 1);
    *folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
    if (name->isEmpty() || *name == "." || *name == "..") {
        setError(error, Error::posix(EINVAL));
        return false;
    }
    return true;
}

QString QRVSystemRootPath::systemPathOfFolder(int root, int folder)
{
    const QByteArray rootLocation = locationOfDescriptor(root);
    const QByteArray folderLocation = locationOfDescriptor(folder);
    if (rootLocation.isEmpty() || folderLocation.isEmpty())
        return QString();
    // The prefix test further down would look for "//" here and match nothing.
    if (rootLocation == "/")
        return QFile::decodeName(folderLocation);
    if (folderLocation == rootLocation)
        return QStringLiteral("/");
    // The added slash keeps a sibling out: with the root "/srv/r", "/srv/r/etc" becomes "/etc",
    // but "/srv/rx" does not match.
    if (folderLocation.startsWith(rootLocation + '/'))
        return QFile::decodeName(folderLocation.mid(rootLocation.size()));
    return QString();
}

bool QRVSystemRootPath::locate(const QString &path, QRVSystemRootPath *out, Error *error)
{
    QByteArray folder;
    QByteArray name;
    if (!split(path, &folder, &name, error))
        return false;
    const QRVFileDescriptor root = openRoot(error);
    if (!root.isValid())
        return false;
    QRVFileDescriptor opened = openInRoot(root.get(), folder, O_RDONLY | O_DIRECTORY, error);
    if (!opened.isValid())
        return false;
    // The last name has not been looked up, so it may be a link or not exist. The output is
    // written only now, so a failure leaves it untouched.
    out->m_folder = std::move(opened);
    out->m_name = name;
    out->m_systemPath = path;
    return true;
}

bool QRVSystemRootPath::locateFollowingLinks(const QString &path, QRVSystemRootPath *out, Error *error)
{
    const QRVFileDescriptor root = openRoot(error);
    if (!root.isValid())
        return false;
    QString current = path;
    for (int links = 0;; ++links) {
        QByteArray folder;
        QByteArray name;
        if (!split(current, &folder, &name, error))
            return false;
        QRVFileDescriptor opened = openInRoot(root.get(), folder, O_RDONLY | O_DIRECTORY, error);
        if (!opened.isValid())
            return false;
        QByteArray target(PATH_MAX, '\0');
        // EINVAL means the object is there but is no link, and ENOENT that nothing is there; both
        // end the search with this folder and name.
        const ssize_t length = ::readlinkat(opened.get(), name.constData(), target.data(), target.size());
        if (length < 0 && errno != EINVAL) {
            // ENOENT and the like: the caller finds out what is (not) there through the folder.
            if (errno != ENOENT) {
                setError(error, Error::posix(errno));
                return false;
            }
        }
        if (length < 0) {
            // Asked of the descriptor, this path has the links in the folder part already
            // resolved; the text at hand serves when it cannot be told.
            const QString folderPath = systemPathOfFolder(root.get(), opened.get());
            out->m_folder = std::move(opened);
            out->m_name = name;
            out->m_systemPath = folderPath.isEmpty() ? current
                                : folderPath == QLatin1String("/") ? QLatin1Char('/') + QFile::decodeName(name)
                                                                   : folderPath + QLatin1Char('/') + QFile::decodeName(name);
            return true;
        }
        // Forty links are followed; a forty-first gives ELOOP, which also ends a circle of links.
        if (links == MaximumLinks) {
            setError(error, Error::posix(ELOOP));
            return false;
        }
        target.truncate(int(length));
        // A relative target continues from the link's own folder, an absolute one from the root;
        // the folder part is passed on as it stands so that the kernel, not a text rule, resolves
        // any ".." in it.
        current = target.startsWith('/') ? QFile::decodeName(target)
                                         : QFile::decodeName(folder) + QLatin1Char('/') + QFile::decodeName(target);
    }
}

QRVFileDescriptor QRVSystemRootPath::open(const QString &path, int flags, Error *error)
{
    // The path is not split here, so the root itself can be opened, and a link in the last place
    // is followed inside the root unless the flags forbid it.
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes.contains('\0')) {
        setError(error, Error::posix(EINVAL));
        return QRVFileDescriptor();
    }
    const QRVFileDescriptor root = openRoot(error);
    if (!root.isValid())
        return QRVFileDescriptor();
    return openInRoot(root.get(), bytes, flags, error);
}
