/*
 * Runs a job supervisor against a temporary system root and checks how it starts, refuses, unloads
 * and ends one test service. The fixture lays out folders, program and job description, and each
 * test then starts the supervisor itself. From there a test acts from two sides: as a client
 * connecting to the service's socket, and as an administrator calling launchctl and reading its
 * status and output. The process id in the service's greeting links the two, since it can be
 * looked for in the printed job list or followed in /proc.
 */
#include "platform/MessageConnection.h"
#include "platform/ServiceAddress.h"
#include "support/LaunchSupervisorProcess.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ServiceName = QStringLiteral("com.quorvel.test.service");

// The supervisor of a temporary system root, with a test service installed as a job.
class LaunchSupervisorTest : public testing::Test
{
protected:
    // Leaves the supervisor stopped, so a test can still change the installed files before it
    // calls startSupervisor(). A skip or a failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the supervisor runs as root";
        ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Library/LaunchDaemons")));
        ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/usr/libexec")));
        ASSERT_TRUE(installProgram(0755));
        ASSERT_TRUE(m_supervisor.writeJobDescription(QStringLiteral("/Library/LaunchDaemons/test.plist"),
                                                     QStringLiteral("TestService"),
                                                     QStringLiteral("/usr/libexec/test-service"), ServiceName));
    }

    bool installProgram(int mode)
    {
        return m_supervisor.installProgram(QStringLiteral("test-programs/test-service"),
                                           QStringLiteral("/usr/libexec/test-service"), mode);
    }

    bool startSupervisor() { return m_supervisor.start(); }
    LaunchSupervisorProcess::Result launchctl(const QStringList &arguments) { return m_supervisor.launchctl(arguments); }

    // Connects to the service and returns the process id it greets with (0 when refused).
    qint64 greetingPid(std::unique_ptr<MessageConnection> *keep = nullptr)
    {
        auto connection = MessageConnection::connectToPath(m_root.path(ServiceAddress::socketPathForService(ServiceName)));
        QVariantMap hello;
        // A failed connection and one that closes without a greeting both give 0, so callers can't
        // tell them apart.
        if (!connection || !connection->receive(&hello))
            return 0;
        const qint64 pid = hello.value(QStringLiteral("PID")).toLongLong();
        // Without keep the connection closes on return. A caller that wants to send to the service
        // afterwards has to take it over.
        if (keep)
            *keep = std::move(connection);
        return pid;
    }

    // Job state changes some time after the event that causes it, so the list is polled: 250 tries
    // with 20 ms pauses give at least 5 seconds before the wait fails.
    bool waitForPrint(const QString &line)
    {
        for (int i = 0; i < 250; ++i) {
            if (launchctl({QStringLiteral("print"), QStringLiteral("system")}).output.contains(line))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // A process counts as ended when its stat file can't be opened or shows state Z, as in "412
    // (test-service) Z 1": a zombie has exited but keeps its /proc entry until its parent reaps
    // it.
    static bool processEnds(qint64 pid)
    {
        for (int i = 0; i < 250; ++i) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z "))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    QString supervisorLog() const { return m_supervisor.log(); }

    TemporarySystemRoot m_root;
    // Declared after m_root because it is built from it; members are destroyed in reverse order,
    // so the root outlives the supervisor.
    LaunchSupervisorProcess m_supervisor{m_root};
};

} // namespace

TEST_F(LaunchSupervisorTest, StartsAJobOnDemandAndAgainAfterItEnded)
{
    ASSERT_TRUE(startSupervisor());
    // Before the first connection the job is listed with process id 0 and "-" in place of an exit
    // status.
    EXPECT_TRUE(launchctl({QStringLiteral("print"), QStringLiteral("system")}).output.contains(QStringLiteral("\t0\t-\tTestService\n")));

    std::unique_ptr<MessageConnection> client;
    const qint64 first = greetingPid(&client);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(waitForPrint(QStringLiteral("\t%1\t-\tTestService\n").arg(first)));
    const auto detail = launchctl({QStringLiteral("print"), QStringLiteral("system/TestService")});
    EXPECT_EQ(detail.status, 0);
    EXPECT_TRUE(detail.output.startsWith(QStringLiteral("TestService = {\n")));
    EXPECT_TRUE(detail.output.contains(QStringLiteral("\tpid = %1\n").arg(first)));

    ASSERT_TRUE(client->send({{QStringLiteral("Msg"), QStringLiteral("exit")}, {QStringLiteral("Status"), 7}}));
    // The exit status sent above, 7, now stands in the second column and the process id is back to
    // 0. Waiting for this line also keeps the next connection from being made while the first
    // process is still listed.
    EXPECT_TRUE(waitForPrint(QStringLiteral("\t0\t7\tTestService\n")));

    const qint64 second = greetingPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

TEST_F(LaunchSupervisorTest, RefusesAProgramWithUnsafePermissions)
{
    // Installs the program again over the copy from SetUp; 0775 differs from 0755 only in the
    // group's write permission. This comes before the start, so the supervisor never sees the
    // earlier mode.
    ASSERT_TRUE(installProgram(0775));
    ASSERT_TRUE(startSupervisor());
    EXPECT_EQ(greetingPid(), 0); // the client is turned away, not left waiting
    EXPECT_TRUE(supervisorLog().contains(
        QStringLiteral("Job TestService is not started: its program /usr/libexec/test-service has unsafe permissions.")))
        << supervisorLog().toStdString();
}

TEST_F(LaunchSupervisorTest, BootoutAndRemoveStopAndForgetTheJob)
{
    ASSERT_TRUE(startSupervisor());
    const qint64 pid = greetingPid();
    // Has to stop the test on 0: /proc/0/stat doesn't exist, so processEnds(0) would succeed at
    // once and prove nothing.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(launchctl({QStringLiteral("bootout"), QStringLiteral("system/TestService"),
                         QStringLiteral("/Library/LaunchDaemons/test.plist")}).status, 0);
    EXPECT_TRUE(processEnds(pid));
    const auto gone = launchctl({QStringLiteral("print"), QStringLiteral("system/TestService")});
    EXPECT_EQ(gone.status, 113);
    EXPECT_EQ(gone.errorOutput, QStringLiteral("Could not find service \"TestService\" in domain for system\n"));
    EXPECT_FALSE(QFile::exists(m_root.path(ServiceAddress::socketPathForService(ServiceName))));

    // Loading the description again brings it back; remove takes it away by label.
    EXPECT_EQ(launchctl({QStringLiteral("load"), QStringLiteral("-w"), QStringLiteral("/Library/LaunchDaemons/test.plist")}).status, 0);
    EXPECT_GT(greetingPid(), 0);
    EXPECT_EQ(launchctl({QStringLiteral("remove"), QStringLiteral("TestService")}).status, 0);
    // The same call now gives 113, the status print gave for an unknown service, which shows that
    // the first remove dropped the label.
    EXPECT_EQ(launchctl({QStringLiteral("remove"), QStringLiteral("TestService")}).status, 113);
}

