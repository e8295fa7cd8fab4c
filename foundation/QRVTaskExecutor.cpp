#include "foundation/QRVTaskExecutor.h"

#include "foundation/QRVTaskExecutorDelegate.h"
#include "platform/Log.h"
#include "platform/ProcessDescriptorCalls.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


extern char **environ;

namespace {

QString lastPathComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

// A process whose standard descriptors are closed would get pipe ends numbered 0 to 2, and
// putting the child's descriptors in place would then overwrite one pipe end with another.
int aboveStandardDescriptors(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

void closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void writeFully(int fd, const QByteArray &data)
{
    const char *next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        next += written;
        left -= written;
    }
}

bool isOwnedByRootAndNotWritableByOthers(const QByteArray &path, bool mustBeDirectory)
{
    struct stat status;
    if (::stat(path.constData(), &status) != 0)
        return false;
    if (S_ISDIR(status.st_mode) != mustBeDirectory)
        return false;
    return status.st_uid == 0 && status.st_gid == 0 && (status.st_mode & 022) == 0;
}

// Keeps the byte strings that an argument or environment vector points into alive.
struct CStringVector
{
    explicit CStringVector(const QList<QByteArray> &items)
        : storage(items)
    {
        for (QByteArray &item : storage)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
    }
    QList<QByteArray> storage;
    std::vector<char *> pointers;
};

} // namespace

// The three pipes of a run. Every end is close-on-exec; the child receives its ends as its
// standard descriptors only.
struct QRVTaskExecutor::Pipes
{
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};

    bool open()
    {
        for (int *pipe : {input, output, error}) {
            if (::pipe2(pipe, O_CLOEXEC) != 0) {
                closeAll();
                return false;
            }
            pipe[0] = aboveStandardDescriptors(pipe[0]);
            pipe[1] = aboveStandardDescriptors(pipe[1]);
            if (pipe[0] < 0 || pipe[1] < 0) {
                closeAll();
                return false;
            }
        }
        // Only our reading ends wait for nothing; the child's ends stay blocking, as programs expect.
        ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
        ::fcntl(error[0], F_SETFL, ::fcntl(error[0], F_GETFL) | O_NONBLOCK);
        return true;
    }

    void closeAll()
    {
        for (int *pipe : {input, output, error}) {
            closeDescriptor(pipe[0]);
            closeDescriptor(pipe[1]);
        }
    }

    ~Pipes() { closeAll(); }
};

QRVTaskExecutor::QRVTaskExecutor() = default;

QRVTaskExecutor::~QRVTaskExecutor()
{
    m_exitNotifier.reset();
    m_outputNotifier.reset();
    m_errorNotifier.reset();
    bool running = false;
    {
        QMutexLocker locker(&m_processMutex);
        running = m_pid > 0;
        if (running)
            sendSignalLocked(SIGKILL);
    }
    if (running)
        reap();
    closeDescriptor(m_outputFd);
    closeDescriptor(m_errorFd);
}

bool QRVTaskExecutor::launch(const QString &path, const QStringList &arguments, Pipes &pipes)
{
    QList<QByteArray> argumentBytes{QFile::encodeName(path)};
    for (const QString &argument : arguments)
        argumentBytes.append(argument.toUtf8());
    const CStringVector argv(argumentBytes);

    QList<QByteArray> environmentBytes;
    if (m_environment.inheritsFromParent()) {
        for (char **entry = environ; *entry; ++entry)
            environmentBytes.append(QByteArray(*entry));
    } else {
        for (const QString &entry : m_environment.toStringList())
            environmentBytes.append(entry.toUtf8());
    }
    const CStringVector envp(environmentBytes);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.error[1], STDERR_FILENO);
    // Descriptors that some library opened without close-on-exec must not leak into system
    // programs that run as root.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child must react to interrupts even when this process ignores or blocks them (a
    // background job's shell ignores SIGINT, and threads block signals they do not handle).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (m_runsInProcessGroupOfItsOwn) {
        // Group 0: a new group named after the child.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, argv.storage.first().constData(), &actions, &attributes,
                                     argv.pointers.data(), envp.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The child has its copies; ours of its ends would keep its output pipes open for ever.
    // Nothing is ever written to its standard input, so that closes now: a program that reads
    // it sees end of file instead of waiting for us.
    closeDescriptor(pipes.input[0]);
    closeDescriptor(pipes.input[1]);
    closeDescriptor(pipes.output[1]);
    closeDescriptor(pipes.error[1]);

    if (result != 0) {
        Log::defaultLog().error(QStringLiteral("QRVTaskExecutor: The program '%1' cannot be launched: %2.")
                                    .arg(lastPathComponent(path), QString::fromLatin1(::strerrordesc_np(result))));
        return false;
    }
    const int processFd = ::pidfd_open(pid, 0);
    if (processFd < 0) {
        // Unwatched, the program could neither be signalled safely nor be waited for.
        const int reason = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        Log::defaultLog().error(QStringLiteral("QRVTaskExecutor: The program '%1' cannot be watched: %2.")
                                    .arg(lastPathComponent(path), QString::fromLatin1(::strerrordesc_np(reason))));
        return false;
    }
    QMutexLocker locker(&m_processMutex);
    m_pid = pid;
    m_processFd = processFd;
    return true;
}

