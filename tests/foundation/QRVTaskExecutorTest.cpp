/*
 * Runs small shell scripts through the executor and checks exit status, output, delegate events,
 * log lines and the state left behind. The executor has two forms: one blocks and returns the
 * status, the other returns whether the program started and later hands the result to a completion
 * handler. Asynchronous tests must turn the event loop until that handler has run, which the
 * helpers here do by way of a shared completion record. Later tests cover interruption, the
 * executor's end during a run, exhausted descriptors and the permission check for program files.
 */
#include "foundation/QRVTaskExecutor.h"
#include "foundation/QRVTaskExecutorDelegate.h"
#include "support/CapturingLogSink.h"
#include "support/EnvironmentVariableScope.h"
#include "TestPrograms.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps what the executor reports: output by channel, the chunks as they arrived and the launch
// events in order. Nothing is locked, so read it on the thread that runs the executor, or after
// joining that thread.
class Recorder : public QRVTaskExecutorDelegate
{
public:
    void receiveTaskOutput(const QByteArray &data, bool isError) override
    {
        (isError ? err : out).append(data);
        chunks.append(data);
        // A single chunk from another thread clears the flag for good.
        if (QThread::currentThread() != thread)
            allOnStartingThread = false;
    }
    void taskWillExecute(QRVTaskExecutor *) override { events << QStringLiteral("will"); }
    void taskDidLaunch(QRVTaskExecutor *) override { events << QStringLiteral("did"); }

    QByteArray out;
    QByteArray err;
    QList<QByteArray> chunks;
    QStringList events;
    // Defaults to the thread that builds the recorder. A test that runs its executor elsewhere
    // must overwrite this before the run, or the first chunk clears the flag below.
    QThread *thread = QThread::currentThread();
    bool allOnStartingThread = true;
};

// Result of an asynchronous run. A count instead of a flag lets tests notice a handler that is
// called twice.
struct Completion
{
    int calls = 0;
    bool interrupted = false;
    // Differs from both an exit status and the -1 of a refused run, so an untouched record can be
    // told apart.
    int status = -2;
};

// Turns the event loop until the completion came, for at most timeoutMs.
bool waitForCompletion(const Completion &completion, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    // Without WaitForMoreEvents a turn returns as soon as nothing is pending, so this polls. The
    // 50 ms bound a turn that keeps finding events, so that the time limit is looked at again.
    while (completion.calls == 0 && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return completion.calls > 0;
}

// The handler keeps a reference, so the completion must live until the run has ended.
QRVTaskExecutor::CompletionHandler recordInto(Completion &completion)
{
    return [&completion](bool interrupted, int status) {
        ++completion.calls;
        completion.interrupted = interrupted;
        completion.status = status;
    };
}

// Runs program asynchronously on executor and waits for its end.
Completion runToCompletion(QRVTaskExecutor &executor, const QString &program)
{
    Completion completion;
    // When the start is refused there is nothing to wait for, and the caller gets the untouched
    // record with calls at 0.
    if (executor.executeProgramAtPath(program, {}, recordInto(completion)))
        waitForCompletion(completion);
    return completion;
}

bool processExists(pid_t pid)
{
    // Signal 0 delivers nothing and only tests whether the process can be signalled. A child that
    // has ended but was not yet waited for still counts as existing.
    return ::kill(pid, 0) == 0;
}

} // namespace

