// The nfsd stand-in serving what it accepted through the real NFS server, its child, in a private
// network with its own port mapper: the export list the system's showmount reads, access as the
// exports file grants it (read-only, other hosts), removal on a reread, a rejected file changing
// nothing, and the server ending with nfsd. Then the mount stand-in against that server, through
// FUSE over libnfs, inside the network's own mount namespace (only its processes see the mount).

#include "support/DaemonProcess.h"
#include "support/LoopbackRPCServerTest.h"
#include "support/StandInProgram.h"
#include "support/TemporarySystemRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <nfsc/libnfs.h>

#include <csignal>
#include <memory>

#include <fcntl.h>

namespace {

// A client of libnfs's own, as another computer would mount a share.
class LibNFSClient
{
public:
    LibNFSClient()
        : m_context(nfs_init_context())
    {
        nfs_set_timeout(m_context, 5000);
    }
    ~LibNFSClient() { nfs_destroy_context(m_context); }

    // 0 or libnfs's negative error.
    int mount(const char *folder) { return nfs_mount(m_context, "127.0.0.1", folder); }
    int writeFile(const char *path, const QByteArray &contents)
    {
        nfsfh *file = nullptr;
        int result = nfs_creat(m_context, path, 0644, &file);
        if (result < 0)
            return result;
        result = nfs_write(m_context, file, uint64_t(contents.size()), contents.constData());
        nfs_close(m_context, file);
        return result < 0 ? result : 0;
    }
    QString error() const { return QString::fromUtf8(nfs_get_error(m_context)); }

private:
    nfs_context *m_context;
};

// kill() only asks for a stop: each thread of the process stops when it next runs, and until the
// last one has, the server may still answer a request. A test of a server that stopped answering
// waits until every thread of it reads as stopped.
bool allThreadsStopped(pid_t process)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(process));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return false;
    for (const QString &thread : threads) {
        QFile status(tasks.filePath(thread + QStringLiteral("/stat")));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        // "pid (comm) state ...": the command may hold spaces and parentheses.
        const QByteArray line = status.readAll();
        const qsizetype end = line.lastIndexOf(')');
        if (end < 0 || end + 2 >= line.size() || (line.at(end + 2) != 'T' && line.at(end + 2) != 't'))
            return false;
    }
    return true;
}

class NFSDaemonServing : public LoopbackRPCServerTest<RPCServerSet::PortMapper>
{
protected:
    void SetUp() override
    {
        LoopbackRPCServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char *folder : {"/srv/a", "/srv/ro", "/srv/other", "/var/run"})
            ASSERT_TRUE(root.makeFolder(QString::fromLatin1(folder)));
    }

    bool startServer()
    {
        const PrivateNetwork &network = servers().network();
        return server.start(network.launcher(), network.launcherArguments(StandInProgram::path(QStringLiteral("nfsd")), {}),
                            {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.location()}, root.path(QStringLiteral("/nfsd.log")))
               && server.waitUntil([&] { return QFile::exists(root.path(QStringLiteral("/var/run/nfsd.pid"))); });
    }

    // What the two servers said, for a failure's message.
    QString logs() const
    {
        return QString::fromUtf8(root.readFile(QStringLiteral("/nfsd.log")) + "\n"
                                 + root.readFile(QStringLiteral("/var/run/nfsd-ganesha/ganesha.log")).right(3000));
    }

    static QString exportList()
    {
        return StandInProgram::run(QStringLiteral("showmount"), {QStringLiteral("-e"), QStringLiteral("127.0.0.1")}).output;
    }

    bool reread(const QByteArray &exports, int reloadCount)
    {
        const auto reloads = [&] { return root.readFile(QStringLiteral("/var/run/nfsd.reloads")); };
        return root.writeFile(QStringLiteral("/etc/exports"), exports) && ::kill(server.pid(), SIGHUP) == 0
               && server.waitUntil([&] { return reloads().count('\n') == reloadCount; });
    }

    // A program run inside the private network and its mount namespace, on the root.
    StandInProgram::Result runInside(const QString &program, const QStringList &arguments, int timeoutMs = 30000) const
    {
        const PrivateNetwork &network = servers().network();
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TARNWICK_SYSTEM_ROOT"), root.location());
        process.setProcessEnvironment(environment);
        process.start(network.launcher(), network.launcherArguments(program, arguments));
        StandInProgram::Result result;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = QString::fromUtf8(process.readAllStandardOutput());
        result.errors = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    TemporarySystemRoot root{QStringLiteral("10.14.6")};
    DaemonProcess server;
};