bool QRVTaskExecutor::prepareRun(const QString &path, QRVTaskExecutorDelegate *delegate, Pipes &pipes,
                                 const QString &outOfHandlesMessage)
{
    if (!pipes.open()) {
        Log::defaultLog().error(outOfHandlesMessage.arg(lastPathComponent(path)));
        return false;
    }
    m_runDelegate = delegate;
    m_outputFd = std::exchange(pipes.output[0], -1);
    m_errorFd = std::exchange(pipes.error[0], -1);
    armOutput();
    if (delegate)
        delegate->taskWillExecute(this);
    return true;
}

void QRVTaskExecutor::armOutput()
{
    m_outputNotifier = std::make_unique<QSocketNotifier>(m_outputFd, QSocketNotifier::Read);
    m_errorNotifier = std::make_unique<QSocketNotifier>(m_errorFd, QSocketNotifier::Read);
    QObject::connect(m_outputNotifier.get(), &QSocketNotifier::activated, m_outputNotifier.get(),
                     [this] { receiveOutputFromSubTask(false); });
    QObject::connect(m_errorNotifier.get(), &QSocketNotifier::activated, m_errorNotifier.get(),
                     [this] { receiveOutputFromSubTask(true); });
}

void QRVTaskExecutor::receiveOutputFromSubTask(bool isError)
{
    // A pipe at its end stays readable; listening on would spin the event loop until the run ends.
    if (!processIncomingDataUpToEnd(false, isError)) {
        QSocketNotifier *notifier = isError ? m_errorNotifier.get() : m_outputNotifier.get();
        if (notifier)
            notifier->setEnabled(false);
    }
}

bool QRVTaskExecutor::processIncomingDataUpToEnd(bool upToEnd, bool asError)
{
    const int fd = asError ? m_errorFd : m_outputFd;
    if (fd < 0)
        return false;
    QByteArray data;
    bool isOpen = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            data.append(buffer, got);
            if (!upToEnd)
                break;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Empty for now: the rest comes with a later notification or is not coming at all.
        if (got < 0 && errno == EAGAIN)
            break;
        isOpen = false;
        break;
    }
    if (!data.isEmpty())
        deliver(data, asError);
    return isOpen;
}

void QRVTaskExecutor::deliver(const QByteArray &data, bool isError)
{
    if (m_runDelegate)
        m_runDelegate->receiveTaskOutput(data, isError);
    else
        writeFully(isError ? STDERR_FILENO : STDOUT_FILENO, data);
}