TEST(QRVTaskExecutor, RunsProgramsAndWaits)
{
    TestPrograms programs;
    struct Case
    {
        const char *name;
        QByteArray script;
        QStringList arguments;
        int status;
        QByteArray out;
        QByteArray err;
    };
    // In the case of verbatim arguments, four arguments must give four bracketed lines: the space
    // splits nothing, $HOME and * are not expanded, and the empty last one is kept.
    const Case cases[] = {
        {"both channels", "echo out; echo err >&2; echo more; exit 3", {}, 3, "out\nmore\n", "err\n"},
        {"no arguments", "echo $#", {}, 0, "0\n", ""},
        {"arguments verbatim", "for a in \"$@\"; do echo \"[$a]\"; done",
         {QStringLiteral("a b"), QStringLiteral("$HOME"), QStringLiteral("*"), QString()}, 0,
         "[a b]\n[$HOME]\n[*]\n[]\n", ""},
        {"silent", "exit 0", {}, 0, "", ""},
        // More than a pipe holds: the program can only end when the wait reads as it goes.
        {"much output", "head -c 300000 /dev/zero | tr '\\0' x", {}, 0, QByteArray(300000, 'x'), ""},
        // Nothing is ever written to standard input; a reader must see its end, not wait. The
        // watchdog ends the program should the input stay open.
        {"input at end", "(sleep 5; kill $$) >/dev/null 2>&1 & watchdog=$!\n"
                         "if read line; then echo got; else echo eof; fi\nkill $watchdog",
         {}, 0, "eof\n", ""},
        // A program ended by a signal reports the signal's number.
        {"killed", "kill -9 $$", {}, SIGKILL, "", ""},
    };
    for (const Case &c : cases) {
        const QString program = programs.write(QStringLiteral("program"), c.script);
        ASSERT_FALSE(program.isEmpty());
        // The executor gets a plain pointer to its delegate, so the recorder is declared first and
        // outlives it.
        Recorder recorder;
        QRVTaskExecutor executor;
        executor.setDelegate(&recorder);
        EXPECT_EQ(executor.executeProgramAtPath(program, c.arguments), c.status) << c.name;
        EXPECT_EQ(recorder.out, c.out) << c.name;
        EXPECT_EQ(recorder.err, c.err) << c.name;
        // Exactly one of each event, in this order, also for the program that is killed.
        EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("will"), QStringLiteral("did")})) << c.name;
        EXPECT_TRUE(recorder.allOnStartingThread) << c.name;
        EXPECT_FALSE(executor.canInterruptProgram()) << c.name;
    }
}

TEST(QRVTaskExecutor, WaitTurnsTheEventLoop)
{
    TestPrograms programs;
    const QString program = programs.write(QStringLiteral("slow"), "sleep 0.3");
    bool timerFired = false;
    // The 50 ms run out well within the 300 ms of the script. Nothing else in this test turns the
    // event loop, so the timer can only fire from inside the blocking call.
    QTimer::singleShot(50, [&] { timerFired = true; });
    QRVTaskExecutor executor;
    Recorder recorder;
    executor.setDelegate(&recorder);
    EXPECT_EQ(executor.executeProgramAtPath(program, {}), 0);
    EXPECT_TRUE(timerFired);
}

TEST(QRVTaskExecutor, RunsOnThreadsQtDidNotStart)
{
    TestPrograms programs;
    // The pause separates the two lines in time, so that they cannot arrive as one chunk if output
    // is read as it comes.
    const QString program = programs.write(QStringLiteral("both"), "echo out; sleep 0.3; echo more; echo err >&2; exit 2");
    // The helper runs its programs on the threads of its operation queue.
    int status = 0;
    Recorder recorder;
    std::thread thread([&] {
        // On a thread Qt did not start, currentThread() makes a QThread object to stand for it.
        // The recorder was built on the test's thread, so its default would be wrong here.
        recorder.thread = QThread::currentThread();
        QRVTaskExecutor executor;
        executor.setDelegate(&recorder);
        status = executor.executeProgramAtPath(program, {});
    });
    // Only the join makes it right to read status and the recorder here without a lock.
    thread.join();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(recorder.out, "out\nmore\n");
    EXPECT_EQ(recorder.err, "err\n");
    // Compares addresses only: the object that stood for the finished thread need not exist any
    // more.
    EXPECT_NE(recorder.thread, QCoreApplication::instance()->thread());
    // The first line came while the program still ran, not with what was left at its end.
    EXPECT_EQ(recorder.chunks.value(0), "out\n");
    EXPECT_TRUE(recorder.allOnStartingThread);
}

