/*
 * Keeps a network namespace alive by parking a forked child in it, and offers two ways inside. The
 * constructor forks, the child prepares its namespaces and sends one errno value through a pipe,
 * and the parent records the child's pid only when that value is 0. launcherArguments() passes the
 * pid to nsenter for whole programs, while enter() and leave() move just the calling thread. The
 * destructor leaves first and then kills and reaps the child.
 */
#include "support/PrivateNetwork.h"

#include "platform/LoopbackNetwork.h"

#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const Nsenter = "/usr/bin/nsenter";

// Runs in the forked holder, so only system calls: the parent may have other threads.
int prepareNamespace()
{
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return errno;
    // Where / is a shared mount, the tmpfs mounted next would otherwise propagate back to the
    // machine's own /run.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return errno;
    const int marker = ::open(LoopbackNetwork::MarkerPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker < 0)
        return errno;
    ::close(marker);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that bringing lo up keeps those already set; a new network
    // namespace starts with lo down.
    int result = ::ioctl(fd, SIOCGIFFLAGS, &request);
    if (result == 0) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        result = ::ioctl(fd, SIOCSIFFLAGS, &request);
    }
    // errno is saved before close(), which may overwrite it.
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

PrivateNetwork::PrivateNetwork()
{
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("a private network namespace needs root");
        return;
    }
    if (!QFileInfo(QString::fromLatin1(Nsenter)).isExecutable()) {
        m_reason = QStringLiteral("%1 is missing (package util-linux)").arg(QString::fromLatin1(Nsenter));
        return;
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        m_reason = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl() took effect sends no signal any more; the changed
        // parent pid reveals that case.
        if (::getppid() != parent)
            ::_exit(1);
        // The holder never runs anything, but it would keep every descriptor of the test open
        // for as long as it lives; a pipe a test waits on would then never reach its end.
        if (::close_range(3, report[1] - 1, 0) != 0 || ::close_range(report[1] + 1, ~0U, 0) != 0) {
            // Fallback where close_range() fails, for instance on a kernel without it. The pipe's
            // write end is spared, as the report still has to go through it.
            for (int fd = 3; fd < 4096; ++fd) {
                if (fd != report[1])
                    ::close(fd);
            }
        }
        const int error = prepareNamespace();
        (void)::write(report[1], &error, sizeof error);
        ::close(report[1]);
        if (error != 0)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    int error = 0;
    // The parent has closed its own write end by now, so a child that dies without reporting gives
    // end of file here instead of a hang.
    const ssize_t received = pid > 0 ? ::read(report[0], &error, sizeof error) : -1;
    ::close(report[0]);
    if (pid < 0 || received != sizeof error || error != 0) {
        m_reason = QStringLiteral("this machine allows no private network namespace (%1)")
                       .arg(QString::fromLocal8Bit(std::strerror(pid < 0 ? errno : error)));
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return;
    }
    m_holder = pid;
}

PrivateNetwork::~PrivateNetwork()
{
    leave();
    if (m_holder > 0) {
        ::kill(m_holder, SIGKILL);
        ::waitpid(m_holder, nullptr, 0);
    }
}

QString PrivateNetwork::launcher() const
{
    return QString::fromLatin1(Nsenter);
}

QStringList PrivateNetwork::launcherArguments(const QString &program, const QStringList &arguments) const
{
    return QStringList{QStringLiteral("--target"), QString::number(m_holder), QStringLiteral("--net"),
                       QStringLiteral("--mount"), QStringLiteral("--"), program}
           + arguments;
}

bool PrivateNetwork::enter()
{
    // Entering does not nest: a second call would overwrite the descriptor that leads back, so it
    // is refused until leave().
    if (m_holder <= 0 || m_originalNetwork >= 0)
        return false;
    const QByteArray path = "/proc/" + QByteArray::number(m_holder) + "/ns/net";
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (target < 0)
        return false;
    // Network namespaces belong to threads, so this goes through thread-self; /proc/self would
    // give the main thread's.
    m_originalNetwork = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const bool entered = m_originalNetwork >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    ::close(target);
    if (!entered && m_originalNetwork >= 0) {
        ::close(m_originalNetwork);
        m_originalNetwork = -1;
    }
    return entered;
}

// setns() acts on the calling thread, so this must run on the thread that called enter(). Without
// a successful enter() before it, it does nothing.
void PrivateNetwork::leave()
{
    if (m_originalNetwork < 0)
        return;
    ::setns(m_originalNetwork, CLONE_NEWNET);
    ::close(m_originalNetwork);
    m_originalNetwork = -1;
}
