#include "foundation/NSProcessInfoQRVAdditions.h"

#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/ProcessStatRecord.h"
#include "platform/SystemVersionFile.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Marks the cache as not computed yet; as a code it would stand for 9.9.9, a version this
// system never runs on.
constexpr qint64 NotComputed = 0x999;
std::atomic<qint64> cachedVersionCode{NotComputed};

// The kernel's PF_KTHREAD task flag, as shown in field 9 of /proc/<pid>/stat.
constexpr unsigned long KernelThreadFlag = 0x00200000;

struct ProcessRecord
{
    QByteArray commandName;
    unsigned long flags = 0;
};

// Reads a small file of /proc/<pid> whole; false when the process has gone or the file is
// unreadable.
bool readProcFile(pid_t pid, const char *name, char *buffer, size_t capacity, size_t *length)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t used = 0;
    while (used < capacity - 1) {
        const ssize_t got = ::read(fd, buffer + used, capacity - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += size_t(got);
    }
    ::close(fd);
    buffer[used] = '\0';
    *length = used;
    return used > 0;
}

bool readProcessRecord(pid_t pid, ProcessRecord *record)
{
    char buffer[4096];
    size_t length = 0;
    if (!readProcFile(pid, "stat", buffer, sizeof buffer, &length))
        return false;
    const std::optional<ProcessStatRecord> stat = ProcessStatRecord::parse(std::string_view(buffer, length));
    const std::optional<unsigned long long> flags = stat ? stat->numberField(ProcessStatRecord::FlagsField) : std::nullopt;
    if (!flags)
        return false;
    record->commandName = QByteArray(stat->commandName().data(), qsizetype(stat->commandName().size()));
    record->flags = static_cast<unsigned long>(*flags);
    return true;
}

// The thread-group identifier and effective user ID from "/proc/<pid>/status".
bool readProcessStatus(pid_t pid, pid_t *threadGroup, uid_t *effectiveUserID)
{
    char buffer[8192];
    size_t length = 0;
    if (!readProcFile(pid, "status", buffer, sizeof buffer, &length))
        return false;
    bool haveGroup = false;
    bool haveUser = false;
    for (const QByteArray &line : QByteArray(buffer, qsizetype(length)).split('\n')) {
        if (line.startsWith("Tgid:")) {
            *threadGroup = pid_t(line.mid(5).trimmed().toInt(&haveGroup));
        } else if (line.startsWith("Uid:")) {
            // Real, effective, saved and file-system user IDs, in this order.
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            if (ids.size() >= 2)
                *effectiveUserID = uid_t(ids.at(1).toUInt(&haveUser));
        }
    }
    return haveGroup && haveUser;
}

bool commandNamesMatch(const QByteArray &commandName, const QByteArray &name)
{
    return std::strncmp(commandName.constData(), name.constData(),
                        size_t(NSProcessInfoQRVAdditions::CommandNameLength))
           == 0;
}

} // namespace

qint64 NSProcessInfoQRVAdditions::versionCode(qint64 major, qint64 minor, qint64 patch)
{
    return (major / 10) * 0x1000 + (major % 10) * 0x100 + minor * 0x10 + patch;
}

qint64 NSProcessInfoQRVAdditions::versionCodeOfProductVersion(const QString &productVersion)
{
    const QStringList parts = productVersion.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    qint64 numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < std::min<qsizetype>(parts.size(), 3); ++i)
        numbers[i] = parts.at(i).toLongLong();
    return versionCode(numbers[0], numbers[1], numbers[2]);
}

QString NSProcessInfoQRVAdditions::marketingName(qint64 versionCode)
{
    if (versionCode < 0x1080)
        return QStringLiteral("Mac OS X");
    if (versionCode < 0x10C0)
        return QStringLiteral("OS X");
    return QStringLiteral("macOS");
}

bool NSProcessInfoQRVAdditions::isHighSierraOrLater(qint64 versionCode)
{
    return versionCode > 0x10CF;
}

qint64 NSProcessInfoQRVAdditions::operatingSystemVersionCode()
{
    const qint64 cached = cachedVersionCode.load(std::memory_order_relaxed);
    if (cached != NotComputed)
        return cached;
    // A root without a readable version file is a broken installation; it counts as version
    // 0.0.0, as the platform would answer for a version it cannot tell, and says so once.
    Error error;
    const QString version = SystemVersionFile::productVersion(&error);
    if (version.isEmpty()) {
        Log::defaultLog().error(QStringLiteral("NSProcessInfoQRVAdditions: the system version cannot be read: %1")
                                    .arg(error.localizedDescription()));
    }
    const qint64 code = versionCodeOfProductVersion(version);
    cachedVersionCode.store(code, std::memory_order_relaxed);
    return code;
}

QString NSProcessInfoQRVAdditions::operatingSystemMarketingName()
{
    return marketingName(operatingSystemVersionCode());
}

std::optional<QList<pid_t>> NSProcessInfoQRVAdditions::identifiersForRunningProcessesNamed(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    const QByteArray wanted = name.toUtf8();
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    QList<pid_t> identifiers;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        ProcessRecord record;
        // A process that ended between the listing and the read is simply no longer there.
        if (!readProcessRecord(pid_t(pid), &record) || (record.flags & KernelThreadFlag))
            continue;
        if (commandNamesMatch(record.commandName, wanted))
            identifiers.append(pid_t(pid));
    }
    ::closedir(proc);
    std::sort(identifiers.begin(), identifiers.end());
    return identifiers;
}

bool NSProcessInfoQRVAdditions::isProcessRunningWithName(const QString &name)
{
    if (name.isEmpty())
        return false;
    const std::optional<QList<pid_t>> identifiers = identifiersForRunningProcessesNamed(name);
    return identifiers && !identifiers->isEmpty();
}

std::optional<QString> NSProcessInfoQRVAdditions::processNameForProcessID(pid_t processID, uid_t *effectiveUserID)
{
    if (processID <= 0)
        return std::nullopt;
    ProcessRecord record;
    pid_t threadGroup = 0;
    uid_t user = 0;
    // /proc also answers for the identifiers of a process's further threads, which are not
    // processes of their own.
    if (!readProcessRecord(processID, &record) || !readProcessStatus(processID, &threadGroup, &user)
        || threadGroup != processID)
        return std::nullopt;
    if (effectiveUserID)
        *effectiveUserID = user;
    return QString::fromUtf8(record.commandName);
}