TEST(QRVTaskExecutor, ProgramsThatCannotRunGiveMinusOne)
{
    TestPrograms programs;
    // Without any execute bit the launch is denied even to root.
    const QString notExecutable = programs.write(QStringLiteral("plain"), "exit 0", 0644);
    struct Case
    {
        QString path;
        QStringList events;
        QString log; // empty: nothing logged
    };
    // An empty path is refused before the delegate hears of it and without a log line. The other
    // paths fail in the launch itself, so "will" is reported but "did" is not. The log names just
    // the last part of the path, and a folder fails like a file that may not be executed.
    const Case cases[] = {
        {QString(), {}, QString()},
        {programs.folder() + QStringLiteral("/missing"), {QStringLiteral("will")},
         QStringLiteral("QRVTaskExecutor: The program 'missing' cannot be launched: No such file or directory.")},
        {notExecutable, {QStringLiteral("will")},
         QStringLiteral("QRVTaskExecutor: The program 'plain' cannot be launched: Permission denied.")},
        {programs.folder(), {QStringLiteral("will")},
         QStringLiteral("QRVTaskExecutor: The program '%1' cannot be launched: Permission denied.")
             .arg(QDir(programs.folder()).dirName())},
    };
    for (const Case &c : cases) {
        // A new sink for each case, since its whole content is compared.
        CapturingLogSink log;
        Recorder recorder;
        QRVTaskExecutor executor;
        executor.setDelegate(&recorder);
        EXPECT_EQ(executor.executeProgramAtPath(c.path, {}), -1) << c.path.toStdString();
        EXPECT_EQ(recorder.events, c.events) << c.path.toStdString();
        EXPECT_EQ(log.messages(), c.log.isEmpty() ? QStringList() : QStringList{c.log}) << c.path.toStdString();

        // Nothing of the failed run stays behind.
        const QString fine = programs.write(QStringLiteral("fine"), "echo fine");
        EXPECT_EQ(executor.executeProgramAtPath(fine, {}), 0);
        EXPECT_EQ(recorder.out, "fine\n");
    }
}

TEST(QRVTaskExecutor, ChildEnvironmentAndDescriptors)
{
    TestPrograms programs;
    // The first line prints "none" for a variable that is not set. The second looks in the shell's
    // own descriptor table for the number given as argument; an inherited descriptor would add
    // "leaked" and spoil the exact comparison of the output. The last line is needed because the
    // failed look-up would otherwise end the script with status 1.
    const QString program = programs.write(QStringLiteral("env"), "echo \"${TARNWICK_INHERITED-none}:${ONLY-none}\"\n"
                                                                  "[ -e /proc/$$/fd/$1 ] && echo leaked\n"
                                                                  "exit 0");
    // A descriptor opened without close-on-exec, as careless libraries do.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are standard channels, which the child has in any case, so finding one of
    // them would prove nothing.
    ASSERT_GE(leaky, 3);
    const EnvironmentVariableScope inheritedVariable("TARNWICK_INHERITED", QByteArray("yes"));

    Recorder inherited;
    QRVTaskExecutor executor;
    executor.setDelegate(&inherited);
    EXPECT_EQ(executor.executeProgramAtPath(program, {QString::number(leaky)}), 0);
    EXPECT_EQ(inherited.out, "yes:none\n");

    Recorder replaced;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("ONLY"), QStringLiteral("1"));
    QRVTaskExecutor own;
    // A set environment replaces the inherited one instead of adding to it: ONLY appears, while
    // the variable this process still has reads "none".
    own.setEnvironment(environment);
    own.setDelegate(&replaced);
    EXPECT_EQ(own.executeProgramAtPath(program, {QString::number(leaky)}), 0);
    EXPECT_EQ(replaced.out, "none:1\n");

    ::close(leaky);
}

