/*
 * Serves an NFS share as a FUSE file system from a background process. The public mount call
 * forks; the child connects to the server, mounts, and sends one line through a pipe, while the
 * parent waits for that line and returns its text, empty for success. From then on the child
 * answers kernel requests through the operation functions, which forward them to one shared NFS
 * context. The NFS client reports failures as negative error numbers, the form FUSE expects, so
 * many results pass straight through. Because the context is shared, requests must run one at a
 * time.
 */
#include "NFSFuseFileSystem.h"

#include "platform/NFSMountInformation.h"

// This must come before the FUSE header, which uses it to choose the API version it declares.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <nfsc/libnfs.h>

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The pointer is the one given to fuse_new and handed on by initOperation. It can be fetched only
// while FUSE is handling a request.
nfs_context *context()
{
    return static_cast<nfs_context *>(fuse_get_context()->private_data);
}

// Every request runs as the user who made it, so the server applies its own access rules to
// that user, not to the mount's owner.
nfs_context *contextOfCaller()
{
    nfs_context *nfs = context();
    const fuse_context *caller = fuse_get_context();
    // The identity stays on the shared context until the next call changes it. With several
    // requests in parallel, one could run under the user of another.
    nfs_set_uid(nfs, int(caller->uid));
    nfs_set_gid(nfs, int(caller->gid));
    return nfs;
}

// Reverses the cast made in openOperation and createOperation, so it is valid only between a
// successful open and the release of that file.
nfsfh *handle(const fuse_file_info *info)
{
    return reinterpret_cast<nfsfh *>(uintptr_t(info->fh));
}

void fillStat(const nfs_stat_64 &from, struct stat *to)
{
    // Fields that the server's attributes do not cover, such as the device number, must read as
    // zero and not as leftover memory.
    std::memset(to, 0, sizeof *to);
    to->st_ino = from.nfs_ino;
    to->st_mode = mode_t(from.nfs_mode);
    to->st_nlink = nlink_t(from.nfs_nlink);
    to->st_uid = uid_t(from.nfs_uid);
    to->st_gid = gid_t(from.nfs_gid);
    to->st_rdev = dev_t(from.nfs_rdev);
    to->st_size = off_t(from.nfs_size);
    to->st_blksize = blksize_t(from.nfs_blksize);
    to->st_blocks = blkcnt_t(from.nfs_blocks);
    to->st_atim = {time_t(from.nfs_atime), long(from.nfs_atime_nsec)};
    to->st_mtim = {time_t(from.nfs_mtime), long(from.nfs_mtime_nsec)};
    to->st_ctim = {time_t(from.nfs_ctime), long(from.nfs_ctime_nsec)};
}

int getattrOperation(const char *path, struct stat *status, fuse_file_info *)
{
    nfs_stat_64 attributes{};
    // The link itself is examined, not its target, so the kernel sees symbolic links as links and
    // follows them by itself through readlink.
    const int result = nfs_lstat64(contextOfCaller(), path, &attributes);
    if (result < 0)
        return result;
    fillStat(attributes, status);
    return 0;
}

int readdirOperation(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    nfs_context *nfs = contextOfCaller();
    nfsdir *folder = nullptr;
    const int result = nfs_opendir(nfs, path, &folder);
    if (result < 0)
        return result;
    while (nfsdirent *entry = nfs_readdir(nfs, folder)) {
        struct stat status{};
        status.st_ino = entry->inode;
        status.st_mode = entry->mode;
        // Offset 0 tells FUSE to collect the whole folder in one call, which is why the incoming
        // offset is ignored. A nonzero result means the buffer takes no more entries; the loop
        // then stops, and the folder is still closed below.
        if (fill(buffer, entry->name, &status, 0, fuse_fill_dir_flags(0)) != 0)
            break;
    }
    nfs_closedir(nfs, folder);
    return 0;
}

int openOperation(const char *path, fuse_file_info *info)
{
    nfsfh *file = nullptr;
    // Only the access mode and these three flags are passed on. Creation does not come this way:
    // createOperation handles it, and also keeps O_EXCL.
    const int result = nfs_open(contextOfCaller(), path, info->flags & (O_ACCMODE | O_TRUNC | O_APPEND | O_SYNC), &file);
    if (result < 0)
        return result;
    // The open file travels in the handle number. Reads, writes and syncs get it back through
    // handle(), and releaseOperation closes it.
    info->fh = uintptr_t(file);
    return 0;
}

int createOperation(const char *path, mode_t mode, fuse_file_info *info)
{
    nfsfh *file = nullptr;
    const int result = nfs_create(contextOfCaller(), path, info->flags & (O_ACCMODE | O_EXCL | O_TRUNC), int(mode), &file);
    if (result < 0)
        return result;
    info->fh = uintptr_t(file);
    return 0;
}

