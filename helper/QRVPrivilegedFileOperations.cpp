/*
 * Carries out file changes and signals for requests that arrive as argument lists. The
 * performOperation methods unpack a list by position and pass typed values to the methods that do
 * the work. Those resolve a path to a folder descriptor and a last name, then act on that pair
 * with the *at system calls, so later changes to the path's parent folders do not redirect them.
 * Failures travel back as Error values, mostly built from errno, which must therefore be read
 * before another call can change it. Deletion alone also reports progress and looks for
 * cancellation.
 */
#include "helper/QRVPrivilegedFileOperations.h"

#include "helper/QRVFileDescriptor.h"
#include "helper/QRVSystemRootPath.h"
#include "platform/BlockOperation.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"

#include <QRandomGenerator>

#include <cerrno>
#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The default argument is evaluated at each call, so a bare posixError() takes errno as it stands
// there. Use it directly after the failing call.
Error posixError(int value = errno)
{
    return Error::posix(value);
}

// The object's own status, links not followed.
bool statusOf(int folder, const QByteArray &name, struct statx *status, int flags = AT_SYMLINK_NOFOLLOW)
{
    // On false, errno tells the callers why; several of them treat ENOENT as the name being free
    // or already gone.
    return ::statx(folder, name.constData(), flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, status) == 0;
}