TEST(QRVTaskExecutor, WithoutDelegateOutputGoesToOwnChannels)
{
    TestPrograms programs;
    const QString program = programs.write(QStringLiteral("talk"), "echo to-out; echo to-err >&2");
    const QString outPath = programs.folder() + QStringLiteral("/out.txt");
    const QString errPath = programs.folder() + QStringLiteral("/err.txt");

    // Text still buffered would otherwise be written after the switch, land in the files and break
    // the comparison.
    std::fflush(stdout);
    std::fflush(stderr);
    // dup2 below overwrites descriptors 1 and 2, so these copies are the only way back to the
    // original channels.
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    const int outFile = ::open(QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFile = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(outFile, STDOUT_FILENO);
    ::dup2(errFile, STDERR_FILENO);
    int status = 0;
    {
        // The inner block ends the executor while the channels still lead to the files, so
        // whatever it passes on up to its end is caught.
        QRVTaskExecutor executor;
        status = executor.executeProgramAtPath(program, {});
    }
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    // Descriptors 1 and 2 are duplicates with a life of their own and stay open.
    for (const int fd : {savedOut, savedErr, outFile, errFile})
        ::close(fd);

    // The checks wait until the channels are restored, or their failure messages would go into the
    // files.
    EXPECT_EQ(status, 0);
    QFile out(outPath);
    QFile err(errPath);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), "to-out\n");
    EXPECT_EQ(err.readAll(), "to-err\n");
}

TEST(QRVTaskExecutor, RunsProgramsAsynchronously)
{
    TestPrograms programs;
    // The pause keeps the program alive while the two further starts are tried.
    const QString program = programs.write(QStringLiteral("async"), "echo out; sleep 0.2; echo err >&2; exit 4");
    CapturingLogSink log;
    Recorder recorder;
    Completion completion;
    QRVTaskExecutor executor;
    executor.setDelegate(&recorder);

    ASSERT_TRUE(executor.executeProgramAtPath(program, {}, recordInto(completion)));
    EXPECT_TRUE(executor.canInterruptProgram());
    // Both events have come before the call returned, as the event loop has not been turned yet.
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("will"), QStringLiteral("did")}));
    // One program at a time, in either form.
    Completion second;
    EXPECT_FALSE(executor.executeProgramAtPath(program, {}, recordInto(second)));
    EXPECT_EQ(executor.executeProgramAtPath(program, {}), -1);

    ASSERT_TRUE(waitForCompletion(completion));
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.interrupted);
    EXPECT_EQ(completion.status, 4);
    // Looked at only after the first run has ended, so that a late call for the refused run would
    // show.
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(recorder.out, "out\n");
    EXPECT_EQ(recorder.err, "err\n");
    EXPECT_TRUE(recorder.allOnStartingThread);
    EXPECT_FALSE(executor.canInterruptProgram());
    EXPECT_FALSE(executor.hasInterrupted());
    // Two starts were refused but one line tells of it: the asynchronous form logs the rejection,
    // the blocking form only returns -1, just as it stays silent about an empty path.
    EXPECT_EQ(log.messages(),
              (QStringList{QStringLiteral("Running external program."),
                           QStringLiteral("Execution of the program 'async' was rejected due to invalid arguments or status."),
                           QStringLiteral("External program completed with return code 4.")}));

    // The executor is free again once the run has ended.
    const Completion third = runToCompletion(executor, program);
    EXPECT_EQ(third.calls, 1);
    EXPECT_EQ(third.status, 4);
}

TEST(QRVTaskExecutor, AsynchronousRunsThatCannotStart)
{
    TestPrograms programs;
    const QString fine = programs.write(QStringLiteral("fine"), "exit 0");
    struct Case
    {
        QString path;
        QString log;
    };
    // One path is refused outright and one fails at launch; for the caller both look the same, a
    // false result and no completion.
    const Case cases[] = {
        {QString(), QStringLiteral("Execution of the program '' was rejected due to invalid arguments or status.")},
        {programs.folder() + QStringLiteral("/missing"),
         QStringLiteral("QRVTaskExecutor: The program 'missing' cannot be launched: No such file or directory.")},
    };
    for (const Case &c : cases) {
        CapturingLogSink log;
        Completion completion;
        QRVTaskExecutor executor;
        EXPECT_FALSE(executor.executeProgramAtPath(c.path, {}, recordInto(completion)));
        EXPECT_FALSE(executor.canInterruptProgram());
        EXPECT_TRUE(log.contains(LogLevel::Error, c.log)) << log.messages().join(QLatin1Char('\n')).toStdString();
        // A handler that was merely queued would run in this turn, which gives the count of 0
        // below its meaning.
        QCoreApplication::processEvents();
        EXPECT_EQ(completion.calls, 0);

        // The same executor must take a new program after the failed start.
        const Completion next = runToCompletion(executor, fine);
        EXPECT_EQ(next.calls, 1);
        EXPECT_EQ(next.status, 0);
    }
}

