/*
 * Turns a job description into a job and runs its program as a child process. A job is first
 * checked by fromDescription, then listen opens one socket per service, and start forks and hands
 * those sockets to the program. The listeners stay open in the parent between runs, so clients can
 * queue while no process exists. A child that ends by itself must be reaped by the owner of the
 * job, who passes the wait status to processEnded; stop reaps the child itself.
 */
#include "LaunchJob.h"

#include "platform/MessageListener.h"
#include "platform/ServiceAddress.h"
#include "platform/SystemLayout.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Service names become file names; anything that could climb out of "/var/run" is refused.
bool isUsableServiceName(const QString &name)
{
    // The pattern admits no slash and no leading dot; a name like "a..b" still matches it and is
    // refused by the second test.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

constexpr int FirstPassedDescriptor = 3;
constexpr qint64 RestartIntervalMs = 1000;

} // namespace

std::unique_ptr<LaunchJob> LaunchJob::fromDescription(const QVariantMap &description, const QString &descriptionPath,
                                                      QString *problem)
{
    std::unique_ptr<LaunchJob> job(new LaunchJob);
    job->m_descriptionPath = descriptionPath;
    job->m_label = description.value(QStringLiteral("Label")).toString();
    if (description.value(QStringLiteral("Label")).typeId() != QMetaType::QString || job->m_label.isEmpty()) {
        *problem = QStringLiteral("the description has no label");
        return nullptr;
    }
    const QVariant program = description.value(QStringLiteral("Program"));
    const QVariant arguments = description.value(QStringLiteral("ProgramArguments"));
    // Anything but an array is treated like missing arguments, so "Program" alone is enough for a
    // job.
    if (arguments.typeId() == QMetaType::QVariantList) {
        for (const QVariant &argument : arguments.toList()) {
            if (argument.typeId() != QMetaType::QString) {
                *problem = QStringLiteral("the program arguments are not all texts");
                return nullptr;
            }
            job->m_arguments.append(argument.toString());
        }
    }
    // "Program" decides which file is executed even when arguments are given; their first text
    // then only serves as argv[0]. Without it, the first argument is both.
    job->m_program = program.typeId() == QMetaType::QString ? program.toString()
                                                            : job->m_arguments.value(0);
    if (!job->m_program.startsWith(QLatin1Char('/'))) {
        *problem = QStringLiteral("the description names no program with an absolute path");
        return nullptr;
    }
    if (job->m_arguments.isEmpty())
        job->m_arguments.append(job->m_program);
    const QVariantMap services = description.value(QStringLiteral("MachServices")).toMap();
    for (auto it = services.cbegin(); it != services.cend(); ++it) {
        if (!isUsableServiceName(it.key())) {
            *problem = QStringLiteral("the service name '%1' is not usable").arg(it.key());
            return nullptr;
        }
        job->m_serviceNames.append(it.key());
    }
    return job;
}

LaunchJob::~LaunchJob()
{
    stop();
    closeListeners();
}

bool LaunchJob::listen(QString *problem)
{
    for (const QString &name : m_serviceNames) {
        const QString path = SystemLayout::path(ServiceAddress::socketPathForService(name));
        // One failure undoes the sockets opened before it, so a job listens for all of its
        // services or for none.
        auto listener = MessageListener::listenOnPath(path);
        if (!listener) {
            *problem = QStringLiteral("cannot listen on the socket of service '%1'").arg(name);
            closeListeners();
            return false;
        }
        m_listeners.push_back(std::move(listener));
    }
    return true;
}

void LaunchJob::closeListeners()
{
    for (const QString &name : m_serviceNames)
        QFile::remove(SystemLayout::path(ServiceAddress::socketPathForService(name)));
    m_listeners.clear();
}

bool LaunchJob::start(QString *problem)
{
    // Only the path to execute is mapped into the root; the program sees its arguments as the
    // description wrote them.
    const QByteArray program = QFile::encodeName(SystemLayout::path(m_program));
    std::vector<QByteArray> storage;
    for (const QString &argument : m_arguments)
        storage.push_back(argument.toLocal8Bit());
    // These pointers lead into the texts of storage, which is complete by now and has to stay
    // unchanged until execv.
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<int> sockets;
    for (const auto &listener : m_listeners)
        sockets.push_back(listener->descriptor());
    const QByteArray count = QByteArray::number(qsizetype(sockets.size()));

    // Taken before the fork, so the child can notice a parent that died before the death signal
    // was set up; no signal would come for that.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        *problem = QStringLiteral("cannot start a process: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (pid == 0) {
        // Jobs end with their supervisor.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        // Move the sockets out of the way first, then into place, so that no socket overwrites
        // another one's new number.
        std::vector<int> moved;
        // With sockets 4 and 3, copying 4 straight to 3 would lose the second one. The high copies
        // close at execv, while the numbers made by dup2 do not carry that flag and stay open for
        // the program.
        for (int socket : sockets)
            moved.push_back(::fcntl(socket, F_DUPFD_CLOEXEC, 64));
        for (size_t i = 0; i < moved.size(); ++i) {
            if (moved[i] < 0 || ::dup2(moved[i], FirstPassedDescriptor + int(i)) < 0)
                ::_exit(1);
        }
        ::setenv("LISTEN_FDS", count.constData(), 1);
        ::setenv("LISTEN_PID", QByteArray::number(::getpid()).constData(), 1);
        // A signal mask survives both fork and execv. The supervisor blocks SIGTERM for itself,
        // and a job that inherited this would not react to the SIGTERM of stop.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    m_pid = pid;
    m_sinceStart.start();
    return true;
}

qint64 LaunchJob::millisecondsUntilStartAllowed() const
{
    if (!m_sinceStart.isValid())
        return 0;
    // Counted from the start, not the end, of the last run: 300 ms after a start 700 ms remain,
    // and a job that ran longer than a second may start at once.
    return std::max<qint64>(0, RestartIntervalMs - m_sinceStart.elapsed());
}

void LaunchJob::processEnded(int waitStatus)
{
    m_pid = -1;
    // Exit code 3 is kept as 3, an end by SIGTERM as -15, so the sign tells the two apart.
    m_lastExitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -WTERMSIG(waitStatus);
}

void LaunchJob::stop(int graceMs)
{
    // Besides having nothing to do, kill with -1 would signal every process it may reach.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    while (timer.elapsed() < graceMs) {
        // waitpid has no time limit of its own, so the child is polled every 10 ms until the grace
        // period is over.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            processEnded(status);
            return;
        }
        QThread::msleep(10);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    processEnded(status);
}
