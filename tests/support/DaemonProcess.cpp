#include "support/DaemonProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The script that runs a program with a "/tmp" of its own; the tests' launcher of the programs
// that check passwords through pam_wrapper runs them with it as well.
const QString PrivateTemporaryFolderScript = QStringLiteral(TARNWICK_SOURCE_DIR "/tests/support/private-tmp");

} // namespace

DaemonProcess::~DaemonProcess()
{
    stop();
}

void DaemonProcess::setPrivateTemporaryFolder(const QStringList &pathsKeptInView)
{
    m_privateTemporaryFolder = true;
    m_pathsKeptInView = pathsKeptInView;
}

bool DaemonProcess::start(const QString &program, const QStringList &arguments, const QStringList &environment,
                          const QString &logPath)
{
    if (m_pid > 0)
        return false;
    std::vector<QByteArray> storage;
    // The variables given for the daemon alone: the programs that set up a private "/tmp" run
    // without them (a preloaded pam_wrapper would make its folders in the machine's "/tmp").
    QStringList daemonEnvironment = environment;
    if (m_privateTemporaryFolder) {
        // A mount namespace of its own (unshare and env exec in place, as the script does, so
        // the process id stays the daemon's), in which the script covers "/tmp". The programs
        // and fixtures a daemon runs come from the build and source folders.
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sh"));
        const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
        if (unshare.isEmpty() || shell.isEmpty() || env.isEmpty())
            return false;
        const QStringList launcher = QStringList{unshare, QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                                 QStringLiteral("private"), QStringLiteral("--"), shell,
                                                 PrivateTemporaryFolderScript}
            + m_pathsKeptInView + QStringList{QStringLiteral(TARNWICK_BINARY_DIR), QStringLiteral(TARNWICK_SOURCE_DIR)}
            + QStringList{QStringLiteral("--"), env} + environment;
        for (const QString &item : launcher)
            storage.push_back(QFile::encodeName(item));
        daemonEnvironment.clear();
    }
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStorage;
    for (char **entry = environ; *entry; ++entry)
        envStorage.emplace_back(*entry);
    for (const QString &entry : daemonEnvironment)
        envStorage.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &item : envStorage)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    const QByteArray log = logPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(logPath);
    // The child reports here why it could not start; an exec that succeeds closes it empty.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0)
            ::dup2(in, STDIN_FILENO);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        (void)::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == ssize_t(sizeof error)) {
        ::waitpid(pid, nullptr, 0);
        QFile logFile(QFile::decodeName(log));
        if (!logPath.isEmpty() && logFile.open(QIODevice::WriteOnly | QIODevice::Append))
            logFile.write("cannot start " + QFile::encodeName(program) + ": " + std::strerror(error) + '\n');
        return false;
    }
    m_pid = pid;
    return true;
}

bool DaemonProcess::isRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    if (result == m_pid) {
        m_status = status;
        m_pid = -1;
        return false;
    }
    return true;
}

bool DaemonProcess::waitUntil(const std::function<bool()> &ready, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (ready())
            return true;
        if (!isRunning())
            return false;
        QThread::msleep(20);
    }
    return ready();
}

int DaemonProcess::stop(int graceMs)
{
    if (m_pid <= 0)
        return m_status;
    ::kill(m_pid, SIGTERM);
    QElapsedTimer timer;
    timer.start();
    while (isRunning() && timer.elapsed() < graceMs)
        QThread::msleep(10);
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_status = status;
        m_pid = -1;
    }
    return m_status;
}

bool DaemonProcess::isListeningOnTcp(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}