const QString TwoSharesListed = QStringLiteral("Exports list on 127.0.0.1:\n"
                                               "/srv/a                              127.0.0.1/32\n"
                                               "/srv/ro                             127.0.0.1/32\n");

TEST_F(NFSDaemonServing, ServesTheAcceptedSharesWithTheirAccessAndDropsRemovedOnes)
{
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/exports"),
                               "/srv/a -maproot=root 127.0.0.1\n"
                               "/srv/ro -ro -maproot=root 127.0.0.1\n"
                               "/srv/other -maproot=root 192.0.2.7\n"));
    ASSERT_TRUE(startServer()) << qPrintable(root.readFile(QStringLiteral("/nfsd.log")));
    // The share for another host is not even listed to this one.
    ASSERT_TRUE(server.waitUntil([] { return exportList() == TwoSharesListed; }, 20000))
        << qPrintable(exportList()) << qPrintable(logs());

    {
        LibNFSClient client;
        ASSERT_EQ(client.mount("/srv/a"), 0) << qPrintable(client.error());
        EXPECT_EQ(client.writeFile("/written", "through NFS\n"), 0) << qPrintable(client.error());
        EXPECT_EQ(root.readFile(QStringLiteral("/srv/a/written")), QByteArray("through NFS\n"));
    }
    {
        LibNFSClient client;
        ASSERT_EQ(client.mount("/srv/ro"), 0) << qPrintable(client.error());
        EXPECT_LT(client.writeFile("/refused", "x"), 0);
        EXPECT_TRUE(client.error().contains(QStringLiteral("NFS3ERR_ROFS"))) << qPrintable(client.error());
        EXPECT_FALSE(QFile::exists(root.path(QStringLiteral("/srv/ro/refused"))));
    }
    {
        LibNFSClient client;
        EXPECT_LT(client.mount("/srv/other"), 0);
        EXPECT_TRUE(client.error().contains(QStringLiteral("MNT3ERR_ACCES"))) << qPrintable(client.error());
    }

    // Removing the first share serves the rest, and the second keeps its export id.
    ASSERT_TRUE(reread("/srv/ro -ro -maproot=root 127.0.0.1\n", 1));
    EXPECT_TRUE(server.waitUntil([] {
        return exportList() == QStringLiteral("Exports list on 127.0.0.1:\n"
                                              "/srv/ro                             127.0.0.1/32\n");
    })) << qPrintable(exportList());
    EXPECT_EQ(root.readFile(QStringLiteral("/var/db/nfsd-ganesha/export-ids")), QByteArray("last 3\n2 /srv/ro\n"));

    // A rejected file leaves what is served alone.
    ASSERT_TRUE(reread("/srv/ro -bogus\n", 2));
    // A folder that is new gets an id never used before, with blanks in its name.
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/with blank")));
    ASSERT_TRUE(reread("/srv/ro -ro -maproot=root 127.0.0.1\n/srv/with\\ blank 127.0.0.1\n", 3));
    EXPECT_TRUE(server.waitUntil([] {
        return exportList() == QStringLiteral("Exports list on 127.0.0.1:\n"
                                              "/srv/ro                             127.0.0.1/32\n"
                                              "/srv/with\\040blank                  127.0.0.1/32\n");
    })) << qPrintable(exportList());
    EXPECT_EQ(root.readFile(QStringLiteral("/var/run/nfsd.reloads")),
              QByteArray("reload 1: accepted, 1 shares, serving /srv/ro\n"
                         "reload 2: rejected, 1 problems\n"
                         "reload 3: accepted, 2 shares, serving /srv/ro /srv/with\\040blank\n"));
    EXPECT_EQ(root.readFile(QStringLiteral("/var/db/nfsd-ganesha/export-ids")),
              QByteArray("last 4\n2 /srv/ro\n4 /srv/with blank\n"));

    // The NFS server ends with nfsd.
    const pid_t child = root.readFile(QStringLiteral("/var/run/nfsd-ganesha/ganesha.pid")).trimmed().toInt();
    ASSERT_GT(child, 0);
    // nfsd waits for it before it ends.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(::kill(child, 0), 0);
    EXPECT_FALSE(DaemonProcess::isListeningOnTcp(2049));
    EXPECT_EQ(root.readFile(QStringLiteral("/nfsd.log")).count("not serving"), 0) << qPrintable(root.readFile(QStringLiteral("/nfsd.log")));
}

