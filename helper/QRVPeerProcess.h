#pragma once

#include <optional>

#include <sys/types.h>

// The process at the other end of a connection, as /proc tells of it: its identifier, when it
// started and the executable file it runs. A process that exec's another program keeps its
// identifier and start time but changes its executable; another process that got the same
// identifier later has another start time. So the three together tell whether the peer of a
// connection is still the process that was admitted, running what it ran then.
//
// A peer is also refused while anything can make it run code other than its executable's: a
// loader variable in the environment it was started with (LD_PRELOAD, LD_AUDIT,
// LD_LIBRARY_PATH), or a tracer attached to it.
class QRVPeerProcess
{
public:
    // Null when the process is gone or /proc does not tell.
    static std::optional<QRVPeerProcess> ofProcess(pid_t pid);

    pid_t pid() const { return m_pid; }
    unsigned long long startTime() const { return m_startTime; }
    dev_t executableDevice() const { return m_device; }
    ino_t executableInode() const { return m_inode; }

    // Whether the process's environment sets a variable that makes the loader run other code;
    // true as well when the environment cannot be read.
    static bool hasLoaderVariables(pid_t pid);
    // Whether a tracer is attached to the process; true as well when its status cannot be read.
    static bool isTraced(pid_t pid);

    // Whether the process may be served: neither loader variables nor a tracer.
    bool isUntampered() const;
    // Whether the process with this identifier is still the same one, running the same executable,
    // and untampered.
    bool isUnchanged() const;

    bool operator==(const QRVPeerProcess &other) const
    {
        return m_pid == other.m_pid && m_startTime == other.m_startTime && m_device == other.m_device
               && m_inode == other.m_inode;
    }

private:
    pid_t m_pid = -1;
    unsigned long long m_startTime = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
