#pragma once

#include "foundation/QRVTaskExecutorDelegate.h"

#include <QByteArray>
#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>

// Runs one external program on a thread of its own, collects its standard output and error, and
// stops it when a time limit passes, so that a program stuck on an unresolvable host or netgroup
// cannot hang the thread that asked for it. The program runs in a process group of its own, and
// the interruption and the kill reach the whole group: what it started goes with it.
//
// Set programPath, arguments and timeout (and shouldUseTerminationOnTimeout when wanted), call
// start(), then runEventLoopUntilFinished(); read the results after that. One object runs one
// program.
class QRVTimeGuardedTaskExecutor : public QThread, public QRVTaskExecutorDelegate
{
    Q_OBJECT

public:
    // How long a program may take to end after the interruption at the time limit before it is
    // killed: the caller must never wait for ever on a program that ignores the interruption.
    static constexpr int KillGracePeriodMs = 500;

    explicit QRVTimeGuardedTaskExecutor(QObject *parent = nullptr);
    // Cancels a run still going on and waits for the thread.
    ~QRVTimeGuardedTaskExecutor() override;

    // SIGTERM instead of SIGINT at the time limit.
    bool shouldUseTerminationOnTimeout() const { return m_shouldUseTerminationOnTimeout.load(); }
    void setShouldUseTerminationOnTimeout(bool value) { m_shouldUseTerminationOnTimeout.store(value); }

    QString programPath() const;
    void setProgramPath(const QString &path);
    // Required, and may be empty; no value until set.
    std::optional<QStringList> arguments() const;
    void setArguments(const QStringList &arguments);
    // The program's environment; the process's own unless set.
    QProcessEnvironment environment() const;
    void setEnvironment(const QProcessEnvironment &environment);
    // Seconds; 0 or less for no limit.
    double timeout() const { return m_timeout.load(); }
    void setTimeout(double seconds) { m_timeout.store(seconds); }

    // True when the time limit passed while the program ran.
    bool hadTimeout() const { return m_hadTimeout.load(); }
    // The program's exit status (or the signal that ended it); -1 when it could not be run,
    // was not given properly, or was interrupted at the time limit.
    int resultCode() const { return m_resultCode.load(); }
    QByteArray stdoutData() const;
    QByteArray stderrData() const;

    // Ends the run early; the program, when still running, is killed.
    void cancel();
    // Turns the calling thread's event loop (user input excluded) until the thread has finished.
    void runEventLoopUntilFinished();

    void receiveTaskOutput(const QByteArray &data, bool isError) override;

protected:
    void run() override;

private:
    std::atomic<bool> m_shouldUseTerminationOnTimeout{false};
    std::atomic<bool> m_hadTimeout{false};
    std::atomic<int> m_resultCode{0};
    std::atomic<double> m_timeout{0.0};
    std::atomic<bool> m_bodyDone{false};

    mutable QMutex m_mutex;
    QString m_programPath;
    std::optional<QStringList> m_arguments;
    QProcessEnvironment m_environment{QProcessEnvironment::InheritFromParent};
    QByteArray m_stdoutData;
    QByteArray m_stderrData;
};
