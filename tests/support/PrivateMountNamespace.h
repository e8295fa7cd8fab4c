#pragma once

#include <functional>
#include <optional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// The exit code a test's child gives when it cannot mount here (no root, no such file system).
constexpr int MountingRefused = 77;

// Runs body in a child process with a mount namespace of its own, whose mounts never reach the
// machine's table, and gives the code body returned as the child's exit code; nothing when the
// child could have no such namespace or could not mount (body returned MountingRefused), for the
// test to skip. body reports what it finds in its exit code, as a child cannot use the test's
// assertions.
inline std::optional<int> exitCodeInPrivateMountNamespace(const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(MountingRefused);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    if (WEXITSTATUS(status) == MountingRefused)
        return std::nullopt;
    return WEXITSTATUS(status);
}