int readOperation(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *info)
{
    // The result is the number of bytes read, or a negative error number, which is just what FUSE
    // wants returned.
    return nfs_pread(contextOfCaller(), handle(info), uint64_t(offset), size, buffer);
}

int writeOperation(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *info)
{
    return nfs_pwrite(contextOfCaller(), handle(info), uint64_t(offset), size, buffer);
}

int releaseOperation(const char *, fuse_file_info *info)
{
    // FUSE calls this once for each open file, after its last descriptor is closed. No caller's
    // identity is set for it.
    return nfs_close(context(), handle(info));
}

int fsyncOperation(const char *, int, fuse_file_info *info)
{
    return nfs_fsync(contextOfCaller(), handle(info));
}

int truncateOperation(const char *path, off_t size, fuse_file_info *info)
{
    // A truncate through an open descriptor can arrive with its file; one by path has none, and
    // then the path must be used.
    return info ? nfs_ftruncate(contextOfCaller(), handle(info), uint64_t(size))
                : nfs_truncate(contextOfCaller(), path, uint64_t(size));
}

int unlinkOperation(const char *path)
{
    return nfs_unlink(contextOfCaller(), path);
}

int mkdirOperation(const char *path, mode_t mode)
{
    return nfs_mkdir2(contextOfCaller(), path, int(mode));
}

int rmdirOperation(const char *path)
{
    return nfs_rmdir(contextOfCaller(), path);
}

int renameOperation(const char *from, const char *to, unsigned int flags)
{
    // The protocol has no exchange or no-replace form.
    return flags != 0 ? -EINVAL : nfs_rename(contextOfCaller(), from, to);
}

int symlinkOperation(const char *target, const char *path)
{
    // The target is stored as the text it is, without being resolved or checked on this side.
    return nfs_symlink(contextOfCaller(), target, path);
}

int readlinkOperation(const char *path, char *buffer, size_t size)
{
    // Without this check, size - 1 below would wrap around to a huge number.
    if (size == 0)
        return -EINVAL;
    std::memset(buffer, 0, size);
    // The last byte is held back and the buffer was cleared first, so the text ends in a zero
    // byte. FUSE wants 0 for success here, not a length.
    const int result = nfs_readlink(contextOfCaller(), path, buffer, int(size - 1));
    return result < 0 ? result : 0;
}

int chmodOperation(const char *path, mode_t mode, fuse_file_info *)
{
    return nfs_chmod(contextOfCaller(), path, int(mode));
}

int chownOperation(const char *path, uid_t user, gid_t group, fuse_file_info *)
{
    // Ownership changes on a symbolic link itself, not on the file it points to.
    return nfs_lchown(contextOfCaller(), path, int(user), int(group));
}

int utimensOperation(const char *path, const struct timespec times[2], fuse_file_info *)
{
    timeval values[2];
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // A missing array means "now" for both times. Nanoseconds are cut to microseconds, so 1999
    // becomes 1. For a time marked UTIME_OMIT this stores a meaningless number, which the step
    // below replaces.
    for (int index = 0; index < 2; ++index) {
        if (!times || times[index].tv_nsec == UTIME_NOW)
            values[index] = now;
        else
            values[index] = {times[index].tv_sec, times[index].tv_nsec / 1000};
    }
    // A time left as it is must be read back, since the call sets both.
    if (times && (times[0].tv_nsec == UTIME_OMIT || times[1].tv_nsec == UTIME_OMIT)) {
        nfs_stat_64 attributes{};
        const int result = nfs_stat64(contextOfCaller(), path, &attributes);
        if (result < 0)
            return result;
        if (times[0].tv_nsec == UTIME_OMIT)
            values[0] = {time_t(attributes.nfs_atime), long(attributes.nfs_atime_nsec / 1000)};
        if (times[1].tv_nsec == UTIME_OMIT)
            values[1] = {time_t(attributes.nfs_mtime), long(attributes.nfs_mtime_nsec / 1000)};
    }
    return nfs_utimes(contextOfCaller(), path, values);
}

int statfsOperation(const char *path, struct statvfs *status)
{
    return nfs_statvfs(contextOfCaller(), path, status);
}

// The sizes asked for with rsize and wsize; the kernel and the session must agree on the first.
uint32_t s_readSize = 0;
uint32_t s_writeSize = 0;
// The three values are set by serve in the child process, before the FUSE loop starts, and are
// only read afterwards. One process can therefore serve only one mount.
QByteArray s_mountInformation;