class NFSMountThroughFUSE : public NFSDaemonServing
{
protected:
    void SetUp() override
    {
        NFSDaemonServing::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "this machine has no FUSE";
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/m")));
        ASSERT_TRUE(root.writeFile(QStringLiteral("/srv/a/hello"), "from the server\n"));
        ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/exports"), "/srv/a -maproot=root 127.0.0.1\n/srv/other 192.0.2.7\n"));
        ASSERT_TRUE(startServer()) << qPrintable(logs());
        ASSERT_TRUE(server.waitUntil([] { return exportList().contains(QStringLiteral("/srv/a ")); }, 20000)) << qPrintable(logs());
    }

    StandInProgram::Result mount(const QStringList &arguments) const
    {
        return runInside(StandInProgram::path(QStringLiteral("mount")), arguments);
    }

    // The namespace's mount table lines that name the mount point.
    QStringList mountTableLines() const
    {
        QStringList lines;
        const QString field = u' ' + root.path(QStringLiteral("/Volumes/m")) + u' ';
        for (const QString &line : runInside(QStringLiteral("/bin/cat"), {QStringLiteral("/proc/self/mountinfo")}).output.split(u'\n')) {
            if (line.contains(field))
                lines.append(line);
        }
        return lines;
    }

    QString mounted(const QString &name) const { return root.path(QStringLiteral("/Volumes/m/") + name); }
};

TEST_F(NFSMountThroughFUSE, MountsListsReadsWritesAndUnmounts)
{
    const StandInProgram::Result result = mount({QStringLiteral("-t"), QStringLiteral("nfs"), QStringLiteral("-o"),
                                                 QStringLiteral("timeo=50,rsize=65536"), QStringLiteral("127.0.0.1:/srv/a"),
                                                 QStringLiteral("/Volumes/m")});
    ASSERT_EQ(result.status, 0) << qPrintable(result.errors);
    const QStringList lines = mountTableLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral(" - fuse.nfs 127.0.0.1:/srv/a "))) << qPrintable(lines.first());
    // The system lists it as the NFS mount it is.
    const QString listing = runInside(QStringLiteral(TARNWICK_BINARY_DIR "/test-programs/file-system-listing"), {}).output;
    EXPECT_TRUE(listing.contains(QStringLiteral("nfs\t127.0.0.1:/srv/a\t/Volumes/m\n"))) << qPrintable(listing);

    EXPECT_EQ(runInside(QStringLiteral("/bin/ls"), {mounted(QString())}).output, QStringLiteral("hello\n"));
    EXPECT_EQ(runInside(QStringLiteral("/bin/cat"), {mounted(QStringLiteral("hello"))}).output, QStringLiteral("from the server\n"));
    EXPECT_EQ(runInside(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf 'from the client' > \"$0\""),
                                                   mounted(QStringLiteral("back"))}).status, 0);
    EXPECT_EQ(root.readFile(QStringLiteral("/srv/a/back")), QByteArray("from the client"));
    // A file changed on the server shows at once.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/srv/a/hello"), "changed\n"));
    EXPECT_EQ(runInside(QStringLiteral("/bin/cat"), {mounted(QStringLiteral("hello"))}).output, QStringLiteral("changed\n"));

    const StandInProgram::Result again = mount({QStringLiteral("127.0.0.1:/srv/a"), QStringLiteral("/Volumes/m")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.errors, QStringLiteral("mount: /Volumes/m: Resource busy\n"));

    const StandInProgram::Result unmounted = runInside(StandInProgram::path(QStringLiteral("umount")), {QStringLiteral("/Volumes/m")});
    EXPECT_EQ(unmounted.status, 0) << qPrintable(unmounted.errors);
    EXPECT_EQ(mountTableLines(), QStringList());
    EXPECT_FALSE(QFile::exists(root.path(QStringLiteral("/var/db/simulated-kernel/mounts.plist"))));
}

