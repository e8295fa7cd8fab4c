#pragma once

#include <QByteArray>
#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include <sys/types.h>

class QRVTaskExecutorDelegate;
class QSocketNotifier;

// Runs one external program with its standard input, output and error on pipes, hands every
// piece of output to the delegate as it arrives, and reports how the program ended.
//
// The synchronous form waits in a nested event loop of the calling thread (user input
// excluded), so the delegate hears of the output on that thread during the wait. The
// asynchronous form returns after the launch; output, the last of it and then the completion
// handler arrive on the event loop of the thread that started the run, which must keep turning.
// An executor belongs to the thread that runs it; only the interruption may come from another.
//
// Paths are file-system locations: a system program is passed as SystemLayout::path("/sbin/nfsd").
// The child's standard input is closed right after the launch, so a program that reads it sees
// end of file. Its other descriptors are only 0, 1 and 2, and its signals start at their defaults.
class QRVTaskExecutor
{
public:
    // interrupted: an interruption was asked for on this executor; status: as for the
    // synchronous form.
    using CompletionHandler = std::function<void(bool interrupted, int status)>;

    QRVTaskExecutor();
    // A program still running is killed and reaped: nothing outlives its executor unwatched.
    ~QRVTaskExecutor();

    QRVTaskExecutor(const QRVTaskExecutor &) = delete;
    QRVTaskExecutor &operator=(const QRVTaskExecutor &) = delete;

    QRVTaskExecutorDelegate *delegate() const { return m_delegate.load(); }
    // Without a delegate, output goes to this process's own standard output and error.
    void setDelegate(QRVTaskExecutorDelegate *delegate) { m_delegate.store(delegate); }

    // Whether the program starts in a process group of its own, which every signal of the
    // executor then reaches: what the program starts itself (a script's commands) is interrupted
    // with it, and whatever of the group is left when an interrupted program has ended is killed,
    // so nothing of an interrupted run outlives it. Off by default; set before the run.
    bool runsInProcessGroupOfItsOwn() const { return m_runsInProcessGroupOfItsOwn; }
    void setRunsInProcessGroupOfItsOwn(bool value) { m_runsInProcessGroupOfItsOwn = value; }

    // The child's environment; by default it inherits this process's environment.
    QProcessEnvironment environment() const { return m_environment; }
    void setEnvironment(const QProcessEnvironment &environment) { m_environment = environment; }

    // Runs the program and waits for it. The result is its exit status, or the number of the
    // signal that ended it, or -1 when it could not be run (an empty path included).
    int executeProgramAtPath(const QString &path, const QStringList &arguments);
    // Starts the program; true when it runs. Refused while an earlier asynchronous run of this
    // executor has not ended. A null handler is not called.
    bool executeProgramAtPath(const QString &path, const QStringList &arguments, CompletionHandler completionHandler);

    // True while an asynchronous run's program has not been reaped.
    bool canInterruptProgram() const;
    // SIGTERM for a termination request, SIGINT otherwise; nothing when no asynchronous run is
    // going on. The run then ends as usual, reported as interrupted.
    void interruptProgramUsingTerminationRequest(bool terminationRequest);
    // SIGKILL, for a program that ignores the interruption; counts as an interruption.
    void killProgram();
    // Set by the first interruption and kept for the life of the executor: one executor per run.
    bool hasInterrupted() const { return m_hasInterrupted.load(); }

    // Whether a program may be run as a system program: after resolving symbolic links, the file
    // and its immediate parent folder exist, belong to user 0 and group 0, and are writable by
    // neither group nor others; the file is no folder.
    static bool hasExecutableSafePermissionsAtPath(const QString &path);

private:
    struct Pipes;

    // Opens the pipes, starts listening on them and tells the delegate; false with the
    // out-of-handles line (taking the program's name) when the pipes cannot be had.
    bool prepareRun(const QString &path, QRVTaskExecutorDelegate *delegate, Pipes &pipes,
                    const QString &outOfHandlesMessage);
    bool launch(const QString &path, const QStringList &arguments, Pipes &pipes);
    void armOutput();
    void receiveOutputFromSubTask(bool isError);
    // Reads what the channel has now (one read) or all it holds (until it would wait or ends),
    // and hands it on. False once the channel reached its end or failed.
    bool processIncomingDataUpToEnd(bool upToEnd, bool asError);
    void deliver(const QByteArray &data, bool isError);
    // Reaps the child; its exit status or ending signal.
    int reap();
    // Hands on what the pipes still hold and closes them.
    void drainAndClose();
    void signalProgram(int signalNumber);
    // With the process descriptor's mutex held, while the child is not reaped.
    void sendSignalLocked(int signalNumber);
    void finishAsynchronousRun();

    std::atomic<QRVTaskExecutorDelegate *> m_delegate{nullptr};
    std::atomic<bool> m_hasInterrupted{false};
    bool m_runsInProcessGroupOfItsOwn = false;
    QProcessEnvironment m_environment{QProcessEnvironment::InheritFromParent};

    // The delegate of the current run, taken once at its start.
    QRVTaskExecutorDelegate *m_runDelegate = nullptr;
    int m_outputFd = -1;
    int m_errorFd = -1;
    std::unique_ptr<QSocketNotifier> m_outputNotifier;
    std::unique_ptr<QSocketNotifier> m_errorNotifier;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    CompletionHandler m_completionHandler;

    // The child is reached through a process descriptor, so a signal can never hit another
    // process that reused its identifier; its process group is signalled only until the child is
    // reaped, which keeps the group's identifier from being reused meanwhile. Guarded because
    // interruptions may come from any thread.
    mutable QMutex m_processMutex;
    pid_t m_pid = 0;
    int m_processFd = -1;
    bool m_isRunningTask = false;
};
