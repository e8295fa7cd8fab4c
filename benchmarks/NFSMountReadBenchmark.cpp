// Reading a 100 MiB file through a mount of the NFS stand-ins (the mount program's FUSE file
// system over libnfs, against nfsd's nfs-ganesha) beside libnfs reading the same file from the
// same server directly. Both run in a private network with its own port mapper; the mount lives
// in that network's mount namespace and is read through /proc/PID/root of a process inside it.

#include "support/DaemonProcess.h"
#include "support/PrivateNetwork.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <nfsc/libnfs.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

constexpr qint64 FileSize = 100 * 1024 * 1024;
constexpr size_t ChunkSize = 1024 * 1024;

// The servers, the share and the mount, made once for every benchmark of the run.
class Setup
{
public:
    static Setup &shared()
    {
        static Setup setup;
        return setup;
    }

    const QString &failure() const { return m_failure; }
    // The file as seen through the mount, from outside its mount namespace.
    QString mountedFile() const { return m_mountedFile; }

private:
    Setup()
    {
        if (!m_network.isValid() || !m_network.enter()) {
            m_failure = QStringLiteral("no private network: ") + m_network.reason();
            return;
        }
        const QDir root(m_folder.path());
        root.mkpath(QStringLiteral("srv/data"));
        root.mkpath(QStringLiteral("var/run"));
        root.mkpath(QStringLiteral("etc"));
        root.mkpath(QStringLiteral("Volumes/m"));
        QFile big(root.filePath(QStringLiteral("srv/data/big")));
        if (!big.open(QIODevice::WriteOnly) || !big.resize(0)) {
            m_failure = QStringLiteral("cannot write the file");
            return;
        }
        QByteArray chunk(ChunkSize, '\0');
        for (size_t index = 0; index < ChunkSize; ++index)
            chunk[qsizetype(index)] = char(index * 7);
        for (qint64 written = 0; written < FileSize; written += qint64(ChunkSize))
            big.write(chunk);
        big.close();
        QFile exports(root.filePath(QStringLiteral("etc/exports")));
        exports.open(QIODevice::WriteOnly);
        exports.write("/srv/data -maproot=root 127.0.0.1\n");
        exports.close();

        const QStringList environment{QStringLiteral("TARNWICK_SYSTEM_ROOT=") + m_folder.path()};
        if (!m_portMapper.start(m_network.launcher(),
                                m_network.launcherArguments(QStringLiteral("/usr/sbin/rpcbind"), {QStringLiteral("-f")}))
            || !m_portMapper.waitUntil([] { return DaemonProcess::isListeningOnTcp(111); })) {
            m_failure = QStringLiteral("rpcbind did not come up");
            return;
        }
        if (!m_server.start(m_network.launcher(),
                            m_network.launcherArguments(QStringLiteral(TARNWICK_BINARY_DIR "/programs/nfsd"), {}), environment)
            || !m_server.waitUntil([] { return DaemonProcess::isListeningOnTcp(2049); }, 30000)) {
            m_failure = QStringLiteral("the NFS server did not come up");
            return;
        }
        // The mount daemon registers a little after the NFS port opens: the mount is retried until
        // the server takes it.
        QString refusal;
        const bool mounted = m_server.waitUntil([&] {
            QProcess mount;
            QProcessEnvironment mountEnvironment = QProcessEnvironment::systemEnvironment();
            mountEnvironment.insert(QStringLiteral("TARNWICK_SYSTEM_ROOT"), m_folder.path());
            mount.setProcessEnvironment(mountEnvironment);
            mount.start(m_network.launcher(),
                        m_network.launcherArguments(QStringLiteral(TARNWICK_BINARY_DIR "/programs/mount"),
                                                    {QStringLiteral("127.0.0.1:/srv/data"), QStringLiteral("/Volumes/m")}));
            const bool done = mount.waitForFinished(30000) && mount.exitCode() == 0;
            refusal = QString::fromLocal8Bit(mount.readAllStandardError());
            return done;
        }, 30000);
        if (!mounted) {
            m_failure = QStringLiteral("mount failed: ") + refusal;
            return;
        }
        m_mountedFile = QStringLiteral("/proc/%1/root%2/Volumes/m/big").arg(m_server.pid()).arg(m_folder.path());
    }

    ~Setup()
    {
        // The mount goes before its server, or the unmount would wait for the client's time-out.
        // This runs after the application object is gone, so without QProcess.
        if (!m_mountedFile.isEmpty()) {
            const QByteArray command = "/usr/bin/nsenter --target " + QByteArray::number(m_server.pid())
                                       + " --mount /usr/bin/umount " + QFile::encodeName(m_folder.filePath(QStringLiteral("Volumes/m")));
            (void)std::system(command.constData());
        }
        m_server.stop();
        m_portMapper.stop();
    }

    PrivateNetwork m_network;
    QTemporaryDir m_folder;
    DaemonProcess m_portMapper;
    DaemonProcess m_server;
    QString m_failure;
    QString m_mountedFile;
};

void ReadThroughTheMount(benchmark::State &state)
{
    Setup &setup = Setup::shared();
    if (!setup.failure().isEmpty()) {
        state.SkipWithError(qPrintable(setup.failure()));
        return;
    }
    const QByteArray path = QFile::encodeName(setup.mountedFile());
    std::vector<char> buffer(ChunkSize);
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("cannot open the file through the mount");
            return;
        }
        qint64 total = 0;
        for (ssize_t count; (count = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += count;
        ::close(fd);
        if (total != FileSize) {
            state.SkipWithError("short read through the mount");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
}

void ReadWithLibNFSDirectly(benchmark::State &state)
{
    Setup &setup = Setup::shared();
    if (!setup.failure().isEmpty()) {
        state.SkipWithError(qPrintable(setup.failure()));
        return;
    }
    nfs_context *nfs = nfs_init_context();
    if (nfs_mount(nfs, "127.0.0.1", "/srv/data") != 0) {
        state.SkipWithError(nfs_get_error(nfs));
        nfs_destroy_context(nfs);
        return;
    }
    std::vector<char> buffer(ChunkSize);
    for (auto _ : state) {
        nfsfh *file = nullptr;
        if (nfs_open(nfs, "/big", O_RDONLY, &file) != 0) {
            state.SkipWithError(nfs_get_error(nfs));
            break;
        }
        qint64 total = 0;
        for (int count; (count = nfs_read(nfs, file, buffer.size(), buffer.data())) > 0;)
            total += count;
        nfs_close(nfs, file);
        if (total != FileSize) {
            state.SkipWithError("short read with libnfs");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * FileSize);
    nfs_destroy_context(nfs);
}

} // namespace

BENCHMARK(ReadWithLibNFSDirectly)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(ReadThroughTheMount)->Unit(benchmark::kMillisecond)->MinTime(3.0);

#include "QtBenchmarkMain.h"