// This kernel keeps no NFS mount information for a FUSE file system; the mount's serving process
// hands out what the mount was made with, so the active-mount report of an NFS share mounted
// through FUSE reads as that of a kernel NFS mount.
TEST_F(NFSMountThroughFUSE, TheActiveMountReportShowsTheOptionsOfTheMount)
{
    const QString listing = QStringLiteral(TARNWICK_BINARY_DIR "/test-programs/file-system-listing");
    const StandInProgram::Result result = mount({QStringLiteral("-o"), QStringLiteral("timeo=50,rsize=65536,wsize=16384"),
                                                 QStringLiteral("127.0.0.1:/srv/a"), QStringLiteral("/Volumes/m")});
    ASSERT_EQ(result.status, 0) << qPrintable(result.errors);
    const StandInProgram::Result report = runInside(listing, {QStringLiteral("--report"), QStringLiteral("/Volumes/m")});
    EXPECT_EQ(report.status, 0) << qPrintable(report.errors);
    EXPECT_TRUE(report.output.contains(QStringLiteral("127.0.0.1:/srv/a"))) << qPrintable(report.output);
    EXPECT_TRUE(report.output.contains(QStringLiteral("rsize=65536"))) << qPrintable(report.output);
    EXPECT_TRUE(report.output.contains(QStringLiteral("wsize=16384"))) << qPrintable(report.output);
    // The effective options are what this client really does.
    const QString effective = report.output.section(QStringLiteral("**** Effective mount options:"), 1);
    for (const char *word : {"vers=3,tcp,", ",locallocks,", ",acregmin=0,acregmax=0,acdirmin=0,acdirmax=0"})
        EXPECT_TRUE(effective.contains(QLatin1String(word))) << word << "\n" << qPrintable(report.output);

    // Gone with the mount.
    ASSERT_EQ(runInside(StandInProgram::path(QStringLiteral("umount")), {QStringLiteral("/Volumes/m")}).status, 0);
    EXPECT_EQ(runInside(listing, {QStringLiteral("--report"), QStringLiteral("/Volumes/m")}).status, 1);
}

// A server that stopped answering holds every question the mount's serving process asks it, for
// as long as the mount's time-out. The active-mount report does not wait for that: it comes back
// well before the time-out with no information for the mount, and with it once the server answers
// again.
TEST_F(NFSMountThroughFUSE, TheReportOfAMountWhoseServerStoppedAnsweringDoesNotWaitForIt)
{
    const QString listing = QStringLiteral(TARNWICK_BINARY_DIR "/test-programs/file-system-listing");
    // A time-out of a minute, twice what the report below may take.
    const StandInProgram::Result result = mount({QStringLiteral("-o"), QStringLiteral("timeo=600"),
                                                 QStringLiteral("127.0.0.1:/srv/a"), QStringLiteral("/Volumes/m")});
    ASSERT_EQ(result.status, 0) << qPrintable(result.errors);
    const pid_t nfsServer = root.readFile(QStringLiteral("/var/run/nfsd-ganesha/ganesha.pid")).trimmed().toInt();
    ASSERT_GT(nfsServer, 0);
    ASSERT_EQ(::kill(nfsServer, SIGSTOP), 0);
    struct Resume
    {
        pid_t process;
        ~Resume() { ::kill(process, SIGCONT); }
    } resume{nfsServer};
    ASSERT_TRUE(server.waitUntil([&] { return allThreadsStopped(nfsServer); })) << "the server did not stop";

    // The report's question parked on a thread of its own stays in the file system until the server
    // answers, and the program cannot end before; what counts is that its answer comes at once.
    const PrivateNetwork &network = servers().network();
    QProcess report;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNWICK_SYSTEM_ROOT"), root.location());
    report.setProcessEnvironment(environment);
    report.setReadChannel(QProcess::StandardError);
    QElapsedTimer elapsed;
    elapsed.start();
    report.start(network.launcher(), network.launcherArguments(listing, {QStringLiteral("--report"), QStringLiteral("/Volumes/m")}));
    QByteArray said;
    while (!said.contains("no active-mount report\n") && elapsed.elapsed() < 30000) {
        report.waitForReadyRead(1000);
        said += report.readAllStandardError();
    }
    // The report takes the mount for one without information.
    EXPECT_TRUE(said.contains("Mount info sysctl failed for NFS.")) << said.constData();
    EXPECT_TRUE(said.contains("no active-mount report\n")) << said.constData();
    EXPECT_LT(elapsed.elapsed(), 30000);
    EXPECT_TRUE(report.readAllStandardOutput().isEmpty());

    ASSERT_EQ(::kill(nfsServer, SIGCONT), 0);
    EXPECT_TRUE(report.waitForFinished(30000));
    EXPECT_EQ(report.exitCode(), 1);
    EXPECT_TRUE(server.waitUntil([&] {
        return runInside(listing, {QStringLiteral("--report"), QStringLiteral("/Volumes/m")})
            .output.contains(QStringLiteral("127.0.0.1:/srv/a"));
    }, 15000));
    EXPECT_EQ(runInside(StandInProgram::path(QStringLiteral("umount")), {QStringLiteral("/Volumes/m")}).status, 0);
}