// The mount information is the one attribute of the root folder; the server's files have none
// that this client passes on.
int getxattrOperation(const char *path, const char *name, char *value, size_t size)
{
    if (std::strcmp(path, "/") != 0 || std::strcmp(name, NFSMountInformation::FUSEAttributeName) != 0
        || s_mountInformation.isEmpty())
        return -ENODATA;
    // A size of 0 asks only for the length, so that the caller can allocate a buffer and ask
    // again. For a value of 300 bytes, size 0 returns 300, size 100 returns -ERANGE, and size 300
    // copies the value.
    const size_t needed = size_t(s_mountInformation.size());
    if (size == 0)
        return int(needed);
    if (size < needed)
        return -ERANGE;
    std::memcpy(value, s_mountInformation.constData(), needed);
    return int(needed);
}

void *initOperation(fuse_conn_info *connection, fuse_config *configuration)
{
    // The server's attributes are the truth: the kernel asks again for each use.
    configuration->attr_timeout = 0;
    configuration->entry_timeout = 0;
    configuration->negative_timeout = 0;
    // Makes FUSE report the server's inode numbers from fillStat instead of inventing its own.
    configuration->use_ino = 1;
    connection->max_read = s_readSize;
    // The requested size can only lower the limit that FUSE offers; zero or a larger value leaves
    // the limit alone.
    if (s_writeSize != 0 && s_writeSize < connection->max_write)
        connection->max_write = s_writeSize;
    // FUSE replaces its private data with this result, so returning anything else would leave
    // context() without the NFS client.
    return fuse_get_context()->private_data;
}

const fuse_operations &operations()
{
    // The table is built on the first call and lives as long as the process. Operations not listed
    // stay null, and FUSE handles them as not provided.
    static const fuse_operations table = [] {
        fuse_operations ops{};
        ops.init = initOperation;
        ops.getattr = getattrOperation;
        ops.readdir = readdirOperation;
        ops.open = openOperation;
        ops.create = createOperation;
        ops.read = readOperation;
        ops.write = writeOperation;
        ops.release = releaseOperation;
        ops.fsync = fsyncOperation;
        ops.truncate = truncateOperation;
        ops.unlink = unlinkOperation;
        ops.mkdir = mkdirOperation;
        ops.rmdir = rmdirOperation;
        ops.rename = renameOperation;
        ops.symlink = symlinkOperation;
        ops.readlink = readlinkOperation;
        ops.chmod = chmodOperation;
        ops.chown = chownOperation;
        ops.utimens = utimensOperation;
        ops.statfs = statfsOperation;
        ops.getxattr = getxattrOperation;
        return ops;
    }();
    return table;
}

// Commas and backslashes end or escape a FUSE mount option, so they are escaped in the source.
std::string escapedOption(const QByteArray &text)
{
    std::string escaped;
    for (const char character : text) {
        // A share named "server:/a,b" becomes "server:/a\,b"; otherwise FUSE would read "b" as an
        // option of its own.
        if (character == ',' || character == '\\')
            escaped += '\\';
        escaped += character;
    }
    return escaped;
}

// The reason of a failed mount request. The client reports a server it could not reach at all
// (nothing on its port mapper, or no answer) only as an input/output error.
QString errorText(int result, nfs_context *nfs)
{
    const int code = -result;
    if (code == EINTR || code == ETIMEDOUT)
        return QStringLiteral("Operation timed out");
    if (code == EIO)
        return QStringLiteral("cannot reach the server's mount daemon");
    // Results are negated error numbers: -13 gives 13, "Permission denied". Anything outside 1 to
    // 4095 is no system error, so the client's own message is used.
    if (code > 0 && code < 4096)
        return QString::fromLocal8Bit(std::strerror(code));
    return QString::fromUtf8(nfs_get_error(nfs));
}

