#include "helper/QRVPeerProcess.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/stat.h>

namespace {

QByteArray procPath(pid_t pid, const char *entry)
{
    return QByteArray("/proc/") + QByteArray::number(pid) + '/' + entry;
}

// /proc files report a size of 0: read until the end.
std::optional<QByteArray> readProcFile(pid_t pid, const char *entry)
{
    QFile file(QString::fromLatin1(procPath(pid, entry)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    QByteArray contents;
    for (;;) {
        char buffer[4096];
        const qint64 count = file.read(buffer, sizeof buffer);
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return contents;
        contents.append(buffer, count);
    }
}

} // namespace

std::optional<QRVPeerProcess> QRVPeerProcess::ofProcess(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> stat = readProcFile(pid, "stat");
    if (!stat)
        return std::nullopt;
    // "pid (command) state ppid ...": the command may hold blanks and parentheses, so the fields
    // are counted from the last ")". The start time is field 22, the 20th after the command.
    const qsizetype end = stat->lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(end + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    QRVPeerProcess process;
    process.m_pid = pid;
    process.m_startTime = fields.at(19).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    struct stat executable {};
    if (::stat(procPath(pid, "exe").constData(), &executable) != 0)
        return std::nullopt;
    process.m_device = executable.st_dev;
    process.m_inode = executable.st_ino;
    return process;
}

bool QRVPeerProcess::hasLoaderVariables(pid_t pid)
{
    const std::optional<QByteArray> environment = readProcFile(pid, "environ");
    if (!environment)
        return true;
    for (const QByteArray &entry : environment->split('\0')) {
        for (const char *name : {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="}) {
            if (entry.startsWith(name))
                return true;
        }
    }
    return false;
}

bool QRVPeerProcess::isTraced(pid_t pid)
{
    const std::optional<QByteArray> status = readProcFile(pid, "status");
    if (!status)
        return true;
    for (const QByteArray &line : status->split('\n')) {
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed() != "0";
    }
    return true;
}

bool QRVPeerProcess::isUntampered() const
{
    return !hasLoaderVariables(m_pid) && !isTraced(m_pid);
}

bool QRVPeerProcess::isUnchanged() const
{
    // Identity before the other checks and again after them, so that an exec between the reads
    // is seen.
    const std::optional<QRVPeerProcess> now = ofProcess(m_pid);
    if (!now || !(*now == *this) || !isUntampered())
        return false;
    const std::optional<QRVPeerProcess> after = ofProcess(m_pid);
    return after && *after == *this;
}
