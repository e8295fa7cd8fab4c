#include "helper/QRVPeerProcess.h"

#include "platform/ProcessDescriptorCalls.h"
#include "platform/ProcessStatRecord.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The room a record of one read is taken into. A "stat" line stays far below it; of a "status"
// only the first lines are looked at, and the kernel hands over the start of a longer one made
// whole (a process with thousands of groups has a long one).
constexpr size_t RecordRoom = 4096;
// The room the environment is read through, piece by piece, however long it is.
constexpr size_t EnvironmentRoom = 16384;

// Reads an open /proc file of one record ("stat", "status") from its start into buffer: the kernel
// makes the record anew for a read at offset 0 and hands over as much of it as there is room for.
// full tells whether the room ran out, so that the record may go on.
std::optional<std::string_view> readFromStart(int descriptor, char *buffer, size_t room, bool *full = nullptr)
{
    for (;;) {
        const ssize_t count = ::pread(descriptor, buffer, room, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (full)
            *full = size_t(count) == room;
        return std::string_view(buffer, size_t(count));
    }
}

// The value of the "TracerPid:" line of a status record: 0 when no tracer is attached to that
// thread; none when the record does not show it.
std::optional<long> tracerOfStatus(int descriptor)
{
    char buffer[RecordRoom];
    bool full = false;
    const std::optional<std::string_view> status = readFromStart(descriptor, buffer, sizeof buffer, &full);
    if (!status)
        return std::nullopt;
    // From here on a failure is the record's own, never the end of the thread.
    errno = EINVAL;
    constexpr std::string_view Key = "\nTracerPid:";
    const size_t at = status->find(Key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view value = status->substr(at + Key.size());
    const size_t end = value.find('\n');
    // A line cut off by the end of the room might go on with further digits.
    if (end == std::string_view::npos && full)
        return std::nullopt;
    value = value.substr(0, end);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    long tracer = -1;
    const auto [rest, failure] = std::from_chars(value.data(), value.data() + value.size(), tracer);
    if (value.empty() || failure != std::errc() || rest != value.data() + value.size())
        return std::nullopt;
    return tracer;
}

// Whether the environment file of the folder names any of the loader's variables; true as well
// when it cannot be read. It is read through a room of fixed size: an entry that goes on past the
// room keeps its first bytes for the test. The file opened for it is left in *opened, for the
// caller to close when it suits.
bool environmentHasLoaderVariables(int folder, QRVFileDescriptor *opened)
{
    static constexpr std::string_view Names[] = {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="};
    constexpr size_t LongestName = 16;
    *opened = QRVFileDescriptor(::openat(folder, "environ", O_RDONLY | O_CLOEXEC));
    const QRVFileDescriptor &file = *opened;
    if (!file.isValid())
        return true;
    const auto isLoaderVariable = [](std::string_view start) {
        for (const std::string_view name : Names) {
            if (start.starts_with(name))
                return true;
        }
        return false;
    };
    char buffer[EnvironmentRoom];
    // The start of an entry that began in an earlier piece and has not ended yet.
    char carried[LongestName];
    size_t carriedLength = 0;
    bool carrying = false;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return true;
        if (count == 0)
            return carrying && isLoaderVariable(std::string_view(carried, carriedLength));
        std::string_view piece(buffer, size_t(count));
        if (carrying) {
            const size_t end = piece.find('\0');
            const std::string_view tail = piece.substr(0, end);
            const size_t taken = std::min(tail.size(), LongestName - carriedLength);
            std::copy_n(tail.data(), taken, carried + carriedLength);
            carriedLength += taken;
            if (end == std::string_view::npos)
                continue;
            if (isLoaderVariable(std::string_view(carried, carriedLength)))
                return true;
            carrying = false;
            piece.remove_prefix(end + 1);
        }
        for (;;) {
            const size_t end = piece.find('\0');
            if (end == std::string_view::npos) {
                if (!piece.empty()) {
                    carriedLength = std::min(piece.size(), LongestName);
                    std::copy_n(piece.data(), carriedLength, carried);
                    carrying = true;
                }
                break;
            }
            if (isLoaderVariable(piece.substr(0, end)))
                return true;
            piece.remove_prefix(end + 1);
        }
        // The kernel hands over as much as asked for, up to the environment's end or to memory of
        // the process that it cannot read, where a further read would hand over nothing, taken as
        // the end as well: so a read that left room has reached the end, and the call that would
        // say so is saved.
        if (size_t(count) < sizeof buffer)
            return carrying && isLoaderVariable(std::string_view(carried, carriedLength));
    }
}

// The user namespace of the folder's process, or of this process for its own.
std::optional<std::pair<dev_t, ino_t>> userNamespace(int namespaces)
{
    struct stat space {};
    if (::fstatat(namespaces, "user", &space, 0) != 0)
        return std::nullopt;
    return std::pair(space.st_dev, space.st_ino);
}

} // namespace

std::optional<QRVPeerProcess> QRVPeerProcess::ofProcess(pid_t pid, int processDescriptor, uid_t user)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray path = QByteArray("/proc/") + QByteArray::number(pid);
    QRVPeerProcess process;
    process.m_folder.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!process.m_folder.isValid())
        return std::nullopt;
    // An identifier is given again only once its process has ended and been reaped, so if the
    // peer still lives after its folder was opened, the folder is the peer's.
    if (processDescriptor >= 0 && ::pidfd_send_signal(processDescriptor, 0, nullptr, 0) != 0)
        return std::nullopt;
    const QRVFileDescriptor stat(::openat(process.m_folder.get(), "stat", O_RDONLY | O_CLOEXEC));
    process.m_status.reset(::openat(process.m_folder.get(), "status", O_RDONLY | O_CLOEXEC));
    process.m_threads.reset(::openat(process.m_folder.get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    process.m_namespaces.reset(::openat(process.m_folder.get(), "ns", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!stat.isValid() || !process.m_status.isValid() || !process.m_threads.isValid()
        || !process.m_namespaces.isValid())
        return std::nullopt;
    // In a user namespace of its own (or of its starter's) the process may be traced by that
    // namespace's owner however it is set; and when that namespace has no root of its own, the
    // kernel shows the files of a non-dumpable process as root's here all the same. A process can
    // only move into namespaces below its own, so one that is in the helper's now was started in
    // it too. Looked at once: only the process's own code could move it, and with it its program.
    static const std::optional<std::pair<dev_t, ino_t>> helperNamespace = [] {
        const QRVFileDescriptor own(::open("/proc/self/ns", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return own.isValid() ? userNamespace(own.get()) : std::nullopt;
    }();
    const std::optional<std::pair<dev_t, ino_t>> peerNamespace = userNamespace(process.m_namespaces.get());
    process.m_admittedEnvironment.reset(::openat(process.m_folder.get(), "environ", O_RDONLY | O_CLOEXEC));
    process.m_mayBeShielded = user != 0 && helperNamespace && peerNamespace == helperNamespace
        && process.m_admittedEnvironment.isValid();
    char buffer[RecordRoom];
    bool full = false;
    const std::optional<std::string_view> text = readFromStart(stat.get(), buffer, sizeof buffer, &full);
    const std::optional<ProcessStatRecord> record = text && !full ? ProcessStatRecord::parse(*text) : std::nullopt;
    const std::optional<unsigned long long> startTime =
        record ? record->numberField(ProcessStatRecord::StartTimeField) : std::nullopt;
    const std::optional<Identity> identity = process.currentIdentity();
    if (!startTime || !identity)
        return std::nullopt;
    process.m_pid = pid;
    process.m_startTime = *startTime;
    process.m_identity = *identity;
    return process;
}

std::optional<QRVPeerProcess::Identity> QRVPeerProcess::currentIdentity() const
{
    // Looked up through the folder bound to the process: once it is gone (or a zombie, without
    // memory) there is no executable to find, whoever has its identifier now.
    struct stat executable {};
    if (::fstatat(m_folder.get(), "exe", &executable, 0) != 0)
        return std::nullopt;
    return Identity{executable.st_dev, executable.st_ino};
}

bool QRVPeerProcess::hasLoaderVariables() const
{
    return environmentHasLoaderVariables(m_folder.get(), &m_lookedEnvironment);
}

void QRVPeerProcess::endLook() const
{
    m_lookedEnvironment.reset();
}

bool QRVPeerProcess::isShieldedFromTracers() const
{
    // The folder's owner is asked of the kernel for each fstat: root's while the process is not
    // dumpable, and once it has no memory (a zombie) or is gone.
    struct stat folder {};
    if (!m_mayBeShielded || ::fstat(m_namespaces.get(), &folder) != 0 || folder.st_uid != 0)
        return false;
    // Still the memory of the program admitted: an exec in between left it dumpable for a while.
    char first = 0;
    return ::pread(m_admittedEnvironment.get(), &first, 1, 0) == 1;
}

bool QRVPeerProcess::isTraced() const
{
    // Shielded before the threads are read and at every look since: nobody but root can have
    // attached a tracer after that reading.
    const bool shielded = isShieldedFromTracers();
    if (shielded && m_untracedWhileShielded)
        return false;
    m_untracedWhileShielded = false;
    if (isAnyThreadTraced())
        return true;
    m_untracedWhileShielded = shielded;
    return false;
}

bool QRVPeerProcess::isAnyThreadTraced() const
{
    // The first thread through the status file taken at admission; every other one through the
    // process's task folder, listed anew for each look, since a tracer attached to any thread
    // can change the memory they all share. Each of those is found in the folder of this
    // process, so a thread of another process cannot stand in for one.
    const std::optional<long> first = tracerOfStatus(m_status.get());
    if (!first || *first != 0)
        return true;
    if (::lseek(m_threads.get(), 0, SEEK_SET) != 0)
        return true;
    for (KeptThread &kept : m_keptThreads)
        kept.listed = false;
    alignas(dirent64) char listing[4096];
    for (;;) {
        const ssize_t count = ::getdents64(m_threads.get(), listing, sizeof listing);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return true;
        if (count == 0)
            break;
        for (ssize_t offset = 0; offset < count;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(listing + offset);
            offset += entry->d_reclen;
            const std::string_view name(entry->d_name);
            pid_t thread = 0;
            const auto [rest, failure] = std::from_chars(name.data(), name.data() + name.size(), thread);
            if (name.empty() || failure != std::errc() || rest != name.data() + name.size() || thread == m_pid)
                continue;
            if (isThreadTraced(thread))
                return true;
        }
    }
    // Threads that ended give their room to later ones.
    std::erase_if(m_keptThreads, [](const KeptThread &kept) { return !kept.listed; });
    return false;
}

bool QRVPeerProcess::isThreadTraced(pid_t thread) const
{
    const auto kept = std::find_if(m_keptThreads.begin(), m_keptThreads.end(),
                                   [thread](const KeptThread &candidate) { return candidate.thread == thread; });
    if (kept != m_keptThreads.end()) {
        kept->listed = true;
        const std::optional<long> tracer = tracerOfStatus(kept->status.get());
        if (tracer)
            return *tracer != 0;
        // A kept file whose thread ended while another one got its number since: that one is
        // looked at through a file of its own.
        if (errno != ESRCH)
            return true;
        m_keptThreads.erase(kept);
    }
    char path[32];
    std::snprintf(path, sizeof path, "%d/status", int(thread));
    QRVFileDescriptor status(::openat(m_threads.get(), path, O_RDONLY | O_CLOEXEC));
    // A thread that ended since the listing has no tracer any more.
    if (!status.isValid())
        return errno != ENOENT;
    const std::optional<long> tracer = tracerOfStatus(status.get());
    if (!tracer)
        return errno != ESRCH;
    if (*tracer == 0 && m_keptThreads.size() < MaximumKeptThreads)
        m_keptThreads.push_back({thread, std::move(status), true});
    return *tracer != 0;
}

bool QRVPeerProcess::isUntampered() const
{
    return m_folder.isValid() && !hasLoaderVariables() && !isTraced();
}

bool QRVPeerProcess::isUnchanged() const
{
    // Identity before the other checks and again after them, so that an exec between the reads
    // is seen.
    if (!m_folder.isValid())
        return false;
    const std::optional<Identity> now = currentIdentity();
    if (!now || !(*now == m_identity) || !isUntampered())
        return false;
    const std::optional<Identity> after = currentIdentity();
    return after && *after == m_identity;
}
