#pragma once

#include <csignal>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a process that attaches to the thread as its tracer (PTRACE_SEIZE, so the thread goes
// on running), as the user given or as this process's own, and waits until it has tried; its pid
// when it is attached, else -1 (it has ended then). Ending it detaches the tracer.
inline pid_t startTracerOf(pid_t thread, std::optional<uid_t> user = std::nullopt)
{
    int attached[2];
    if (thread <= 0 || ::pipe2(attached, O_CLOEXEC) != 0)
        return -1;
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        ::close(attached[0]);
        const bool dropped = !user || (::setresgid(*user, *user, *user) == 0 && ::setresuid(*user, *user, *user) == 0);
        const char result = dropped && ::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) == 0 ? 'y' : 'n';
        (void)!::write(attached[1], &result, 1);
        if (result != 'y')
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(attached[1]);
    char result = 'n';
    const bool told = tracer > 0 && ::read(attached[0], &result, 1) == 1;
    ::close(attached[0]);
    if (told && result == 'y')
        return tracer;
    if (tracer > 0) {
        ::kill(tracer, SIGKILL);
        ::waitpid(tracer, nullptr, 0);
    }
    return -1;
}

// A thread of this test process, other than its first, that a child process attaches to as its
// tracer (PTRACE_SEIZE, so the thread goes on running). Ending the child detaches the tracer.
class TracedThread
{
public:
    TracedThread()
    {
        if (::pipe2(m_release, O_CLOEXEC) != 0 || ::pipe2(m_told, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] {
            const pid_t id = ::gettid();
            if (::write(m_told[1], &id, sizeof id) != sizeof id)
                return;
            char byte = 0;
            while (::read(m_release[0], &byte, 1) < 0 && errno == EINTR) {
            }
        });
        if (::read(m_told[0], &m_thread_id, sizeof m_thread_id) != sizeof m_thread_id)
            m_thread_id = -1;
    }
    ~TracedThread()
    {
        detach();
        if (m_thread.joinable()) {
            char byte = 'x';
            (void)!::write(m_release[1], &byte, 1);
            m_thread.join();
        }
        for (const int descriptor : {m_release[0], m_release[1], m_told[0], m_told[1]})
            ::close(descriptor);
    }

    pid_t threadID() const { return m_thread_id; }

    // Starts the tracer and waits until it is attached; false when it could not attach.
    bool attach()
    {
        m_tracer = startTracerOf(m_thread_id);
        return m_tracer > 0;
    }
    // Ends the tracer; once this returns the thread has none.
    void detach()
    {
        if (m_tracer <= 0)
            return;
        ::kill(m_tracer, SIGKILL);
        ::waitpid(m_tracer, nullptr, 0);
        m_tracer = -1;
    }

private:
    int m_release[2] = {-1, -1};
    int m_told[2] = {-1, -1};
    std::thread m_thread;
    pid_t m_thread_id = -1;
    pid_t m_tracer = -1;
};
