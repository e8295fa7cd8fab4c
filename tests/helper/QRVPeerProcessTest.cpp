#include "TracedThread.h"
#include "helper/QRVPeerProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child that waits for a byte, then runs another program; the parent learns that the exec has
// happened when the child's copy of a close-on-exec pipe closes.
class WaitingChild
{
public:
    WaitingChild()
    {
        if (::pipe2(m_go, O_CLOEXEC) != 0 || ::pipe2(m_execed, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_go[1]);
            ::close(m_execed[0]);
            char byte = 0;
            if (::read(m_go[0], &byte, 1) == 1) {
                char sleep[] = "sleep";
                char duration[] = "300";
                char *arguments[] = {sleep, duration, nullptr};
                ::execv("/bin/sleep", arguments);
            }
            ::_exit(1);
        }
        ::close(m_go[0]);
        ::close(m_execed[1]);
    }
    ~WaitingChild()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_go[1]);
        ::close(m_execed[0]);
    }

    pid_t pid() const { return m_pid; }
    // Lets the child exec and waits until it has.
    bool execAnotherProgram()
    {
        char byte = 'x';
        if (::write(m_go[1], &byte, 1) != 1)
            return false;
        return ::read(m_execed[0], &byte, 1) == 0;
    }
    void end()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    int m_go[2] = {-1, -1};
    int m_execed[2] = {-1, -1};
    pid_t m_pid = -1;
};

} // namespace

// The process as first seen stays unchanged until it runs another program, and stays changed
// once it is gone.
TEST(QRVPeerProcess, TellsWhenTheProcessRunsAnotherProgramOrIsGone)
{
    WaitingChild child;
    ASSERT_GT(child.pid(), 0);
    const std::optional<QRVPeerProcess> process = QRVPeerProcess::ofProcess(child.pid());
    ASSERT_TRUE(process);
    EXPECT_EQ(process->pid(), child.pid());
    EXPECT_GT(process->startTime(), 0u);
    EXPECT_TRUE(process->isUnchanged());
    EXPECT_TRUE(process->isUnchanged()) << "a second look at an unchanged process";

    ASSERT_TRUE(child.execAnotherProgram());
    EXPECT_FALSE(process->isUnchanged());
    const std::optional<QRVPeerProcess> after = QRVPeerProcess::ofProcess(child.pid());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->startTime(), process->startTime());
    EXPECT_FALSE(*after == *process);
    EXPECT_TRUE(after->isUnchanged());

    child.end();
    EXPECT_FALSE(after->isUnchanged());
}

TEST(QRVPeerProcess, NoProcessForIdentifiersThatNameNone)
{
    EXPECT_FALSE(QRVPeerProcess::ofProcess(0));
    EXPECT_FALSE(QRVPeerProcess::ofProcess(-1));
}

// A tracer attached to any thread can change the memory of all of them: the process counts as
// tampered with while one is attached to a thread other than its first, and as before once it
// is gone.
TEST(QRVPeerProcess, ATracerOfAnyThreadIsSeen)
{
    TracedThread thread;
    ASSERT_GT(thread.threadID(), 0);
    ASSERT_NE(thread.threadID(), ::getpid());
    const std::optional<QRVPeerProcess> process = QRVPeerProcess::ofProcess(::getpid());
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->isUnchanged());

    ASSERT_TRUE(thread.attach());
    EXPECT_FALSE(process->isUntampered());
    EXPECT_FALSE(process->isUnchanged());

    thread.detach();
    EXPECT_TRUE(process->isUnchanged());
}
