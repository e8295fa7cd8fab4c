// The nfsd stand-in serving what it accepted through the real NFS server, its child, in a private
// network with its own port mapper: the export list the system's showmount reads, access as the
// exports file grants it (read-only, other hosts), removal on a reread, a rejected file changing
// nothing, and the server ending with nfsd.

#include "support/DaemonProcess.h"
#include "support/LoopbackRPCServerTest.h"
#include "support/StandInProgram.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>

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

} // namespace
