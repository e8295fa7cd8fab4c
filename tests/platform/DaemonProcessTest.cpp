#include "support/DaemonProcess.h"

#include <QThread>

#include <csignal>
#include <sys/wait.h>

#include <gtest/gtest.h>

TEST(DaemonProcess, StartsAndStopsAProgramByItsPid)
{
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}));
    const pid_t pid = daemon.pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(daemon.isRunning());
    EXPECT_EQ(::kill(pid, 0), 0);
    const int status = daemon.stop();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(daemon.isRunning());
}

TEST(DaemonProcess, OneThatIgnoresTerminationIsKilled)
{
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 60 & wait")}));
    QThread::msleep(100);
    const int status = daemon.stop(200);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(DaemonProcess, WaitUntilGivesUpWhenTheDaemonEnds)
{
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral("/bin/false"), {}));
    EXPECT_FALSE(daemon.waitUntil([] { return false; }, 5000));
    EXPECT_FALSE(daemon.isRunning());
}