TEST(QRVTaskExecutor, InterruptsAsynchronousRuns)
{
    TestPrograms programs;
    // exec puts sleep in the shell's place, so the signal reaches the very process the executor
    // started and no grandchild keeps the pipes open.
    const QString program = programs.write(QStringLiteral("sleeper"), "exec sleep 30");
    struct Case
    {
        bool terminationRequest;
        int signal;
    };
    // The argument selects the signal, and the completion status must then be that signal's
    // number: SIGINT for false, SIGTERM for true.
    const Case cases[] = {{false, SIGINT}, {true, SIGTERM}};
    // The child must start with the default reactions even when this process ignores them.
    const auto previousInt = std::signal(SIGINT, SIG_IGN);
    // Handlers are reset by exec, but ignored signals stay ignored. Unless the child restores the
    // defaults, sleep would outlast both signals and run its full 30 seconds.
    const auto previousTerm = std::signal(SIGTERM, SIG_IGN);
    for (const Case &c : cases) {
        CapturingLogSink log;
        Completion completion;
        QRVTaskExecutor executor;
        executor.interruptProgramUsingTerminationRequest(c.terminationRequest);
        EXPECT_FALSE(executor.hasInterrupted()) << "idle executors ignore interruptions";

        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(executor.executeProgramAtPath(program, {}, recordInto(completion)));
        // Sent straight after the start, perhaps while the shell has not yet become sleep; the
        // outcome must be the same.
        executor.interruptProgramUsingTerminationRequest(c.terminationRequest);
        ASSERT_TRUE(waitForCompletion(completion));
        // Far below the 30 seconds of the sleep, so only a run that was cut short passes.
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_TRUE(completion.interrupted);
        EXPECT_EQ(completion.status, c.signal);
        EXPECT_TRUE(executor.hasInterrupted());
        EXPECT_TRUE(log.contains(LogLevel::Default, QStringLiteral("Sent signal to external program.")));

        // Interrupted once, an executor reports every later run as interrupted.
        const QString quick = programs.write(QStringLiteral("quick"), "exit 0");
        // This program ends normally, so status 0 comes together with a set flag. The flag alone
        // therefore does not tell that the latest run was ended by a signal.
        const Completion later = runToCompletion(executor, quick);
        EXPECT_EQ(later.calls, 1);
        EXPECT_TRUE(later.interrupted);
        EXPECT_EQ(later.status, 0);
    }
    // Signal reactions belong to the whole process and would otherwise carry over into later
    // tests.
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
}

