/*
 * Runs real shell scripts through a QRVTimeGuardedTaskExecutor and checks what remains when they
 * end by themselves, reach the time limit, cannot be started or are cancelled. A run sets the path
 * and the arguments, calls start() and then turns the event loop in runEventLoopUntilFinished();
 * results are read only after that returns. A result code of -1 stands for a run that gave no exit
 * status of its own, and hadTimeout() tells the time limit from the other causes. Scripts print
 * process IDs to standard output, so a test can later ask the system whether those processes are
 * gone.
 */
#include "foundation/QRVTimeGuardedTaskExecutor.h"
#include "support/CapturingLogSink.h"
#include "TestPrograms.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include <csignal>

namespace {

// Whether the process still runs: a zombie waiting for its parent's wait has ended.
bool isRunning(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = status.readAll();
    // The command name stands in parentheses and may itself hold spaces or a ')', so only the last
    // ')' surely ends it. In "42 (a) b) S 1" the state letter S is two characters after that one.
    const qsizetype end = line.lastIndexOf(')');
    // The size check keeps at(end + 2) in range. A process that ends between open and read can
    // leave an empty line, where end is -1, and counts as ended.
    return end > 0 && line.size() > end + 2 && line.at(end + 2) != 'Z' && line.at(end + 2) != 'X';
}

} // namespace

TEST(QRVTimeGuardedTaskExecutor, CollectsOutputOfProgramsThatEndInTime)
{
    TestPrograms programs;
    struct Case
    {
        const char *name;
        QByteArray script;
        double timeout;
        int resultCode;
        QByteArray out;
        QByteArray err;
    };
    const Case cases[] = {
        {"within the limit", "echo out; echo err >&2; exit 5", 5.0, 5, "out\n", "err\n"},
        // No limit at all: a limit of 0 must not fire at once.
        {"no limit", "sleep 0.3; echo late", 0.0, 0, "late\n", ""},
        {"errors only", "echo 'bad line' >&2; exit 1", 1.0, 1, "", "bad line\n"},
    };
    for (const Case &c : cases) {
        QRVTimeGuardedTaskExecutor executor;
        executor.setProgramPath(programs.write(QStringLiteral("program"), c.script));
        // Even an empty list has to be set: a run whose arguments were never set is refused with
        // an error.
        executor.setArguments({});
        executor.setTimeout(c.timeout);
        executor.start();
        executor.runEventLoopUntilFinished();
        EXPECT_TRUE(executor.isFinished()) << c.name;
        EXPECT_EQ(executor.resultCode(), c.resultCode) << c.name;
        EXPECT_FALSE(executor.hadTimeout()) << c.name;
        EXPECT_EQ(executor.stdoutData(), c.out) << c.name;
        EXPECT_EQ(executor.stderrData(), c.err) << c.name;
    }
}

TEST(QRVTimeGuardedTaskExecutor, StopsProgramsAtTheTimeLimit)
{
    TestPrograms programs;
    // The traps report the signal and end the background sleep, which would hold the pipes.
    const QByteArray reporting = "trap 'echo int; kill $!; exit 0' INT\n"
                                 "trap 'echo term; kill $!; exit 0' TERM\n"
                                 "echo started\nsleep 30 & wait";
    struct Case
    {
        const char *name;
        QByteArray script;
        bool termination;
        QByteArray out;
        // The lower bound shows that the program was not stopped early, and for the last case that
        // the kill waited for the grace period.
        qint64 atLeastMs;
        // Far below the 30 seconds of the sleeps, so a program that was left to run out fails the
        // case.
        qint64 atMostMs;
    };
    // The reporting script sleeps in the background because a shell runs a trap only after its
    // foreground command ends, whereas wait returns at once on a signal. In the last case the
    // ignored SIGINT stays ignored across exec, so sleep is deaf to it as well.
    const Case cases[] = {
        {"sleeper", "exec sleep 30", false, "", 1000, 3000},
        {"interrupt", reporting, false, "started\nint\n", 1000, 3000},
        {"termination request", reporting, true, "started\nterm\n", 1000, 3000},
        // Deaf to the interruption: killed once the grace period has passed too.
        {"ignores the interrupt", "trap '' INT\necho started\nexec sleep 30", false, "started\n",
         1000 + QRVTimeGuardedTaskExecutor::KillGracePeriodMs, 3500},
    };
    for (const Case &c : cases) {
        QRVTimeGuardedTaskExecutor executor;
        executor.setProgramPath(programs.write(QStringLiteral("program"), c.script));
        executor.setArguments({});
        executor.setTimeout(1.0);
        // The traps show the effect: false makes the script print "int", true makes it print
        // "term".
        executor.setShouldUseTerminationOnTimeout(c.termination);
        // Started before the executor, so the measured time includes the whole limit and the lower
        // bound cannot fail by a late start.
        QElapsedTimer timer;
        timer.start();
        executor.start();
        executor.runEventLoopUntilFinished();
        const qint64 elapsed = timer.elapsed();
        EXPECT_GE(elapsed, c.atLeastMs) << c.name;
        EXPECT_LT(elapsed, c.atMostMs) << c.name;
        EXPECT_TRUE(executor.hadTimeout()) << c.name;
        // The traps exit with 0, yet the code is -1: a timeout takes precedence over the program's
        // own exit status.
        EXPECT_EQ(executor.resultCode(), -1) << c.name;
        EXPECT_EQ(executor.stdoutData(), c.out) << c.name;
    }
}