TEST_F(LaunchSupervisorTest, AJobDisabledByUnloadStaysAwayUntilEnabled)
{
    ASSERT_TRUE(startSupervisor());
    EXPECT_EQ(launchctl({QStringLiteral("unload"), QStringLiteral("-w"), QStringLiteral("/Library/LaunchDaemons/test.plist")}).status, 0);
    // The disabled state outlives the unload: bootstrap alone is refused with 119, while load with
    // -w below enables the job and loads it in one step.
    const auto refused = launchctl({QStringLiteral("bootstrap"), QStringLiteral("system"), QStringLiteral("/Library/LaunchDaemons/test.plist")});
    EXPECT_EQ(refused.status, 119);
    EXPECT_TRUE(refused.errorOutput.contains(QStringLiteral("disabled")));
    EXPECT_EQ(launchctl({QStringLiteral("load"), QStringLiteral("-w"), QStringLiteral("/Library/LaunchDaemons/test.plist")}).status, 0);
    EXPECT_GT(greetingPid(), 0);
}

TEST_F(LaunchSupervisorTest, EndingTheSupervisorEndsItsJobs)
{
    ASSERT_TRUE(startSupervisor());
    const qint64 pid = greetingPid();
    ASSERT_GT(pid, 0);
    // Stopped explicitly, since the job's process has to be checked while the test is still
    // running.
    m_supervisor.stop();
    EXPECT_TRUE(processEnds(pid));
}