TEST(QRVTaskExecutor, EndingTheExecutorEndsItsProgram)
{
    TestPrograms programs;
    // The shell prints its own process number, and exec keeps that number for sleep.
    const QString program = programs.write(QStringLiteral("pid"), "echo $$; exec sleep 30");
    Recorder recorder;
    auto executor = std::make_unique<QRVTaskExecutor>();
    executor->setDelegate(&recorder);
    // The handler may be null; the run is then followed through the delegate alone.
    ASSERT_TRUE(executor->executeProgramAtPath(program, {}, nullptr));
    QElapsedTimer timer;
    timer.start();
    // Waits for the whole line, so that a number arriving in pieces is not read too short.
    while (!recorder.out.endsWith('\n') && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const pid_t pid = pid_t(recorder.out.trimmed().toInt());
    // Unreadable output gives 0, and kill with 0 addresses the caller's own process group, so the
    // existence check would succeed for nothing.
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(processExists(pid));
    executor.reset();
    // No event loop turn lies between the reset and this check. The destructor itself must end the
    // program and also wait for it, because an uncollected child would still be found.
    EXPECT_FALSE(processExists(pid));
}

TEST(QRVTaskExecutor, CompletionHandlerMayEndTheExecutor)
{
    TestPrograms programs;
    const QString program = programs.write(QStringLiteral("quick"), "echo done");
    Recorder recorder;
    auto *executor = new QRVTaskExecutor;
    executor->setDelegate(&recorder);
    Completion completion;
    // The handler goes on using its captures after the delete. The executor must therefore have
    // moved the handler out of itself before calling it, and must not touch its own members
    // afterwards.
    ASSERT_TRUE(executor->executeProgramAtPath(program, {}, [&](bool interrupted, int status) {
        delete executor;
        recordInto(completion)(interrupted, status);
    }));
    ASSERT_TRUE(waitForCompletion(completion));
    EXPECT_EQ(completion.status, 0);
    EXPECT_EQ(recorder.out, "done\n");
}

namespace {

// Runs in a process of its own: uses up every descriptor, then asks for a run in the given form.
// 0 when the run was refused with the out-of-handles line.
int runWithoutFreeDescriptors(bool asynchronous)
{
    CapturingLogSink log;
    TestPrograms programs;
    // Written before the descriptors are used up, since creating the file takes one.
    const QString program = programs.write(QStringLiteral("starved"), "exit 0");
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // A low soft limit keeps the loop below short; the hard limit stays as it was read.
    limit.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    QList<int> taken;
    // Ends when open fails, which is when no number below the limit is free.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.append(fd);
    // Five stay free: two pipes fit, the third does not, and the process's own diagnostics may
    // need some.
    for (int i = 0; i < 5 && !taken.isEmpty(); ++i)
        ::close(taken.takeLast());
    QRVTaskExecutor executor;
    // The two forms word the refusal differently: "program" when asynchronous, "operation" when
    // blocking.
    const QString expected = asynchronous
        ? QStringLiteral("The program 'starved' cannot be executed because the system is running out of file handles.")
        : QStringLiteral("The operation 'starved' cannot be executed because the system is running out of file handles.");
    const bool refused = asynchronous ? !executor.executeProgramAtPath(program, {}, nullptr)
                                      : executor.executeProgramAtPath(program, {}) == -1;
    if (!refused)
        return 1;
    // Each failure has an exit code of its own: 1 for a run that was not refused, 2 for a missing
    // log line, 3 for an executor that still believes a program is running. The captured lines go
    // to stderr to help explain a 2.
    if (!log.contains(LogLevel::Error, expected)) {
        std::fprintf(stderr, "%s\n", qPrintable(log.messages().join(QLatin1Char('\n'))));
        return 2;
    }
    return executor.canInterruptProgram() ? 3 : 0;
}

} // namespace

TEST(QRVTaskExecutorDeathTest, RefusesRunsWhenDescriptorsRunOut)
{
    // In this style the child starts the test program afresh instead of going on from a fork, so
    // it does not depend on threads left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exhausted descriptors and the lowered limit end with the child process, so neither the
    // second round nor other tests feel them.
    for (const bool asynchronous : {false, true})
        EXPECT_EXIT(std::exit(runWithoutFreeDescriptors(asynchronous)), testing::ExitedWithCode(0), "") << asynchronous;
}

TEST(QRVTaskExecutor, AcceptsOnlyProgramsOnlyRootCanChange)
{
    // Giving files to another user or group, as the fixture does below, takes root's rights.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own the fixture files";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path();
    const auto make = [&](const QString &relative, int mode, uid_t user = 0, gid_t group = 0, bool folder = false) {
        const QString path = base + QLatin1Char('/') + relative;
        if (folder) {
            QDir().mkpath(path);
        } else {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("#!/bin/sh\n");
        }
        const QByteArray encoded = QFile::encodeName(path);
        // The mode is set explicitly because the umask may narrow it at creation, for instance
        // 0775 to 0755, which would turn a case meant to be refused into an accepted one.
        return ::chown(encoded.constData(), user, group) == 0 && ::chmod(encoded.constData(), mode_t(mode)) == 0;
    };
    const auto link = [&](const QString &target, const QString &relative) {
        return QFile::link(target, base + QLatin1Char('/') + relative);
    };
    // Folders must be made before their files, since opening a file for writing does not create
    // its folder.
    ASSERT_TRUE(make(QStringLiteral("safe"), 0755, 0, 0, true));
    ASSERT_TRUE(make(QStringLiteral("safe/program"), 0755));
    ASSERT_TRUE(make(QStringLiteral("safe/private"), 0700));
    // This mode and the next differ from the accepted 0755 by one write bit each: 0775 adds the
    // group's, 0757 that of all others.
    ASSERT_TRUE(make(QStringLiteral("safe/group-writable"), 0775));
    ASSERT_TRUE(make(QStringLiteral("safe/world-writable"), 0757));
    ASSERT_TRUE(make(QStringLiteral("safe/user-owned"), 0755, 1, 0));
    // Group 1 may not even write here, yet the file must be refused: the group has to be 0 as well
    // as the user.
    ASSERT_TRUE(make(QStringLiteral("safe/group-owned"), 0755, 0, 1));
    ASSERT_TRUE(make(QStringLiteral("safe/folder"), 0755, 0, 0, true));
    ASSERT_TRUE(make(QStringLiteral("writable"), 0775, 0, 0, true));
    // The file itself would pass. Its folder condemns it, because whoever may write there can put
    // another file in its place.
    ASSERT_TRUE(make(QStringLiteral("writable/program"), 0755));
    ASSERT_TRUE(make(QStringLiteral("foreign"), 0755, 1, 0, true));
    ASSERT_TRUE(make(QStringLiteral("foreign/program"), 0755));
    // Where a link lies does not matter; what it leads to does.
    ASSERT_TRUE(make(QStringLiteral("links"), 0777, 0, 0, true));
    ASSERT_TRUE(link(base + QStringLiteral("/safe/program"), QStringLiteral("links/to-safe")));
    // A relative target counts from the folder of the link, so this leads from links up to the
    // base and down into safe.
    ASSERT_TRUE(link(QStringLiteral("../safe/program"), QStringLiteral("links/relative-to-safe")));
    ASSERT_TRUE(link(base + QStringLiteral("/writable/program"), QStringLiteral("links/to-writable-folder")));
    ASSERT_TRUE(link(base + QStringLiteral("/safe/group-writable"), QStringLiteral("links/to-group-writable")));
    ASSERT_TRUE(link(base + QStringLiteral("/safe/nothing"), QStringLiteral("links/dangling")));
    ASSERT_TRUE(link(base + QStringLiteral("/safe/folder"), QStringLiteral("links/to-folder")));
    // Two steps, by way of links/to-safe to safe/program. Both links lie in folders others can
    // write to, but only the file at the end and its folder are judged.
    ASSERT_TRUE(link(base + QStringLiteral("/links/to-safe"), QStringLiteral("writable/chain-to-safe")));

    struct Case
    {
        const char *path;
        bool safe;
    };
    // Whatever does not lead to a regular file is refused too: a missing name, a dangling link,
    // and a folder even though its owner and mode would do.
    const Case cases[] = {
        {"safe/program", true},
        {"safe/private", true},
        {"links/to-safe", true},
        {"links/relative-to-safe", true},
        {"writable/chain-to-safe", true},
        {"safe/group-writable", false},
        {"safe/world-writable", false},
        {"safe/user-owned", false},
        {"safe/group-owned", false},
        {"safe/folder", false},
        {"safe/nothing", false},
        {"writable/program", false},
        {"foreign/program", false},
        {"links/to-writable-folder", false},
        {"links/to-group-writable", false},
        {"links/dangling", false},
        {"links/to-folder", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QRVTaskExecutor::hasExecutableSafePermissionsAtPath(base + QLatin1Char('/') + QLatin1String(c.path)),
                  c.safe)
            << c.path;
    }
    // Joined to the base, an empty path would name the folder itself, so this case is asked
    // separately.
    EXPECT_FALSE(QRVTaskExecutor::hasExecutableSafePermissionsAtPath(QString()));
}
