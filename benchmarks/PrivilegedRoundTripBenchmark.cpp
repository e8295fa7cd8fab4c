// The round trip of one privileged request on loopback: sealing the token, sending it, the
// helper's checks, the empty operation and the reply; beside it, the cost of asking sudo for
// nothing on the same machine. Run as root:
//
//     build/benchmarks/PrivilegedRoundTripBenchmark --benchmark_repetitions=10 --benchmark_report_aggregates_only
#include "platform/ServiceAddress.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "protocol/QRVRequestToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Set = QRVPrivilegedToolOperationSetNFS;

const QString ApplicationPath = QStringLiteral("/Applications/Tarnwick.app/Contents/MacOS/Tarnwick");
const QString HelperProgram = QStringLiteral(TARNWICK_BINARY_DIR "/helper/Helvane");

// Starts a program with extra environment entries; its standard error goes to logPath when given.
pid_t spawn(const QStringList &command, const QStringList &environment, const QString &logPath = QString())
{
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &part : command)
        storage.push_back(part.toLocal8Bit());
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentStorage;
    std::vector<char *> envp;
    for (char **entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    for (const QString &entry : environment)
        environmentStorage.push_back(entry.toLocal8Bit());
    for (QByteArray &entry : environmentStorage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(logPath);
    if (!logPath.isEmpty())
        ::posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

void BM_PrivilegedRoundTrip(benchmark::State &state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("the helper runs as root");
        return;
    }
    // A root of its own, with this program standing for the installed application.
    QTemporaryDir root;
    const QString application = root.path() + ApplicationPath;
    QDir().mkpath(QFileInfo(application).path());
    QFile::link(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), application);
    const QString socket = root.path() + ServiceAddress::socketPathForService(Set::privilegedOperationSet().serviceIdentifierForHelper());
    const pid_t helper = spawn({HelperProgram}, {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.path(),
                                                 QStringLiteral("TARNWICK_HELPER_AUTHORIZED_CLIENTS=") + ApplicationPath},
                               root.path() + QStringLiteral("/helper.log"));
    for (int i = 0; i < 500 && !QFileInfo::exists(socket); ++i)
        QThread::msleep(10);
    auto client = QRVPrivilegedToolClient::connectToSocket(socket);
    if (helper < 0 || !client) {
        state.SkipWithError("the helper did not start");
        if (helper > 0)
            ::kill(helper, SIGKILL);
        return;
    }

    std::mutex mutex;
    std::condition_variable arrived;
    QByteArray salt;
    bool done = false;
    client->registerClientWithPID(int(::getpid()), [&](const QByteArray &value) {
        std::lock_guard lock(mutex);
        salt = value;
        done = true;
        arrived.notify_one();
    });
    {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return done; });
    }
    const QRVPrivilegedToolOperationSet &set = Set::privilegedOperationSet();
    const QByteArray key = set.keyForPrefix(set.keyPrefixBasedOnPath(HelperProgram), salt);
    const QVariantList none;

    qint64 failures = 0;
    for (auto _ : state) {
        done = false;
        const QByteArray token = QRVRequestToken::sealRequest(set, Set::NoOperation, none, key);
        client->performPrivilegedOperation(Set::NoOperation, token, nullptr, none, [&](const Error &error) {
            std::lock_guard lock(mutex);
            failures += error.isNull() ? 0 : 1;
            done = true;
            arrived.notify_one();
        });
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return done; });
    }
    if (failures > 0)
        state.SkipWithError("the helper refused requests");
    client.reset();
    ::kill(helper, SIGTERM);
    ::waitpid(helper, nullptr, 0);
}

// The baseline: the cheapest privileged command there is.
void BM_SudoTrue(benchmark::State &state)
{
    for (auto _ : state) {
        const pid_t pid = spawn({QStringLiteral("sudo"), QStringLiteral("-n"), QStringLiteral("true")}, {});
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sudo -n true did not succeed here");
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_PrivilegedRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SudoTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