// One write may take only part of the content: if 4 of 10 bytes go out, the loop continues at byte
// 4 with 6 left. Empty content succeeds without a write.
bool writeAll(int descriptor, const QByteArray &content)
{
    const char *next = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, next, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

QByteArray temporaryName(const QByteArray &name)
{
    // The name stays in the target's own folder, because a rename cannot cross file systems. The
    // random part makes a clash unlikely, and the callers retry on one.
    return '.' + name + ".tarnwick-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

// Gives the file open for writing at descriptor a name beside name, under which it can then be
// renamed over it. Without O_TMPFILE support the file was created under that name already.
bool linkBeside(int folder, int descriptor, bool anonymous, const QByteArray &name, QByteArray *linkedName)
{
    if (!anonymous)
        return true;
    for (int attempt = 0; attempt < 16; ++attempt) {
        *linkedName = temporaryName(name);
        // The empty path with AT_EMPTY_PATH means the descriptor itself, which is how a file
        // without a name gets one. linkat never replaces an existing name, so EEXIST just calls
        // for another random one.
        if (::linkat(descriptor, "", folder, linkedName->constData(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// A new file in folder with mode 0600 for the content to come: preferably one without a name, so
// that a helper killed while writing leaves nothing behind; otherwise one under a fresh name.
QRVFileDescriptor createContentFile(int folder, const QByteArray &name, bool *anonymous, QByteArray *createdName)
{
    // O_TMPFILE takes the folder, not a file name. If the descriptor is closed before the file is
    // linked, the kernel frees the file.
    QRVFileDescriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    *anonymous = file.isValid();
    // These three errors mean that unnamed files are not supported here, and lead to the named
    // fallback. Others, such as a full disk or a missing permission, would hit the fallback as
    // well and are returned as an invalid descriptor.
    if (file.isValid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return file;
    for (int attempt = 0; attempt < 16; ++attempt) {
        *createdName = temporaryName(name);
        // O_EXCL makes the call fail if anything already has this name, a link included, so
        // content never goes into an object somebody else placed there.
        file.reset(::openat(folder, createdName->constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.isValid() || errno != EEXIST)
            break;
    }
    return file;
}

} // namespace

QRVPrivilegedFileOperations::QRVPrivilegedFileOperations(std::shared_ptr<BlockOperation> concreteOperation)
    : m_concreteOperation(std::move(concreteOperation))
{
}

Error QRVPrivilegedFileOperations::performOperationModifySystemfileWithArguments(const QVariantList &arguments) const
{
    // A missing argument reads as an empty string, empty bytes or false. A missing path is thus
    // refused as EINVAL, while missing content would write an empty file.
    return overwriteSystemFileAtPath(arguments.value(0).toString(), arguments.value(1).toByteArray(),
                                     arguments.value(2).toBool());
}

Error QRVPrivilegedFileOperations::performOperationCreateFileobjectWithArguments(const QVariantList &arguments) const
{
    return createFileSystemObjectAtPath(arguments.value(0).toString(), arguments.value(1).toString());
}

Error QRVPrivilegedFileOperations::performOperationRenameFileobjectWithArguments(const QVariantList &arguments) const
{
    return renameFileSystemObjectAtPath(arguments.value(0).toString(), arguments.value(1).toString());
}

Error QRVPrivilegedFileOperations::performOperationDeleteFileobjectsWithArguments(
    const QVariantList &arguments, const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedbackConnection) const
{
    bool recursive = false;
    bool stopOnFirstError = false;
    // The size is tested first, so that at(0) and at(1) are in range, and at least one path is
    // required. For example "1", "0", "/a", "/b" deletes /a and /b recursively and goes on after a
    // failure.
    if (arguments.size() < 3 || !getBool(&recursive, arguments.at(0).toString())
        || !getBool(&stopOnFirstError, arguments.at(1).toString()))
        return posixError(EINVAL);
    QStringList paths;
    for (qsizetype index = 2; index < arguments.size(); ++index)
        paths.append(arguments.at(index).toString());
    return deleteFileSystemObjectsAtPaths(paths, recursive, stopOnFirstError, feedbackConnection);
}

Error QRVPrivilegedFileOperations::performOperationSignalProcessWithArguments(const QVariantList &arguments) const
{
    // The identifier travels as an unsigned number and is read back as the kernel's signed type,
    // so that a negative one sent as its unsigned form is still recognised as negative.
    const auto processIdentifier = pid_t(qint32(quint32(arguments.value(0).toLongLong())));
    // For example 4294967295 becomes -1 here, and signalProcess refuses it.
    return signalProcess(processIdentifier, arguments.value(1).toInt());
}

Error QRVPrivilegedFileOperations::overwriteSystemFileAtPath(const QString &path, const QByteArray &content,
                                                             bool removeBackup) const
{
    if (path.isEmpty())
        return posixError(EINVAL);
    Error error;
    {
        // O_PATH gives a descriptor for looking at the object without opening its content. A
        // missing file or a folder is thus refused before anything on disk changes.
        const QRVFileDescriptor existing = QRVSystemRootPath::open(path, O_PATH, &error);
        if (!existing.isValid())
            return error;
        struct stat status;
        if (::fstat(existing.get(), &status) != 0)
            return posixError();
        if (S_ISDIR(status.st_mode))
            return posixError(EISDIR);
    }
    // Resolves links down to the real file, so that the backup and the replacement are made beside
    // it and a link leading to it stays a link.
    QRVSystemRootPath target;
    if (!QRVSystemRootPath::locateFollowingLinks(path, &target, &error))
        return error;
    const int folder = target.folder();
    const QByteArray backupName = target.name() + ".backup";
    const QString backupPath = target.systemPath() + QStringLiteral(".backup");

    struct statx backupStatus;
    // An earlier backup has to go, since linkat below fails on an existing name. A link there is
    // removed itself, not its target; a folder is never removed but reported.
    if (statusOf(folder, backupName, &backupStatus)) {
        if (S_ISDIR(backupStatus.stx_mode))
            return QRVPrivilegedError::backupLocationBlocked(backupPath);
        if (::unlinkat(folder, backupName.constData(), 0) != 0)
            return posixError();
    } else if (errno != ENOENT) {
        return posixError();
    }

    // The file itself, not whatever a link swapped in since would lead to.
    const QRVFileDescriptor file(::openat(folder, target.name().constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isValid())
        return posixError();
    struct stat attributes;
    if (::fstat(file.get(), &attributes) != 0)
        return posixError();
    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so the type has to be
    // checked here.
    if (S_ISLNK(attributes.st_mode))
        return posixError(ELOOP);
    // Checked again because the name may have come to mean another object since the first look.
    if (S_ISDIR(attributes.st_mode))
        return posixError(EISDIR);

    // The backup is a second name of the old file, so the old content never leaves its place
    // until the new content replaces it in one rename.
    if (::linkat(folder, target.name().constData(), folder, backupName.constData(), 0) != 0)
        return QRVPrivilegedError::objectProtected(target.systemPath(), posixError());

    // The file and its backup are now the same inode. Writing into the file in place would change
    // the backup too, so the new content needs a file of its own.
    bool anonymous = false;
    QByteArray contentName;
    QRVFileDescriptor replacement = createContentFile(folder, target.name(), &anonymous, &contentName);
    if (!replacement.isValid())
        return QRVPrivilegedError::cannotCreateObject(target.systemPath());
    // A file that is still unnamed has an empty contentName and needs no unlinking; it vanishes
    // when its descriptor closes.
    const auto discard = [&] {
        if (!contentName.isEmpty())
            ::unlinkat(folder, contentName.constData(), 0);
    };
    if (!writeAll(replacement.get(), content)) {
        discard();
        return QRVPrivilegedError::cannotCreateObject(target.systemPath());
    }
    // Owner first: a change of owner clears set-user-ID and set-group-ID bits, which the mode then
    // restores.
    if (::fchown(replacement.get(), attributes.st_uid, attributes.st_gid) != 0
        || ::fchmod(replacement.get(), attributes.st_mode & 07777) != 0) {
        // Saved before discard, whose unlinkat may overwrite errno.
        const Error failure = posixError();
        discard();
        return failure;
    }
    // The order matters: the content is synced first, then named, then renamed over the target.
    // Renaming before the sync could leave an empty or partial file under the target's name after
    // a crash.
    if (::fsync(replacement.get()) != 0 || !linkBeside(folder, replacement.get(), anonymous, target.name(), &contentName)
        || ::renameat(folder, contentName.constData(), folder, target.name().constData()) != 0) {
        discard();
        return QRVPrivilegedError::cannotCreateObject(target.systemPath());
    }
    // Only once the rename is on disk may the backup, the last copy of the old content, go.
    ::fsync(folder);
    if (removeBackup)
        ::unlinkat(folder, backupName.constData(), 0);
    return Error();
}

Error QRVPrivilegedFileOperations::createFileSystemObjectAtPath(const QString &path, const QString &typeCode) const
{
    // Exactly one character is required, which also makes at(0) below valid.
    if (path.isEmpty() || typeCode.size() != 1)
        return posixError(EINVAL);
    mode_t mode;
    switch (typeCode.at(0).unicode()) {
    case 'F':
        mode = 0644;
        break;
    case 'D':
        mode = 0755;
        break;
    case 'X':
        mode = 0755;
        break;
    default:
        return posixError(EINVAL);
    }
    const bool isFolder = typeCode == QLatin1String("D");
    Error error;
    QRVSystemRootPath location;
    if (!QRVSystemRootPath::locate(path, &location, &error))
        return error;
    struct statx status;
    // Gives a plain EEXIST for an object that is already there. One that appears after this check
    // is still not overwritten, because mkdirat and O_EXCL both fail on an existing name.
    if (statusOf(location.folder(), location.name(), &status))
        return posixError(EEXIST);

    // Created for root alone (0600, 0700) and given its final mode on the descriptor only after the
    // owner, so that no other user can open it in between.
    QRVFileDescriptor object;
    if (isFolder) {
        if (::mkdirat(location.folder(), location.name().constData(), 0700) != 0)
            return posixError();
        // mkdirat returns no descriptor, so the folder is opened for the owner and mode changes.
        // O_NOFOLLOW refuses a link put in its place meanwhile.
        object.reset(::openat(location.folder(), location.name().constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!object.isValid())
            return posixError();
    } else {
        object.reset(::openat(location.folder(), location.name().constData(),
                              O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!object.isValid())
            return QRVPrivilegedError::cannotCreateObject(path);
    }
    // fchmod ignores the file-mode creation mask, which openat and mkdirat apply. With a mask of
    // 077, asking openat for 0644 would give 0600.
    if (::fchown(object.get(), 0, 0) != 0 || ::fchmod(object.get(), mode) != 0)
        return posixError();
    return Error();
}

Error QRVPrivilegedFileOperations::renameFileSystemObjectAtPath(const QString &path, const QString &newPath) const
{
    Error error;
    QRVSystemRootPath source;
    QRVSystemRootPath destination;
    if (!QRVSystemRootPath::locate(path, &source, &error) || !QRVSystemRootPath::locate(newPath, &destination, &error))
        return error;
    // The kernel checks the new name and renames in one step, so no object can slip in between.
    // Nothing is copied: a move to another file system fails with EXDEV.
    if (::renameat2(source.folder(), source.name().constData(), destination.folder(), destination.name().constData(),
                    RENAME_NOREPLACE)
        != 0)
        return posixError();
    return Error();
}

Error QRVPrivilegedFileOperations::deleteFileSystemObjectsAtPaths(
    const QStringList &paths, bool recursive, bool stopOnFirstError,
    const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedbackConnection) const
{
    const auto report = [&](double fraction) {
        if (feedbackConnection)
            feedbackConnection->processPrivilegedOperationFeedback(
                {{QRVPrivilegedOperationFeedbackProtocol::ProgressFractionKey, fraction}});
    };
    Error kept;
    const qsizetype count = paths.size();
    for (qsizetype index = 0; index < count; ++index) {
        // Looked at only between paths, so a recursive removal already under way runs to its end.
        // Paths removed before stay removed, and ECANCELED takes the place of any failure kept so
        // far.
        if (m_concreteOperation && m_concreteOperation->isCancelled())
            return posixError(ECANCELED);
        Error error;
        if (!enforceRemovalOfFileSystemObjectAtPath(paths.at(index), recursive, &error)) {
            kept = error;
            if (stopOnFirstError)
                return kept;
        }
        // A failed path counts as progress too. Four paths report 0.25, 0.5, 0.75 and 1.0.
        report(double(index + 1) / double(count));
    }
    // Sent once more after the loop, which also gives an empty list its final report. Cancellation
    // and stopOnFirstError return before this point.
    report(1.0);
    return kept;
}

Error QRVPrivilegedFileOperations::signalProcess(pid_t processIdentifier, int signalNumber) const
{
    if (processIdentifier <= 1)
        return posixError(EINVAL);
    // Signal 0 delivers nothing; kill then only checks that the process exists and may be
    // signalled.
    if (::kill(processIdentifier, signalNumber) != 0)
        return posixError();
    return Error();
}

bool QRVPrivilegedFileOperations::getBool(bool *value, const QString &argument)
{
    // Only these two exact strings are accepted. For anything else, value keeps what it held.
    if (argument == QLatin1String("0") || argument == QLatin1String("1")) {
        *value = argument == QLatin1String("1");
        return true;
    }
    return false;
}

bool QRVPrivilegedFileOperations::enforceRemovalOfFileSystemObjectAtPath(const QString &path, bool recursive,
                                                                         Error *error) const
{
    // The two ways differ on a missing object: the recursive one counts it as success, the single
    // one reports the error.
    return recursive ? enforceRecursiveRemovalOfFileSystemObjectAtPath(path, error)
                     : enforceSingleRemovalOfFileSystemObjectAtPath(path, error);
}

bool QRVPrivilegedFileOperations::enforceSingleRemovalOfFileSystemObjectAtPath(const QString &path, Error *error) const
{
    if (path.isEmpty()) {
        setError(error, posixError(EINVAL));
        return false;
    }
    QRVSystemRootPath location;
    if (!QRVSystemRootPath::locate(path, &location, error))
        return false;
    struct statx status;
    if (!statusOf(location.folder(), location.name(), &status)) {
        setError(error, posixError());
        return false;
    }
    // This kernel's immutable and append-only attributes can be changed by root alone, as the
    // system flags elsewhere: an administrator set them on purpose, so they are not taken away.
    if (status.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) {
        setError(error, QRVPrivilegedError::singleUserModeRequired(path));
        return false;
    }
    // unlinkat removes a folder only with AT_REMOVEDIR, and anything else only without it. A
    // folder that is not empty fails here and stays.
    const int flags = S_ISDIR(status.stx_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(location.folder(), location.name().constData(), flags) != 0) {
        setError(error, posixError());
        return false;
    }
    return true;
}

bool QRVPrivilegedFileOperations::enforceRecursiveRemovalOfFileSystemObjectAtPath(const QString &path, Error *error) const
{
    if (path.isEmpty()) {
        setError(error, posixError(EINVAL));
        return false;
    }
    // Nothing to remove is success. A link counts as something even when it leads nowhere in the
    // root (as every absolute link out of it does), so that it is removed rather than reported gone.
    QRVSystemRootPath location;
    // Kept apart from the caller's error, so that a lookup ending in ENOENT, which counts as
    // success, leaves nothing in it.
    Error lookup;
    if (!QRVSystemRootPath::locate(path, &location, &lookup)) {
        if (lookup.code() == ENOENT)
            return true;
        setError(error, lookup);
        return false;
    }
    struct statx status;
    if (!statusOf(location.folder(), location.name(), &status)) {
        if (errno == ENOENT)
            return true;
        setError(error, posixError());
        return false;
    }
    // Links were not followed for this status, so a link to a folder ends up here and loses only
    // its own name.
    if (!S_ISDIR(status.stx_mode)) {
        if (::unlinkat(location.folder(), location.name().constData(), 0) != 0) {
            setError(error, posixError());
            return false;
        }
        return true;
    }
    // The device of the top folder becomes the boundary that every level below is compared with.
    return removeTree(location.folder(), location.name(), makedev(status.stx_dev_major, status.stx_dev_minor), error);
}

// Works depth first: it lists a folder, removes each entry relative to that folder's descriptor,
// then removes the emptied folder from its parent. For a folder a holding b/c, the order is c, b,
// a. Each level keeps one descriptor open while the levels below it run.
bool QRVPrivilegedFileOperations::removeTree(int folder, const QByteArray &name, dev_t device, Error *error)
{
    const auto fail = [error](int value) {
        setError(error, posixError(value));
        return false;
    };
    QRVFileDescriptor opened(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.isValid()) {
        // Not a folder (any more): a link or file is removed as the name itself.
        if (errno != ENOTDIR && errno != ELOOP)
            return fail(errno);
        return ::unlinkat(folder, name.constData(), 0) == 0 || fail(errno);
    }
    struct statx status;
    // Asks the open descriptor rather than the name, so the folder checked is the one that is
    // emptied.
    if (::statx(opened.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &status) != 0)
        return fail(errno);
    // The mask tells whether the kernel reports this attribute at all. Where it does not, only the
    // device comparison remains.
    const bool isMountRoot = (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                             && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    // The top folder matches its own device, so for it only the mount test can refuse. Checking
    // before the listing leaves the contents of a mounted folder untouched.
    if (makedev(status.stx_dev_major, status.stx_dev_minor) != device || isMountRoot)
        return fail(EXDEV);

    QList<QByteArray> entries;
    {
        // fdopendir takes over the descriptor it is given and closedir closes it. A duplicate is
        // passed, so that opened stays usable for the removals below.
        DIR *listing = ::fdopendir(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 0));
        if (!listing)
            return fail(errno);
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it has to be zero beforehand.
        errno = 0;
        while (const dirent *entry = ::readdir(listing)) {
            const QByteArray entryName(entry->d_name);
            // Following ".." would lead the removal up into the parent, and "." back into the same
            // folder.
            if (entryName != "." && entryName != "..")
                entries.append(entryName);
        }
        // Saved at once, since closedir may change errno.
        const int listingError = errno;
        ::closedir(listing);
        if (listingError != 0)
            return fail(listingError);
    }
    // The names were collected first, so the folder is not changed while it is being read. The
    // first failure ends the removal; entries already removed are not restored.
    for (const QByteArray &entry : entries) {
        if (!removeTree(opened.get(), entry, device, error))
            return false;
    }
    // Fails if something was added after the listing, since only an empty folder can be removed.
    return ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 || fail(errno);
}
