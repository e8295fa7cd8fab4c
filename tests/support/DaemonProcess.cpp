#include "support/DaemonProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const QString TemporaryFolder = QStringLiteral("/tmp");

// A folder of the machine's "/tmp" that stays in view in a daemon's own "/tmp", at its own path.
// The child opens it once in its new mount namespace (a mount of another namespace cannot be
// bound), before its "/tmp" covers it, onto the descriptor number reserved here, and binds it
// back through that descriptor.
struct FolderKeptInView
{
    QByteArray mountPoint;
    QByteArray source;
    int descriptor = -1;
};

// The folders right under "/tmp" that hold the paths.
std::vector<FolderKeptInView> foldersKeptInView(const QStringList &paths)
{
    std::vector<FolderKeptInView> folders;
    QStringList names;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        const QString location = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
        if (!location.startsWith(TemporaryFolder + QLatin1Char('/')))
            continue;
        const QString name = location.mid(TemporaryFolder.size() + 1).section(QLatin1Char('/'), 0, 0);
        if (name.isEmpty() || names.contains(name))
            continue;
        names.append(name);
        FolderKeptInView folder;
        folder.mountPoint = QFile::encodeName(TemporaryFolder + QLatin1Char('/') + name);
        folder.descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        folder.source = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(folder.descriptor);
        folders.push_back(folder);
    }
    return folders;
}

// Runs in the forked child, so only system calls: the parent may have other threads. Returns
// 0 or the errno of the step that failed.
int enterPrivateTemporaryFolder(const std::vector<FolderKeptInView> &folders)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return errno;
    // What is mounted here must not reach the machine's own mount table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;
    for (const FolderKeptInView &folder : folders) {
        if (folder.descriptor < 0)
            return EMFILE;
        const int original = ::open(folder.mountPoint.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (original < 0)
            return errno;
        if (::dup3(original, folder.descriptor, O_CLOEXEC) < 0)
            return errno;
        ::close(original);
    }
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return errno;
    for (const FolderKeptInView &folder : folders) {
        if (::mkdir(folder.mountPoint.constData(), 0755) != 0
            || ::mount(folder.source.constData(), folder.mountPoint.constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return errno;
    }
    return 0;
}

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
    for (const QString &entry : environment)
        envStorage.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &item : envStorage)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    const QByteArray log = logPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(logPath);
    const std::vector<FolderKeptInView> folders =
        m_privateTemporaryFolder
        // The programs and fixtures a daemon runs come from the build and source folders.
        ? foldersKeptInView(m_pathsKeptInView + QStringList{QStringLiteral(TARNWICK_BINARY_DIR), QStringLiteral(TARNWICK_SOURCE_DIR)})
        : std::vector<FolderKeptInView>();
    const auto closeFolders = [&folders] {
        for (const FolderKeptInView &folder : folders) {
            if (folder.descriptor >= 0)
                ::close(folder.descriptor);
        }
    };
    // The child reports here why it could not start; an exec that succeeds closes it empty.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        closeFolders();
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        closeFolders();
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        if (m_privateTemporaryFolder) {
            const int error = enterPrivateTemporaryFolder(folders);
            if (error != 0) {
                (void)::write(report[1], &error, sizeof error);
                ::_exit(127);
            }
        }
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
    closeFolders();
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
