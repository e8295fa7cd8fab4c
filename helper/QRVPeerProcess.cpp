#include "helper/QRVPeerProcess.h"

#include <QByteArray>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The room /proc files are read into, one per thread: each connection's reader reads them for
// every request and keeps the room it needed from one request to the next.
std::vector<char> &readBuffer()
{
    thread_local std::vector<char> buffer(4096);
    return buffer;
}

// Opens a /proc file of the folder and reads it whole (they report a size of 0, so up to the end).
std::optional<std::string_view> readNewlyOpened(int folder, const char *name)
{
    const QRVFileDescriptor file(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!file.isValid())
        return std::nullopt;
    std::vector<char> &buffer = readBuffer();
    size_t length = 0;
    for (;;) {
        if (length == buffer.size())
            buffer.resize(buffer.size() * 2);
        const ssize_t count = ::read(file.get(), buffer.data() + length, buffer.size() - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return std::string_view(buffer.data(), length);
        length += size_t(count);
    }
}

// Reads an open /proc file of one record ("stat", "status") from its start: the kernel makes the
// record anew for a read at offset 0 and hands it over whole when there is room for it, so a read
// that leaves room has got all of it.
std::optional<std::string_view> readFromStart(int descriptor)
{
    std::vector<char> &buffer = readBuffer();
    for (;;) {
        const ssize_t count = ::pread(descriptor, buffer.data(), buffer.size(), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (size_t(count) < buffer.size())
            return std::string_view(buffer.data(), size_t(count));
        buffer.resize(buffer.size() * 2);
    }
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Calls visit with each piece of text between separators; stops early when visit answers true,
// and answers whether it did.
template<typename Visit>
bool anyPiece(std::string_view text, char separator, Visit visit)
{
    for (;;) {
        const size_t end = text.find(separator);
        if (visit(text.substr(0, end)))
            return true;
        if (end == std::string_view::npos)
            return false;
        text.remove_prefix(end + 1);
    }
}

} // namespace

std::optional<QRVPeerProcess> QRVPeerProcess::ofProcess(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray path = QByteArray("/proc/") + QByteArray::number(pid);
    QRVPeerProcess process;
    process.m_folder.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!process.m_folder.isValid())
        return std::nullopt;
    process.m_stat.reset(::openat(process.m_folder.get(), "stat", O_RDONLY | O_CLOEXEC));
    process.m_status.reset(::openat(process.m_folder.get(), "status", O_RDONLY | O_CLOEXEC));
    if (!process.m_stat.isValid() || !process.m_status.isValid())
        return std::nullopt;
    const std::optional<Identity> identity = process.currentIdentity();
    if (!identity)
        return std::nullopt;
    process.m_pid = pid;
    process.m_identity = *identity;
    return process;
}

std::optional<QRVPeerProcess::Identity> QRVPeerProcess::currentIdentity() const
{
    const std::optional<std::string_view> stat = readFromStart(m_stat.get());
    if (!stat)
        return std::nullopt;
    // "pid (command) state ppid ...": the command may hold blanks and parentheses, so the fields
    // are counted from the last ")". The start time is field 22, the 20th after the command.
    const size_t end = stat->rfind(')');
    if (end == std::string_view::npos || end + 2 > stat->size())
        return std::nullopt;
    std::string_view fields = stat->substr(end + 2);
    for (int skipped = 0; skipped < 19; ++skipped) {
        const size_t blank = fields.find(' ');
        if (blank == std::string_view::npos)
            return std::nullopt;
        fields.remove_prefix(blank + 1);
    }
    const std::string_view field = trimmed(fields.substr(0, fields.find(' ')));
    Identity identity;
    const auto [rest, failure] = std::from_chars(field.data(), field.data() + field.size(), identity.startTime);
    if (field.empty() || failure != std::errc() || rest != field.data() + field.size())
        return std::nullopt;
    struct stat executable {};
    if (::fstatat(m_folder.get(), "exe", &executable, 0) != 0)
        return std::nullopt;
    identity.device = executable.st_dev;
    identity.inode = executable.st_ino;
    return identity;
}

bool QRVPeerProcess::hasLoaderVariables() const
{
    const std::optional<std::string_view> environment = readNewlyOpened(m_folder.get(), "environ");
    if (!environment)
        return true;
    return anyPiece(*environment, '\0', [](std::string_view entry) {
        for (const std::string_view name : {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="}) {
            if (entry.starts_with(name))
                return true;
        }
        return false;
    });
}

bool QRVPeerProcess::isTraced() const
{
    const std::optional<std::string_view> status = readFromStart(m_status.get());
    if (!status)
        return true;
    bool traced = true;
    anyPiece(*status, '\n', [&traced](std::string_view line) {
        if (!line.starts_with("TracerPid:"))
            return false;
        traced = trimmed(line.substr(10)) != "0";
        return true;
    });
    return traced;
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
