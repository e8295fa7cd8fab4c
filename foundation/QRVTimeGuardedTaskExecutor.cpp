#include "foundation/QRVTimeGuardedTaskExecutor.h"

#include "foundation/QRVTaskExecutor.h"
#include "platform/Log.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

QRVTimeGuardedTaskExecutor::QRVTimeGuardedTaskExecutor(QObject *parent)
    : QThread(parent)
{
    m_stdoutData.reserve(4096);
    m_stderrData.reserve(4096);
}

QRVTimeGuardedTaskExecutor::~QRVTimeGuardedTaskExecutor()
{
    cancel();
    wait();
}

QString QRVTimeGuardedTaskExecutor::programPath() const
{
    QMutexLocker locker(&m_mutex);
    return m_programPath;
}

void QRVTimeGuardedTaskExecutor::setProgramPath(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_programPath = path;
}

std::optional<QStringList> QRVTimeGuardedTaskExecutor::arguments() const
{
    QMutexLocker locker(&m_mutex);
    return m_arguments;
}

void QRVTimeGuardedTaskExecutor::setArguments(const QStringList &arguments)
{
    QMutexLocker locker(&m_mutex);
    m_arguments = arguments;
}

QProcessEnvironment QRVTimeGuardedTaskExecutor::environment() const
{
    QMutexLocker locker(&m_mutex);
    return m_environment;
}

void QRVTimeGuardedTaskExecutor::setEnvironment(const QProcessEnvironment &environment)
{
    QMutexLocker locker(&m_mutex);
    m_environment = environment;
}

QByteArray QRVTimeGuardedTaskExecutor::stdoutData() const
{
    QMutexLocker locker(&m_mutex);
    return m_stdoutData;
}

QByteArray QRVTimeGuardedTaskExecutor::stderrData() const
{
    QMutexLocker locker(&m_mutex);
    return m_stderrData;
}

void QRVTimeGuardedTaskExecutor::receiveTaskOutput(const QByteArray &data, bool isError)
{
    QMutexLocker locker(&m_mutex);
    (isError ? m_stderrData : m_stdoutData).append(data);
}

void QRVTimeGuardedTaskExecutor::cancel()
{
    requestInterruption();
    // The body may be asleep in its event loop, waiting for output that never comes.
    if (QAbstractEventDispatcher *dispatcher = eventDispatcher())
        dispatcher->wakeUp();
}

void QRVTimeGuardedTaskExecutor::runEventLoopUntilFinished()
{
    if (!isRunning() && !m_bodyDone.load())
        return;
    QEventLoop loop;
    QObject::connect(this, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The body marks its end before the thread announces it, so an end that came before the
    // connection is seen here and one that comes after it reaches the loop.
    if (!m_bodyDone.load())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    wait();
}

void QRVTimeGuardedTaskExecutor::run()
{
    // Whatever stops the run before the program has ended must read as failure, not success.
    m_resultCode.store(-1);
    const QString path = programPath();
    const std::optional<QStringList> programArguments = arguments();
    const QString className = QString::fromLatin1(metaObject()->className());
    if (path.isEmpty())
        Log::defaultLog().error(QStringLiteral("%1: program path must not be empty.").arg(className));
    if (!programArguments)
        Log::defaultLog().error(QStringLiteral("%1: arguments must not be empty.").arg(className));
    if (path.isEmpty() || !programArguments) {
        m_bodyDone.store(true);
        return;
    }

    {
        QRVTaskExecutor executor;
        executor.setDelegate(this);
        // A program that runs others (a script) must not leave them running past the limit.
        executor.setRunsInProcessGroupOfItsOwn(true);
        executor.setEnvironment(environment());

        QTimer graceTimer;
        graceTimer.setSingleShot(true);
        graceTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&graceTimer, &QTimer::timeout, &graceTimer, [&executor] { executor.killProgram(); });

        QTimer timeoutTimer;
        timeoutTimer.setSingleShot(true);
        timeoutTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timeoutTimer, &QTimer::timeout, &timeoutTimer, [&] {
            // Only a program still running has timed out; one that ended in the same turn of
            // the loop has already delivered its status.
            if (!executor.canInterruptProgram())
                return;
            executor.interruptProgramUsingTerminationRequest(shouldUseTerminationOnTimeout());
            m_hadTimeout.store(true);
            graceTimer.start(KillGracePeriodMs);
        });
        const double limit = timeout();
        if (limit > 0) {
            const double milliseconds = std::min(limit * 1000.0, double(std::numeric_limits<int>::max()));
            timeoutTimer.start(std::chrono::milliseconds(qint64(milliseconds)));
        }

        // The completion comes on this thread's event loop, so a plain flag hands the end over.
        bool ended = false;
        const bool started = executor.executeProgramAtPath(path, *programArguments, [&](bool interrupted, int status) {
            if (!interrupted)
                m_resultCode.store(status);
            ended = true;
        });
        while (started && !ended && !isInterruptionRequested())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    m_bodyDone.store(true);
}