TEST(QRVTimeGuardedTaskExecutor, RunsNothingWithoutPathOrArguments)
{
    TestPrograms programs;
    const QString program = programs.write(QStringLiteral("never"), "echo ran");
    struct Case
    {
        const char *name;
        QString path;
        // Tells arguments never set from an empty list that was set; only the former is an error.
        bool setArguments;
        QStringList log;
    };
    const Case cases[] = {
        {"no path", QString(), true, {QStringLiteral("QRVTimeGuardedTaskExecutor: program path must not be empty.")}},
        {"no arguments", program, false, {QStringLiteral("QRVTimeGuardedTaskExecutor: arguments must not be empty.")}},
        {"neither", QString(), false,
         {QStringLiteral("QRVTimeGuardedTaskExecutor: program path must not be empty."),
          QStringLiteral("QRVTimeGuardedTaskExecutor: arguments must not be empty.")}},
        // A program that cannot be started ends the run at once.
        {"missing program", programs.folder() + QStringLiteral("/missing"), true,
         {QStringLiteral("QRVTaskExecutor: The program 'missing' cannot be launched: No such file or directory.")}},
    };
    for (const Case &c : cases) {
        CapturingLogSink log;
        QRVTimeGuardedTaskExecutor executor;
        executor.setProgramPath(c.path);
        if (c.setArguments)
            executor.setArguments({});
        executor.setTimeout(1.0);
        executor.start();
        // Called although no program runs: the wait has to return then too, instead of hanging.
        executor.runEventLoopUntilFinished();
        EXPECT_EQ(executor.resultCode(), -1) << c.name;
        EXPECT_FALSE(executor.hadTimeout()) << c.name;
        EXPECT_EQ(executor.stdoutData(), QByteArray()) << c.name;
        // The whole list is compared, so number and order count: "neither" expects the path
        // message before the one about arguments.
        EXPECT_EQ(log.messages(LogLevel::Error), c.log) << c.name;
    }
}

TEST(QRVTimeGuardedTaskExecutor, WaitTurnsTheCallersEventLoop)
{
    TestPrograms programs;
    QRVTimeGuardedTaskExecutor executor;
    executor.setProgramPath(programs.write(QStringLiteral("slow"), "sleep 0.3"));
    executor.setArguments({});
    bool timerFired = false;
    // The timer can fire only while this thread's event loop turns. 50 ms lies well within the 0.3
    // s of the script, so a wait that merely blocked would leave timerFired false.
    QTimer::singleShot(50, [&] { timerFired = true; });
    executor.start();
    executor.runEventLoopUntilFinished();
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(executor.resultCode(), 0);
}

TEST(QRVTimeGuardedTaskExecutor, CancellingEndsTheProgram)
{
    TestPrograms programs;
    QRVTimeGuardedTaskExecutor executor;
    // exec keeps the process ID, so the number the shell prints is also that of the sleep.
    executor.setProgramPath(programs.write(QStringLiteral("pid"), "echo $$; exec sleep 30"));
    executor.setArguments({});
    // Queued before the start and delivered by the loop in runEventLoopUntilFinished(). The delay
    // gives the shell time to print its ID first.
    QTimer::singleShot(300, [&] { executor.cancel(); });
    QElapsedTimer timer;
    timer.start();
    executor.start();
    executor.runEventLoopUntilFinished();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(executor.resultCode(), -1);
    EXPECT_FALSE(executor.hadTimeout());
    const pid_t pid = pid_t(executor.stdoutData().trimmed().toInt());
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the process exists. That holds for a zombie too, so the program
    // must already have been waited for when the run ends.
    EXPECT_NE(::kill(pid, 0), 0);
}

// A script's commands are processes of their own: at the time limit they end with the script,
// also those that ignore the interruption (a background command of a script ignores SIGINT) and
// those of a script that ignores it itself.
TEST(QRVTimeGuardedTaskExecutor, WhatTheProgramStartedEndsWithIt)
{
    TestPrograms programs;
    // The scripts print the ID of the sleep, not of the script itself: $$ inside the inner shell
    // that execs it, $! for a background command. In the nested case the sleep is a grandchild of
    // the executor's process.
    const struct
    {
        const char *name;
        QByteArray script;
        bool termination;
    } cases[] = {
        {"foreground command", "sh -c 'echo $$; exec sleep 30'", false},
        {"background command", "sleep 30 &\necho $!\nwait", false},
        {"termination request", "sleep 30 &\necho $!\nwait", true},
        {"script deaf to the interrupt", "trap '' INT\nsleep 30 &\necho $!\nwait", false},
        {"nested script", "sh -c 'sleep 30 & echo $!; wait'", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QRVTimeGuardedTaskExecutor executor;
        executor.setProgramPath(programs.write(QStringLiteral("parent"), c.script));
        executor.setArguments({});
        executor.setTimeout(0.5);
        executor.setShouldUseTerminationOnTimeout(c.termination);
        executor.start();
        executor.runEventLoopUntilFinished();
        EXPECT_TRUE(executor.hadTimeout());
        const pid_t child = pid_t(executor.stdoutData().trimmed().toInt());
        // Missing output gives 0. That would pass the check below, as /proc has no entry 0, and
        // kill() with 0 would signal the test's own process group.
        ASSERT_GT(child, 0) << executor.stdoutData().constData();
        // The kill is sent before the run ends; the kernel needs a moment to finish the child.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(child); }, 5000)) << "the child " << child << " survived";
        // After a failed check, keeps the sleep from outliving the test.
        if (isRunning(child))
            ::kill(child, SIGKILL);
    }
}
