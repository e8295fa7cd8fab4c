// The share topic finds the NFS server of its own system root even when the application is not
// root and so cannot look at the program files of root's processes: by the root-owned pid file
// under that root and a process of root's with the server's name.

#include "documents/NFSExportDefsTopic.h"
#include "support/DaemonProcess.h"
#include "support/StandInProgram.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t OtherUser = 4343;
const char *const ExpectedVariable = "TARNWICK_EXPECTED_NFSD_PID";

// The half that runs as another user, started by the test below with the root and the answer.
TEST(NFSDaemonLookup, AsTheCallingUser)
{
    const QByteArray expected = qgetenv(ExpectedVariable);
    if (expected.isEmpty())
        GTEST_SKIP() << "run as another user by NFSDaemonLookup.FindsTheServerOfItsOwnRootAsAnotherUser";
    EXPECT_NE(::getuid(), 0u);
    NFSExportDefsTopic::setDaemonLookupInterval(20);
    const auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->processIdentifierForNFSDaemon(), expected.toInt());
}

// A root with a running server of its own, open to other users for reading.
struct ServedRoot
{
    TemporarySystemRoot root;
    DaemonProcess server;

    bool start()
    {
        ::chmod(QFile::encodeName(root.location()).constData(), 0755);
        return root.makeFolder(QStringLiteral("/var/run")) && root.makeFolder(QStringLiteral("/sbin"))
               && QFile::copy(StandInProgram::path(QStringLiteral("nfsd")), root.path(NFSExportDefsTopic::DaemonPath))
               && root.writeFile(NFSExportDefsTopic::ExportsFilePath, "")
               && server.start(root.path(NFSExportDefsTopic::DaemonPath), {},
                               {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.location()})
               && server.waitUntil([&] { return QFile::exists(root.path(NFSExportDefsTopic::DaemonPidFilePath)); });
    }
};

// Runs the lookup as the other user on the root; its output when it did not pass.
QString lookUpAsOtherUser(const QString &root, pid_t expected)
{
    QProcess lookup;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNWICK_SYSTEM_ROOT"), root);
    environment.insert(QString::fromLatin1(ExpectedVariable), QString::number(expected));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    lookup.setProcessEnvironment(environment);
    lookup.setProcessChannelMode(QProcess::MergedChannels);
    lookup.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=%1").arg(OtherUser), QStringLiteral("--regid=%1").arg(OtherUser),
                  QStringLiteral("--clear-groups"), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                  QStringLiteral("--gtest_filter=NFSDaemonLookup.AsTheCallingUser")});
    if (!lookup.waitForFinished(30000))
        return QStringLiteral("the lookup did not end");
    const QString output = QString::fromLocal8Bit(lookup.readAll());
    if (lookup.exitCode() == 0 && output.contains(QStringLiteral("[  PASSED  ] 1 test")) && !output.contains(QStringLiteral("SKIPPED")))
        return QString();
    return output;
}

TEST(NFSDaemonLookup, FindsTheServerOfItsOwnRootAsAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the servers run as root, the lookup as another user";
    ServedRoot first;
    ServedRoot second;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());

    EXPECT_EQ(lookUpAsOtherUser(first.root.location(), first.server.pid()), QString());
    EXPECT_EQ(lookUpAsOtherUser(second.root.location(), second.server.pid()), QString());

    // A pid file that someone else could have written names no server.
    const QByteArray pidFile = QFile::encodeName(second.root.path(NFSExportDefsTopic::DaemonPidFilePath));
    ASSERT_EQ(::chown(pidFile.constData(), OtherUser, OtherUser), 0);
    EXPECT_EQ(lookUpAsOtherUser(second.root.location(), 0), QString());
    ASSERT_EQ(::chown(pidFile.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(pidFile.constData(), 0666), 0);
    EXPECT_EQ(lookUpAsOtherUser(second.root.location(), 0), QString());
    // A process of another user that took the server's name is not the server, even where a pid
    // file of root's names it.
    TemporarySystemRoot impostorRoot;
    ::chmod(QFile::encodeName(impostorRoot.location()).constData(), 0755);
    ASSERT_TRUE(impostorRoot.makeFolder(QStringLiteral("/var/run"), 0755));
    ASSERT_EQ(::chown(QFile::encodeName(impostorRoot.path(QStringLiteral("/var/run"))).constData(), OtherUser, OtherUser), 0);
    ASSERT_TRUE(impostorRoot.writeFile(NFSExportDefsTopic::ExportsFilePath, ""));
    DaemonProcess impostor;
    ASSERT_TRUE(impostor.start(QStringLiteral("/usr/bin/setpriv"),
                               {QStringLiteral("--reuid=%1").arg(OtherUser), QStringLiteral("--regid=%1").arg(OtherUser),
                                QStringLiteral("--clear-groups"), StandInProgram::path(QStringLiteral("nfsd"))},
                               {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + impostorRoot.location()}));
    ASSERT_TRUE(impostor.waitUntil([&] { return QFile::exists(impostorRoot.path(NFSExportDefsTopic::DaemonPidFilePath)); }));
    ASSERT_EQ(::chmod(pidFile.constData(), 0644), 0);
    ASSERT_TRUE(second.root.writeFile(NFSExportDefsTopic::DaemonPidFilePath, QByteArray::number(impostor.pid()) + '\n'));
    EXPECT_EQ(lookUpAsOtherUser(second.root.location(), 0), QString());
}

} // namespace
