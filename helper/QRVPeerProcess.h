#pragma once

#include "helper/QRVFileDescriptor.h"

#include <optional>
#include <vector>

#include <sys/types.h>

// The process at the other end of a connection, as /proc tells of it: its identifier, when it
// started and the executable file it runs. Whether the peer of a connection is still the process
// that was admitted, running what it ran then, is told by descriptors taken when it was first
// seen: its /proc folder, its "status" file and its task folder stay bound to the process they
// named then, so once that process is gone nothing can be read or looked up through them, even
// when another process has got the identifier meanwhile. Through the folder the executable is
// looked up for each look: an exec changes it (and keeps identifier and start time), a process
// that has ended has none. The start time, read once, tells nothing more: it could only differ
// for another process, which the bound descriptors never show.
//
// A peer is also refused while anything can make it run code other than its executable's: a
// loader variable in the environment it was started with (LD_PRELOAD, LD_AUDIT,
// LD_LIBRARY_PATH), or a tracer attached to any of its threads (all of them share its memory).
// The status file is made anew by each read from its start, so it is read again rather than
// opened again; the environment file is opened for each look, since an open one keeps showing
// the memory of the program that ran when it was opened. The task folder lists the threads as
// they are at each look.
//
// A tracer can only be attached by a process the kernel lets do so: one of the same user, unless
// the traced process is not dumpable, and then only one with CAP_SYS_PTRACE over the user
// namespace its program was started in. The application makes itself non-dumpable before it
// makes any thread. So for a peer that is not root and runs in the helper's own user namespace,
// every thread is looked at once, when it is first seen; from then on, as long as each look finds
// it still not dumpable, no tracer can have been attached since, and the look asks the kernel
// only that, instead of reading every thread's status (the dearest part of the check by far). The
// kernel shows a process that is not dumpable by giving some of its /proc files to root, among
// them the "ns" folder, whose owner it works out anew for each fstat; a process that has ended
// shows as root's as well, which the lookup of its executable after it catches. A peer that is
// dumpable at any look, or is root (whose files are root's whatever it is), or runs in another
// user namespace (whose owner may trace it), has every thread looked at again.
//
// An exec makes a process dumpable until the new program clears the flag again, and an exec of
// the same executable changes nothing else looked at here; so the short look also reads a byte of
// the environment file opened at admission, which reads empty once the memory it was opened on
// has given way to another program's. A peer with an empty environment gets the whole look each
// time. What this still takes for granted: that the peer's own code does not raise the flag by
// prctl and clear it again between two looks, which the application never does. "Nobody but
// root" also stands for any process given CAP_SYS_PTRACE, which may attach between two looks
// unseen as root may.
//
// That byte tells of an exec only while nothing else holds the memory the peer ran in: the
// kernel reads the file on as long as any process uses that memory, and a clone made with
// CLONE_VM (a vfork child before it execs, or one the peer made so on purpose) or a device that
// keeps its owner's memory (vhost) goes on using it after the peer has exec'd or ended. So the
// executable and the environment are looked at by every look, the short one too: they alone tell
// then of another program, of a loader variable given to the same program again, and of a peer
// that has ended. The same program exec'd again without one, in that case, is not told apart; the
// peer's own code has to set that up, as the prctl above.
class QRVPeerProcess
{
public:
    // Null when the process is gone or /proc does not tell. Given the process descriptor of the
    // connection's peer (-1 for none), also null unless the /proc folder taken is that process's
    // own: an identifier names whichever process has it when /proc is asked, and the peer may
    // have ended and its identifier been given to another process before.
    static std::optional<QRVPeerProcess> ofProcess(pid_t pid, int processDescriptor = -1)
    {
        return ofProcess(pid, processDescriptor, 0);
    }
    // The same, where user is the user the kernel names as the peer of the connection; for root
    // every look reads every thread.
    static std::optional<QRVPeerProcess> ofProcess(pid_t pid, int processDescriptor, uid_t user);

    pid_t pid() const { return m_pid; }
    unsigned long long startTime() const { return m_startTime; }
    dev_t executableDevice() const { return m_identity.device; }
    ino_t executableInode() const { return m_identity.inode; }

    // Whether the process may be served: neither loader variables in its environment nor a
    // tracer; false as well when either cannot be read.
    bool isUntampered() const;
    // Whether the process is still the same one, running the same executable, and untampered.
    bool isUnchanged() const;
    // Lets go of what the last look opened (the environment file it read): the caller does so
    // once it has answered the request the look was for, so that closing it is no part of the
    // answer's way. A look that is not ended is ended by the next one.
    void endLook() const;

    bool operator==(const QRVPeerProcess &other) const
    {
        return m_pid == other.m_pid && m_startTime == other.m_startTime && m_identity == other.m_identity;
    }

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity &) const = default;
    };

    // The executable of the process; none once it is gone.
    std::optional<Identity> currentIdentity() const;
    bool hasLoaderVariables() const;
    bool isTraced() const;
    // Whether the kernel lets no one but root attach a tracer to the process now: not dumpable,
    // or gone (which the executable's lookup tells apart).
    bool isShieldedFromTracers() const;
    bool isAnyThreadTraced() const;
    bool isThreadTraced(pid_t thread) const;

    pid_t m_pid = -1;
    unsigned long long m_startTime = 0;
    Identity m_identity;
    QRVFileDescriptor m_folder;
    QRVFileDescriptor m_status;
    QRVFileDescriptor m_threads;
    QRVFileDescriptor m_namespaces;
    // The environment file as opened at admission: it reads nothing once the process has exec'd.
    QRVFileDescriptor m_admittedEnvironment;
    // The environment file the last look opened and read, until endLook.
    mutable QRVFileDescriptor m_lookedEnvironment;
    // A peer that is not root and in the helper's user namespace, whose dumpability tells.
    bool m_mayBeShielded = false;
    // Every thread was found untraced by a look that had found the process shielded just before
    // reading them, and every look since has found it shielded.
    mutable bool m_untracedWhileShielded = false;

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
