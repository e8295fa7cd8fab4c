#pragma once

#include "helper/QRVFileDescriptor.h"

#include <optional>
#include <vector>

#include <sys/types.h>

// The process at the other end of a connection, as /proc tells of it: its identifier, when it
// started and the executable file it runs. A process that exec's another program keeps its
// identifier and start time but changes its executable; another process that got the same
// identifier later has another start time. So the three together tell whether the peer of a
// connection is still the process that was admitted, running what it ran then.
//
// A peer is also refused while anything can make it run code other than its executable's: a
// loader variable in the environment it was started with (LD_PRELOAD, LD_AUDIT,
// LD_LIBRARY_PATH), or a tracer attached to any of its threads (all of them share its memory).
//
// Every later look goes through descriptors taken when the process was first seen: its /proc
// folder and its "stat" and "status" files stay bound to the process they named then, so once
// that process is gone nothing can be read through them, even when another process has got the
// identifier meanwhile. Its task folder, kept as well, lists its threads as they are at each look. Those two files are made anew by each read from their start, so they are
// read again rather than opened again; the environment file is opened for each look, since an
// open one keeps showing the memory of the program that ran when it was opened.
class QRVPeerProcess
{
public:
    // Null when the process is gone or /proc does not tell.
    static std::optional<QRVPeerProcess> ofProcess(pid_t pid);

    pid_t pid() const { return m_pid; }
    unsigned long long startTime() const { return m_identity.startTime; }
    dev_t executableDevice() const { return m_identity.device; }
    ino_t executableInode() const { return m_identity.inode; }

    // Whether the process may be served: neither loader variables in its environment nor a
    // tracer; false as well when either cannot be read.
    bool isUntampered() const;
    // Whether the process is still the same one, running the same executable, and untampered.
    bool isUnchanged() const;

    bool operator==(const QRVPeerProcess &other) const
    {
        return m_pid == other.m_pid && m_identity == other.m_identity;
    }

private:
    struct Identity
    {
        unsigned long long startTime = 0;
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity &) const = default;
    };

    // The start time and the executable of the process; none once it is gone.
    std::optional<Identity> currentIdentity() const;
    bool hasLoaderVariables() const;
    bool isTraced() const;
    bool isThreadTraced(pid_t thread) const;

    pid_t m_pid = -1;
    Identity m_identity;
    QRVFileDescriptor m_folder;
    QRVFileDescriptor m_stat;
    QRVFileDescriptor m_status;
    QRVFileDescriptor m_threads;

    // The status files of a few further threads stay open from one look to the next, which
    // saves opening them for each request; a client with more threads has the others opened for
    // each look, so that no client can make the helper hold more than a few descriptors for it.
    static constexpr size_t MaximumKeptThreads = 6;
    struct KeptThread
    {
        pid_t thread = 0;
        QRVFileDescriptor status;
        bool listed = false;
    };
    // Looks are made by one thread at a time (the connection's reader), so they may keep these.
    mutable std::vector<KeptThread> m_keptThreads;
};