int QRVTaskExecutor::reap()
{
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    {
        QMutexLocker locker(&m_processMutex);
        closeDescriptor(m_processFd);
        m_pid = 0;
        m_isRunningTask = false;
    }
    if (result < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    return -1;
}

void QRVTaskExecutor::drainAndClose()
{
    m_outputNotifier.reset();
    m_errorNotifier.reset();
    // The program has ended, so what it wrote is all in the pipes now. Reading stops at what is
    // there: a program it started in the background may hold the pipes open much longer.
    processIncomingDataUpToEnd(true, false);
    processIncomingDataUpToEnd(true, true);
    closeDescriptor(m_outputFd);
    closeDescriptor(m_errorFd);
    m_runDelegate = nullptr;
}

int QRVTaskExecutor::executeProgramAtPath(const QString &path, const QStringList &arguments)
{
    QRVTaskExecutorDelegate *const delegate = this->delegate();
    // One run at a time: a second one would take over the pipes of the first.
    if (path.isEmpty() || m_outputFd >= 0)
        return -1;
    // The wait turns this thread's event loop, so the output is handed on meanwhile. Made first:
    // on a thread that Qt did not start, it brings the event dispatcher the pipes' notifiers need.
    QEventLoop loop;
    Pipes pipes;
    if (!prepareRun(path, delegate, pipes,
                    QStringLiteral("The operation '%1' cannot be executed because the system is running out of file handles.")))
        return -1;
    if (!launch(path, arguments, pipes)) {
        drainAndClose();
        return -1;
    }
    if (delegate)
        delegate->taskDidLaunch(this);
    {
        QSocketNotifier exitNotifier(m_processFd, QSocketNotifier::Read);
        QObject::connect(&exitNotifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    const int status = reap();
    drainAndClose();
    return status;
}

bool QRVTaskExecutor::executeProgramAtPath(const QString &path, const QStringList &arguments,
                                           CompletionHandler completionHandler)
{
    QRVTaskExecutorDelegate *const delegate = this->delegate();
    if (path.isEmpty() || m_outputFd >= 0) {
        Log::defaultLog().error(
            QStringLiteral("Execution of the program '%1' was rejected due to invalid arguments or status.")
                .arg(lastPathComponent(path)));
        return false;
    }
    Pipes pipes;
    if (!prepareRun(path, delegate, pipes,
                    QStringLiteral("The program '%1' cannot be executed because the system is running out of file handles.")))
        return false;
    Log::defaultLog().notice(QStringLiteral("Running external program."));
    if (!launch(path, arguments, pipes)) {
        drainAndClose();
        return false;
    }
    {
        QMutexLocker locker(&m_processMutex);
        m_isRunningTask = true;
    }
    m_completionHandler = std::move(completionHandler);
    m_exitNotifier = std::make_unique<QSocketNotifier>(m_processFd, QSocketNotifier::Read);
    QObject::connect(m_exitNotifier.get(), &QSocketNotifier::activated, m_exitNotifier.get(),
                     [this] { finishAsynchronousRun(); });
    if (delegate)
        delegate->taskDidLaunch(this);
    return true;
}

void QRVTaskExecutor::finishAsynchronousRun()
{
    // What an interrupted program started may ignore the interruption (a script's background
    // commands ignore SIGINT) and would run on: the group goes with the program, while the
    // unreaped child still holds the group's identifier.
    if (m_runsInProcessGroupOfItsOwn && hasInterrupted()) {
        QMutexLocker locker(&m_processMutex);
        if (m_pid > 0)
            ::kill(-m_pid, SIGKILL);
    }
    const int status = reap();
    const bool interrupted = hasInterrupted();
    if (interrupted)
        Log::defaultLog().notice(QStringLiteral("Sent signal to external program."));
    else
        Log::defaultLog().notice(QStringLiteral("External program completed with return code %1.").arg(status));
    drainAndClose();
    const CompletionHandler handler = std::exchange(m_completionHandler, nullptr);
    // Ending the notifier whose activation this is: Qt allows deleting it from its own signal.
    m_exitNotifier.reset();
    // Last, since the handler may end this executor.
    if (handler)
        handler(interrupted, status);
}

bool QRVTaskExecutor::canInterruptProgram() const
{
    QMutexLocker locker(&m_processMutex);
    return m_isRunningTask;
}

void QRVTaskExecutor::signalProgram(int signalNumber)
{
    QMutexLocker locker(&m_processMutex);
    if (!m_isRunningTask)
        return;
    m_hasInterrupted.store(true);
    sendSignalLocked(signalNumber);
}

void QRVTaskExecutor::sendSignalLocked(int signalNumber)
{
    // The group holds the program itself, so it gets the signal once: sent to it as well, a
    // second one could arrive while its handler for the first runs, and the handler runs twice.
    // The unreaped program keeps the group's identifier from being reused.
    if (m_runsInProcessGroupOfItsOwn)
        ::kill(-m_pid, signalNumber);
    else
        ::pidfd_send_signal(m_processFd, signalNumber, nullptr, 0);
}

void QRVTaskExecutor::interruptProgramUsingTerminationRequest(bool terminationRequest)
{
    signalProgram(terminationRequest ? SIGTERM : SIGINT);
}

void QRVTaskExecutor::killProgram()
{
    signalProgram(SIGKILL);
}

bool QRVTaskExecutor::hasExecutableSafePermissionsAtPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return false;
    const QByteArray file(resolved);
    std::free(resolved);
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? file.left(slash) : QByteArray("/");
    // Only the immediate parent counts: it decides who can replace the program file.
    return isOwnedByRootAndNotWritableByOthers(file, false) && isOwnedByRootAndNotWritableByOthers(parent, true);
}
