#pragma once

#include <csignal>

#include <linux/sched.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// A child of this process that just waits, made with the identifier asked for (clone3's set_tid,
// open to root), or any for 0; -1 when that identifier is taken or the kernel does not offer it.
inline pid_t waitingChildWithIdentifier(pid_t wanted)
{
    clone_args arguments{};
    arguments.exit_signal = SIGCHLD;
    if (wanted > 0) {
        arguments.set_tid = reinterpret_cast<__u64>(&wanted);
        arguments.set_tid_size = 1;
    }
    const long pid = ::syscall(SYS_clone3, &arguments, sizeof arguments);
    if (pid == 0) {
        for (;;)
            ::pause();
    }
    return pid_t(pid);
}