// In the serving process: connects, mounts, reports to the waiting parent through report (an
// empty message for success), then serves until the mount goes away.
int serve(const NFSFuseFileSystem::Options &options, int report)
{
    // The newline marks a complete message, and closing the pipe ends the parent's wait. Each path
    // through serve must call this exactly once.
    const auto tell = [&](const QString &message) {
        const QByteArray text = message.toUtf8() + '\n';
        (void)::write(report, text.constData(), size_t(text.size()));
        ::close(report);
    };
    nfs_context *nfs = nfs_init_context();
    if (!nfs) {
        tell(QStringLiteral("cannot start an NFS client"));
        return 1;
    }
    nfs_set_timeout(nfs, options.timeoutMilliseconds);
    nfs_set_version(nfs, 3);
    if (options.port != 0) {
        // The client takes a fixed NFS port only as a URL argument.
        const QByteArray url = "nfs://" + options.server.toUtf8() + "/?nfsport=" + QByteArray::number(options.port);
        // Parsing is done for its side effect: it applies the port to the context. The parsed URL
        // itself is not needed and is freed at once.
        if (nfs_url *parsed = nfs_parse_url_incomplete(nfs, url.constData()))
            nfs_destroy_url(parsed);
    }
    const QByteArray server = options.server.toUtf8();
    const QByteArray path = options.path.toUtf8();
    const int mounted = nfs_mount(nfs, server.constData(), path.constData());
    if (mounted < 0) {
        tell(errorText(mounted, nfs));
        nfs_destroy_context(nfs);
        return 1;
    }

    // These must be in place before the loop runs, since initOperation and getxattrOperation read
    // them.
    s_readSize = options.readSize;
    s_writeSize = options.writeSize;
    s_mountInformation = options.mountInformation;
    // With default_permissions the kernel checks modes and owners itself, in addition to the
    // server's own rules.
    std::string mountOptions = "subtype=nfs,fsname=" + escapedOption(server + ':' + path) + ",default_permissions";
    // By default FUSE lets only the mounting user in, so a mount made by root has to be opened to
    // others explicitly.
    if (::geteuid() == 0)
        mountOptions += ",allow_other";
    if (options.readOnly)
        mountOptions += ",ro";
    if (options.readSize != 0)
        mountOptions += ",max_read=" + std::to_string(options.readSize);
    // The first entry takes the place of a program name and is not parsed as an option. The option
    // string must stay unchanged while this array points into it.
    const char *arguments[] = {"mount", "-o", mountOptions.c_str()};
    fuse_args fuseArguments = FUSE_ARGS_INIT(3, const_cast<char **>(arguments));
    fuse *fileSystem = fuse_new(&fuseArguments, &operations(), sizeof(fuse_operations), nfs);
    const QByteArray mountPoint = options.mountPoint.toLocal8Bit();
    if (!fileSystem || fuse_mount(fileSystem, mountPoint.constData()) != 0) {
        tell(QStringLiteral("%1: cannot mount a FUSE file system there").arg(options.mountPoint));
        if (fileSystem)
            fuse_destroy(fileSystem);
        nfs_destroy_context(nfs);
        return 1;
    }
    // The parent returns from mount as soon as it reads this, so it is sent only once the mount
    // point is in place. Later failures can no longer be reported to it.
    tell(QString());
    // A hangup or termination ends the loop, so the mount goes away with the process.
    fuse_set_signal_handlers(fuse_get_session(fileSystem));
    // One request at a time: the synchronous client is not made for several threads.
    fuse_loop(fileSystem);
    fuse_remove_signal_handlers(fuse_get_session(fileSystem));
    fuse_unmount(fileSystem);
    fuse_destroy(fileSystem);
    nfs_umount(nfs);
    // The context goes last, because the file system holds it as private data until it has been
    // destroyed.
    nfs_destroy_context(nfs);
    return 0;
}

} // namespace

bool NFSFuseFileSystem::isAvailable()
{
    // The device exists only where the kernel offers FUSE, and serving requests needs both reading
    // and writing.
    return ::access("/dev/fuse", R_OK | W_OK) == 0;
}

QString NFSFuseFileSystem::mount(const Options &options)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The child never returns to the caller's code. It leaves through _exit, so the parent's exit
    // handlers and copied output buffers do not run a second time.
    if (pid == 0) {
        ::close(report[0]);
        // The serving process outlives mount and whoever ran it.
        ::setsid();
        ::signal(SIGHUP, SIG_IGN);
        // If the child kept the caller's standard streams, a program reading mount's output
        // through a pipe would wait for as long as the mount lasts.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        // Staying in the caller's folder would keep that file system busy. The mount point is used
        // after this step, so it has to be an absolute path.
        if (::chdir("/") != 0)
            ::_exit(1);
        ::_exit(serve(options, report[1]));
    }
    ::close(report[1]);
    // The parent's copy of the write end is closed by now; with it open, the loop below would
    // never see the end of the pipe.
    QByteArray answer;
    char buffer[512];
    for (;;) {
        const ssize_t count = ::read(report[0], buffer, sizeof buffer);
        // A signal that interrupts the read is no answer, so the wait goes on.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        answer.append(buffer, count);
    }
    ::close(report[0]);
    // Without the final newline the child ended before it could report, for example because
    // changing to the root folder failed.
    if (!answer.endsWith('\n'))
        return QStringLiteral("the file system process ended without mounting");
    // A lone newline becomes the empty string, which means success; any other text is the reason
    // of the failure.
    return QString::fromUtf8(answer.chopped(1));
}
