#include "ChildWithIdentifier.h"
#include "TracedThread.h"
#include "helper/QRVPeerProcess.h"
#include "platform/ProcessDescriptorCalls.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

namespace {

// /bin/sleep run with exactly the environment given; the pid once the exec has happened.
pid_t sleepWithEnvironment(const std::vector<std::string> &environment)
{
    int execed[2];
    if (::pipe2(execed, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> entries;
    for (const std::string &entry : environment)
        entries.push_back(const_cast<char *>(entry.c_str()));
    entries.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        char sleep[] = "sleep";
        char duration[] = "300";
        char *arguments[] = {sleep, duration, nullptr};
        ::execve("/bin/sleep", arguments, entries.data());
        ::_exit(1);
    }
    ::close(execed[1]);
    char byte = 0;
    const bool ran = pid > 0 && ::read(execed[0], &byte, 1) == 0;
    ::close(execed[0]);
    return ran ? pid : -1;
}

struct EnvironmentCase
{
    const char *what;
    // Where the entry begins in the environment's text, and the entry.
    size_t offset;
    std::string entry;
    bool refused;
};

} // namespace

// The environment is read piece by piece through a room of fixed size: a loader variable is
// seen wherever it lies, also when its name is cut between two pieces or its value runs over
// several, and a name that only ends like one is no loader variable.
TEST(QRVPeerProcess, ALoaderVariableIsSeenAnywhereInALongEnvironment)
{
    const EnvironmentCase cases[] = {
        {"at the start", 0, "LD_PRELOAD=/nonexistent/preload.so", true},
        {"name cut by a piece's end", 16384 - 5, "LD_LIBRARY_PATH=/nonexistent", true},
        {"name ends at a piece's end", 16384 - 16, "LD_LIBRARY_PATH=/nonexistent", true},
        {"at a piece's start", 16384, "LD_AUDIT=/nonexistent/audit.so", true},
        {"value over several pieces", 1000, "LD_LIBRARY_PATH=/" + std::string(40000, 'v'), true},
        {"far on", 50000, "LD_PRELOAD=/nonexistent/preload.so", true},
        {"only ends like one, cut", 16384 - 3, "XLD_PRELOAD=/nonexistent/preload.so", false},
        {"none", 16384 - 3, "PLAIN=value", false},
    };
    for (const EnvironmentCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> environment;
        // A padding entry "P=xxx" of the length that puts the entry at its offset.
        if (c.offset >= 3)
            environment.push_back("P=" + std::string(c.offset - 3, 'x'));
        else
            ASSERT_EQ(c.offset, 0u);
        environment.push_back(c.entry);
        environment.push_back("Z=" + std::string(20000, 'z'));
        const pid_t pid = sleepWithEnvironment(environment);
        ASSERT_GT(pid, 0);
        const std::optional<QRVPeerProcess> process = QRVPeerProcess::ofProcess(pid);
        EXPECT_TRUE(process);
        if (process)
            EXPECT_EQ(process->isUntampered(), !c.refused);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Another process that got the identifier of the admitted one, running the same executable, is
// not taken for it: the admitted process's descriptors show nothing once it is gone, and that
// alone tells. Start times would not: counted in clock ticks, the two here often share one.
TEST(QRVPeerProcess, AnotherProcessWithTheSameIdentifierIsNotTheAdmittedOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "choosing a process identifier needs root";
    std::optional<QRVPeerProcess> admitted;
    // The descriptor of the first process, as a connection of it would offer it.
    QRVFileDescriptor firstProcess;
    pid_t successor = -1;
    // The identifier may be taken by another process of the machine in the moment between; then
    // once more with a new one.
    for (int attempt = 0; attempt < 20 && successor <= 0; ++attempt) {
        const pid_t first = waitingChildWithIdentifier(0);
        ASSERT_GT(first, 0) << std::strerror(errno);
        firstProcess.reset(::pidfd_open(first, 0));
        ASSERT_TRUE(firstProcess.isValid()) << std::strerror(errno);
        ASSERT_TRUE(QRVPeerProcess::ofProcess(first, firstProcess.get()));
        admitted = QRVPeerProcess::ofProcess(first);
        ASSERT_TRUE(admitted);
        ASSERT_TRUE(admitted->isUnchanged());
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        successor = waitingChildWithIdentifier(first);
    }
    ASSERT_GT(successor, 0) << "no identifier could be taken again";
    EXPECT_EQ(successor, admitted->pid());
    EXPECT_FALSE(admitted->isUnchanged());
    EXPECT_FALSE(admitted->isUntampered());
    const std::optional<QRVPeerProcess> fresh = QRVPeerProcess::ofProcess(successor);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->isUnchanged());
    // A connection of the first process, admitted only now, is not taken for the successor.
    EXPECT_FALSE(QRVPeerProcess::ofProcess(successor, firstProcess.get()));
    ::kill(successor, SIGKILL);
    ::waitpid(successor, nullptr, 0);
}

namespace {

constexpr uid_t Nobody = 65534;

// A child that runs as an unprivileged user with a second thread, dumpable or not as it is told;
// in a user namespace of its own when asked.
class UnprivilegedChild
{
public:
    enum Command : char { BecomeDumpable = 'd', BecomeNonDumpable = 'n' };

    UnprivilegedChild(bool dumpable, bool ownUserNamespace = false)
    {
        if (::pipe2(m_commands, O_CLOEXEC) != 0 || ::pipe2(m_answers, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Changing the user leaves a process non-dumpable already; the child says so itself
            // all the same, as the application does.
            if (::setresgid(Nobody, Nobody, Nobody) != 0 || ::setresuid(Nobody, Nobody, Nobody) != 0
                || (ownUserNamespace && ::unshare(CLONE_NEWUSER) != 0)
                || ::prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0) != 0)
                ::_exit(1);
            std::thread second([this] {
                const pid_t id = ::gettid();
                (void)!::write(m_answers[1], &id, sizeof id);
                for (;;)
                    ::pause();
            });
            second.detach();
            char command = 0;
            while (::read(m_commands[0], &command, 1) == 1) {
                const int done = ::prctl(PR_SET_DUMPABLE, command == BecomeDumpable ? 1 : 0);
                (void)!::write(m_answers[1], &done, sizeof done);
            }
            ::_exit(0);
        }
        if (m_pid < 0 || ::read(m_answers[0], &m_second, sizeof m_second) != sizeof m_second)
            m_second = -1;
    }
    ~UnprivilegedChild()
    {
        end();
        for (const int descriptor : {m_commands[0], m_commands[1], m_answers[0], m_answers[1]})
            ::close(descriptor);
    }

    pid_t pid() const { return m_pid; }
    pid_t secondThread() const { return m_second; }
    bool tell(Command command)
    {
        int done = -1;
        return ::write(m_commands[1], &command, 1) == 1 && ::read(m_answers[0], &done, sizeof done) == sizeof done
               && done == 0;
    }
    void end()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    int m_commands[2] = {-1, -1};
    int m_answers[2] = {-1, -1};
    pid_t m_pid = -1;
    pid_t m_second = -1;
};

// Ends a tracer started by startTracerOf.
void endTracer(pid_t tracer)
{
    if (tracer > 0) {
        ::kill(tracer, SIGKILL);
        ::waitpid(tracer, nullptr, 0);
    }
}

// The owner the kernel shows for a file of the process's /proc folder, through the folder.
std::optional<uid_t> ownerIn(int folder, const char *name)
{
    struct stat file {};
    if (::fstatat(folder, name, &file, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH) != 0)
        return std::nullopt;
    return file.st_uid;
}

} // namespace

// What the peer check takes from the kernel: a process of an unprivileged user that is not
// dumpable cannot be traced by another process of that user, its "ns" folder is root's then and
// its owner's again as soon as it is dumpable, asked anew by each fstat of a kept descriptor; its
// /proc folder itself stays its user's either way; once it has ended, the kept folder reads as
// root's although nothing can be looked up in it.
TEST(QRVPeerProcess, TheKernelKeepsTracersFromANonDumpableProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a child as another user needs root";
    UnprivilegedChild child(false);
    ASSERT_GT(child.secondThread(), 0);
    const QRVFileDescriptor folder(::open(("/proc/" + std::to_string(child.pid())).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const QRVFileDescriptor namespaces(::openat(folder.get(), "ns", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(namespaces.isValid());
    const auto keptOwner = [&] { return ownerIn(namespaces.get(), ""); };

    EXPECT_EQ(keptOwner(), 0u);
    EXPECT_EQ(ownerIn(folder.get(), ""), Nobody) << "the folder itself is no sign";
    for (const pid_t thread : {child.pid(), child.secondThread()}) {
        const pid_t tracer = startTracerOf(thread, Nobody);
        EXPECT_EQ(tracer, -1) << "a tracer of the same user attached to thread " << thread;
        endTracer(tracer);
    }

    ASSERT_TRUE(child.tell(UnprivilegedChild::BecomeDumpable));
    EXPECT_EQ(keptOwner(), Nobody);
    const pid_t tracer = startTracerOf(child.secondThread(), Nobody);
    EXPECT_GT(tracer, 0) << "a dumpable process can be traced by its user";
    endTracer(tracer);

    ASSERT_TRUE(child.tell(UnprivilegedChild::BecomeNonDumpable));
    EXPECT_EQ(keptOwner(), 0u);
    child.end();
    EXPECT_EQ(keptOwner(), 0u);
    EXPECT_FALSE(ownerIn(folder.get(), "ns")) << "nothing is looked up in the folder of an ended process";
}

// A peer that is not root and not dumpable has every thread looked at once; after that, only
// whether it is still not dumpable, so a tracer that only root could attach is no longer looked
// for. Root, and a process in another user namespace, have every thread looked at each time.
TEST(QRVPeerProcess, ANonDumpablePeerIsLookedAtForTracersOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a child as another user needs root";
    struct Case
    {
        const char *what;
        uid_t connectedUser;
        bool ownUserNamespace;
        bool servedWithRootsTracer;
    };
    const Case cases[] = {
        {"a user's", Nobody, false, true},
        {"named as root's", 0, false, false},
        {"in a user namespace of its own", Nobody, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UnprivilegedChild child(false, c.ownUserNamespace);
        ASSERT_GT(child.secondThread(), 0);
        const std::optional<QRVPeerProcess> process = QRVPeerProcess::ofProcess(child.pid(), -1, c.connectedUser);
        ASSERT_TRUE(process);
        EXPECT_TRUE(process->isUnchanged());
        const pid_t tracer = startTracerOf(child.secondThread());
        ASSERT_GT(tracer, 0);
        EXPECT_EQ(process->isUnchanged(), c.servedWithRootsTracer);
        endTracer(tracer);
        EXPECT_TRUE(process->isUnchanged());
        child.end();
        EXPECT_FALSE(process->isUnchanged()) << "an ended process reads as not dumpable";
    }
}

// A tracer already attached when the peer is first seen is found, whatever the peer is.
TEST(QRVPeerProcess, ANonDumpablePeerTracedWhenFirstSeenIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a child as another user needs root";
    UnprivilegedChild child(false);
    ASSERT_GT(child.secondThread(), 0);
    const pid_t tracer = startTracerOf(child.secondThread());
    ASSERT_GT(tracer, 0);
    const std::optional<QRVPeerProcess> process = QRVPeerProcess::ofProcess(child.pid(), -1, Nobody);
    ASSERT_TRUE(process);
    EXPECT_FALSE(process->isUnchanged());
    EXPECT_FALSE(process->isUnchanged()) << "nor at the next look";
    endTracer(tracer);
    EXPECT_TRUE(process->isUnchanged());
}

// A peer that makes itself dumpable after it was admitted has every thread looked at again: a
// tracer its own user attaches to its second thread is seen, also once it is not dumpable again.
TEST(QRVPeerProcess, APeerThatBecomesDumpableIsLookedAtWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a child as another user needs root";
    for (const bool startsDumpable : {false, true}) {
        SCOPED_TRACE(startsDumpable ? "dumpable from the start" : "dumpable after admission");
        UnprivilegedChild child(startsDumpable);
        ASSERT_GT(child.secondThread(), 0);
        const std::optional<QRVPeerProcess> process = QRVPeerProcess::ofProcess(child.pid(), -1, Nobody);
        ASSERT_TRUE(process);
        EXPECT_TRUE(process->isUnchanged());
        EXPECT_TRUE(process->isUnchanged());
        if (!startsDumpable) {
            ASSERT_TRUE(child.tell(UnprivilegedChild::BecomeDumpable));
        }
        const pid_t tracer = startTracerOf(child.secondThread(), Nobody);
        ASSERT_GT(tracer, 0);
        EXPECT_FALSE(process->isUnchanged());
        ASSERT_TRUE(child.tell(UnprivilegedChild::BecomeNonDumpable));
        EXPECT_FALSE(process->isUnchanged()) << "the tracer stays attached";
        endTracer(tracer);
        EXPECT_TRUE(process->isUnchanged());
        EXPECT_TRUE(process->isUnchanged());
    }
}

namespace {

// A peer of an unprivileged user that clears its dumpable flag, and on the first command execs
// its own executable again. The new program stays dumpable until the second command, as every
// program is from its exec until it clears the flag, and tells when it has cleared it. Python,
// so that the same executable is run again; its commands and answers come on descriptors 3 and 4.
constexpr const char *ReExecutingPeer = R"(
import ctypes, os, sys
prctl = ctypes.CDLL(None).prctl
if sys.argv[1] == 'first':
    prctl(4, 0, 0, 0, 0)
    os.write(4, b'r')
    os.read(3, 1)
    os.execv(sys.executable, [sys.executable, '-c', sys.argv[2], 'again', sys.argv[2]])
os.write(4, b'w')
os.read(3, 1)
prctl(4, 0, 0, 0, 0)
os.write(4, b'n')
os.read(3, 1)
)";

} // namespace

// A peer that execs its own executable between two looks was dumpable for a while, and a tracer
// its user attached then stays when the new program clears the flag: the look after it reads
// every thread again and finds the tracer, although nothing else it looks at has changed.
TEST(QRVPeerProcess, APeerThatExecsItsOwnProgramAgainIsLookedAtWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a child as another user needs root";
    int commands[2];
    int answers[2];
    ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
    const pid_t peer = ::fork();
    if (peer == 0) {
        // dup2 leaves the copies open across the exec.
        if (::dup2(commands[0], 3) != 3 || ::dup2(answers[1], 4) != 4 || ::setresgid(Nobody, Nobody, Nobody) != 0
            || ::setresuid(Nobody, Nobody, Nobody) != 0)
            ::_exit(1);
        ::execl("/usr/bin/python3", "python3", "-c", ReExecutingPeer, "first", ReExecutingPeer, static_cast<char *>(nullptr));
        ::_exit(1);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    const auto command = [&] { return ::write(commands[1], "x", 1) == 1; };
    const auto answer = [&] {
        char byte = 0;
        return ::read(answers[0], &byte, 1) == 1 ? byte : '\0';
    };
    ASSERT_GT(peer, 0);
    ASSERT_EQ(answer(), 'r') << "the peer did not start";

    const std::optional<QRVPeerProcess> process = QRVPeerProcess::ofProcess(peer, -1, Nobody);
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->isUnchanged());
    EXPECT_TRUE(process->isUnchanged());

    ASSERT_TRUE(command());
    ASSERT_EQ(answer(), 'w') << "the peer did not exec";
    const pid_t tracer = startTracerOf(peer, Nobody);
    EXPECT_GT(tracer, 0) << "a program is dumpable after its exec until it clears the flag";
    ASSERT_TRUE(command());
    ASSERT_EQ(answer(), 'n');
    if (tracer > 0)
        EXPECT_FALSE(process->isUnchanged()) << "the tracer attached in the time after the exec went unseen";
    endTracer(tracer);
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
    ::close(commands[1]);
    ::close(answers[0]);
}

namespace {

// A peer of an unprivileged user that clears its dumpable flag and, when asked, has a process
// share its memory: a clone of it with CLONE_VM, as a vfork child is until it execs, which the
// clone does not (it waits in pause). On the first command the peer ends, or execs the program
// given, which clears the flag in turn. Its commands and answers come on descriptors 3 and 4.
// Arguments: share|alone, pause's number, then "end", or the program, its environment (entries
// joined by ';') and its arguments.
constexpr const char *MemorySharingPeer = R"(
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.prctl(4, 0, 0, 0, 0)
if sys.argv[1] == 'again':
    os.write(4, b'n')
    os.read(3, 1)
    sys.exit(0)
sibling = 0
if sys.argv[1] == 'share':
    room = 1 << 16
    stack = ctypes.create_string_buffer(room)
    libc.clone.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    # CLONE_VM | SIGCHLD; the clone calls syscall(pause's number) and never returns from it.
    sibling = libc.clone(ctypes.cast(libc.syscall, ctypes.c_void_p), ctypes.addressof(stack) + room, 0x100 | 17,
                         int(sys.argv[2]))
    if sibling <= 0:
        sys.exit(1)
os.write(4, b'r%d\n' % sibling)
os.read(3, 1)
if sys.argv[3] == 'end':
    os._exit(0)
os.execve(sys.argv[3], sys.argv[5:], dict(e.split('=', 1) for e in sys.argv[4].split(';') if e))
)";

// Ends the peer and the clone that holds its memory, however the case ends: the clone would wait
// in pause for ever.
struct PeerAndClone
{
    pid_t peer = -1;
    pid_t clone = -1;
    ~PeerAndClone()
    {
        if (clone > 0)
            ::kill(clone, SIGKILL);
        if (peer > 0) {
            ::kill(peer, SIGKILL);
            ::waitpid(peer, nullptr, 0);
        }
    }
};

} // namespace

// Once a non-dumpable peer is looked at only for its flag, an exec or its end is still told
// apart, by what every look reads besides the flag: the executable (another program; no
// executable once the peer has ended) and the environment (a loader variable, with the same
// program). That holds also when another process still has the peer's old memory, where the
// environment file opened at admission reads on as before; and whether or not the last look
// before was ended (a connection's reader ends it only once it has answered), since the file that
// look read stays open until then.
TEST(QRVPeerProcess, ANonDumpablePeerThatExecsOrEndsIsToldApartWhoeverHoldsItsMemory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a child as another user needs root";
#ifndef SYS_pause
    GTEST_SKIP() << "the clone that holds the memory waits in pause";
#else
    const std::string python = "/usr/bin/python3";
    // perl, another program, clears the flag by its syscall builtin.
    const std::string perl = "/usr/bin/perl";
    const std::string clearsFlag = "syscall(" + std::to_string(SYS_prctl) + ", 4, 0, 0, 0, 0); "
                                   "open(my $answers, '>&=', 4); syswrite($answers, 'n'); "
                                   "open(my $commands, '<&=', 3); sysread($commands, my $byte, 1);";
    struct Case
    {
        const char *what;
        std::vector<std::string> next;
    };
    const Case cases[] = {
        {"another program", {perl, "", "perl", "-e", clearsFlag}},
        {"the same program with a loader variable",
         {python, "LD_LIBRARY_PATH=/nonexistent", "python3", "-c", MemorySharingPeer, "again"}},
        {"its end", {"end"}},
    };
    for (const Case &c : cases) {
        for (const auto &[shared, ended] : {std::pair(false, false), std::pair(false, true), std::pair(true, false),
                                           std::pair(true, true)}) {
            SCOPED_TRACE(std::string(c.what) + (shared ? ", its old memory held by another process" : "")
                         + (ended ? ", the last look ended" : ", the last look's file still open"));
            int commands[2];
            int answers[2];
            ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
            // The program's path, then its environment, then its own arguments, as the peer
            // passes them to execve.
            std::vector<std::string> arguments = {"python3", "-c", MemorySharingPeer, shared ? "share" : "alone",
                                                  std::to_string(SYS_pause)};
            if (c.next.size() == 1)
                arguments.push_back(c.next[0]);
            else {
                arguments.push_back(c.next[0]);
                arguments.push_back(c.next[1]);
                arguments.insert(arguments.end(), c.next.begin() + 2, c.next.end());
            }
            PeerAndClone running;
            const pid_t peer = ::fork();
            if (peer == 0) {
                std::vector<char *> argv;
                for (std::string &argument : arguments)
                    argv.push_back(argument.data());
                argv.push_back(nullptr);
                // dup2 leaves the copies open across the exec.
                if (::dup2(commands[0], 3) != 3 || ::dup2(answers[1], 4) != 4
                    || ::setresgid(Nobody, Nobody, Nobody) != 0 || ::setresuid(Nobody, Nobody, Nobody) != 0)
                    ::_exit(1);
                ::execv(python.c_str(), argv.data());
                ::_exit(1);
            }
            ::close(commands[0]);
            ::close(answers[1]);
            ASSERT_GT(peer, 0);
            running.peer = peer;
            std::string ready;
            for (char byte = 0; ::read(answers[0], &byte, 1) == 1 && byte != '\n';)
                ready.push_back(byte);
            ASSERT_FALSE(ready.empty());
            ASSERT_EQ(ready[0], 'r') << "the peer did not start";
            running.clone = pid_t(std::stol(ready.substr(1)));
            EXPECT_EQ(running.clone > 0, shared);

            const std::optional<QRVPeerProcess> process = QRVPeerProcess::ofProcess(peer, -1, Nobody);
            ASSERT_TRUE(process);
            EXPECT_TRUE(process->isUnchanged());
            EXPECT_TRUE(process->isUnchanged()) << "looked at for its flag only";
            if (ended)
                process->endLook();
            const QRVFileDescriptor admittedEnvironment(
                ::open(("/proc/" + std::to_string(peer) + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(admittedEnvironment.isValid());

            ASSERT_EQ(::write(commands[1], "x", 1), 1);
            char byte = 0;
            if (c.next.size() == 1) {
                ASSERT_EQ(::waitpid(peer, nullptr, 0), peer);
                running.peer = -1;
            } else {
                ASSERT_EQ(::read(answers[0], &byte, 1), 1);
                ASSERT_EQ(byte, 'n') << "the next program did not clear the flag";
            }
            char first = 0;
            EXPECT_EQ(::pread(admittedEnvironment.get(), &first, 1, 0), shared ? 1 : 0)
                << "the memory the peer ran in before was " << (shared ? "not held" : "held");
            EXPECT_FALSE(process->isUnchanged());
            EXPECT_FALSE(process->isUnchanged()) << "nor at the next look";

            ::close(commands[1]);
            ::close(answers[0]);
        }
    }
#endif
}