struct RefusalCase
{
    const char *name;
    const char *specifier;
    const char *options;
    const char *error;
};

void PrintTo(const RefusalCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSMountRefusal : public NFSMountThroughFUSE, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(NFSMountRefusal, GivesTheServersAnswerAndLeavesNothingMounted)
{
    const StandInProgram::Result result = mount({QStringLiteral("-o"), QString::fromLatin1(GetParam().options),
                                                 QString::fromLatin1(GetParam().specifier), QStringLiteral("/Volumes/m")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, QString::fromLatin1(GetParam().error));
    EXPECT_EQ(mountTableLines(), QStringList());
    EXPECT_FALSE(QFile::exists(root.path(QStringLiteral("/var/db/simulated-kernel/mounts.plist"))));
}

INSTANTIATE_TEST_SUITE_P(Cases, NFSMountRefusal,
    testing::Values(
        // This server refuses a folder it does not export as it refuses a client.
        RefusalCase{"FolderNotExported", "127.0.0.1:/srv/ro", "timeo=50",
            "mount: 127.0.0.1:/srv/ro: Permission denied\n"},
        RefusalCase{"ClientNotGranted", "127.0.0.1:/srv/other", "timeo=50",
            "mount: 127.0.0.1:/srv/other: Permission denied\n"},
        RefusalCase{"NoServerThere", "127.0.0.2:/srv/a", "timeo=50,port=2050",
            "mount: 127.0.0.2:/srv/a: cannot reach the server's mount daemon\n"},
        RefusalCase{"VersionFour", "127.0.0.1:/srv/a", "vers=4",
            "mount: 127.0.0.1:/srv/a: NFS version not supported by this system\n"}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST_F(NFSMountThroughFUSE, AReadFromAServerThatStoppedAnsweringFailsWithinTheTimeOut)
{
    ASSERT_EQ(mount({QStringLiteral("-o"), QStringLiteral("timeo=20"), QStringLiteral("127.0.0.1:/srv/a"),
                     QStringLiteral("/Volumes/m")}).status, 0);
    const pid_t nfsServer = root.readFile(QStringLiteral("/var/run/nfsd-ganesha/ganesha.pid")).trimmed().toInt();
    ASSERT_GT(nfsServer, 0);
    ASSERT_EQ(::kill(nfsServer, SIGSTOP), 0);
    const bool stopped = server.waitUntil([&] { return allThreadsStopped(nfsServer); });
    if (!stopped)
        ::kill(nfsServer, SIGCONT);
    ASSERT_TRUE(stopped) << "the server did not stop";
    QElapsedTimer timer;
    timer.start();
    const StandInProgram::Result read = runInside(QStringLiteral("/bin/cat"), {mounted(QStringLiteral("hello"))}, 60000);
    const qint64 elapsed = timer.elapsed();
    ASSERT_EQ(::kill(nfsServer, SIGCONT), 0);
    EXPECT_NE(read.status, 0);
    EXPECT_NE(read.status, -1) << "the read hung";
    // A 2 s time-out, with room for a lookup and a read each running into it.
    EXPECT_LT(elapsed, 15000);
    // Once the server answers again, so does the mount.
    EXPECT_TRUE(server.waitUntil([&] {
        return runInside(QStringLiteral("/bin/cat"), {mounted(QStringLiteral("hello"))}).output == QStringLiteral("from the server\n");
    }, 15000));
    EXPECT_EQ(runInside(StandInProgram::path(QStringLiteral("umount")), {QStringLiteral("/Volumes/m")}).status, 0);
}

} // namespace
