// The round trip of one privileged request (operation 9998) over the helper's socket: sealing the
// token, sending it, the helper's checks, the empty operation and the reply, with the median and
// the 90th percentile of the requests, as the application's waiting call makes it (its thread
// reads the reply itself) and as a call with a reply handler has it; beside it, in the same run, a one-byte ping-pong with
// another process over a Unix socket (the floor of any round trip here) and the cost of asking
// sudo for nothing. The parts of a request are timed alone as well, so that the run shows where
// the round trip's time goes: the client's sealing of a token, the helper's token check and peer
// check, the encoding and parsing of a request's frame and of its reply's (together and one by one),
// and one hand-off between two threads.
// The application runs as the logged-in user and is not dumpable, which spares it the helper's
// look at the tracer of every thread: BM_PrivilegedRoundTripOfAUser is that client, a child that
// drops to an unprivileged user and makes itself non-dumpable; the other round trips have a root
// client, which gets the whole look at every request. Run as root:
//
//     build/benchmarks/PrivilegedRoundTripBenchmark --benchmark_repetitions=10 --benchmark_report_aggregates_only
#include "helper/QRVPeerProcess.h"
#include "platform/MessageConnection.h"
#include "platform/ServiceAddress.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolMessages.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "protocol/QRVRequestToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

// Times each request by itself, so that the median and the 90th percentile can be reported.
class RequestTimes
{
public:
    void start() { m_started = std::chrono::steady_clock::now(); }
    void stop()
    {
        m_times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - m_started).count());
    }
    // A time measured elsewhere, in microseconds.
    void add(double microseconds) { m_times.push_back(microseconds); }
    void report(benchmark::State &state)
    {
        if (m_times.empty())
            return;
        std::sort(m_times.begin(), m_times.end());
        state.counters["median_us"] = m_times[m_times.size() / 2];
        state.counters["p90_us"] = m_times[std::min(m_times.size() - 1, m_times.size() * 9 / 10)];
    }

private:
    std::chrono::steady_clock::time_point m_started;
    std::vector<double> m_times;
};

// The helper started on a root of its own, with this program standing for the installed
// application; stopped at the end.
class RunningHelper
{
public:
    RunningHelper()
    {
        const QString application = m_root.path() + ApplicationPath;
        QDir().mkpath(QFileInfo(application).path());
        QFile::link(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), application);
        m_socket = m_root.path() + ServiceAddress::socketPathForService(Set::privilegedOperationSet().serviceIdentifierForHelper());
        m_pid = spawn({HelperProgram}, {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + m_root.path(),
                                        QStringLiteral("TARNWICK_HELPER_AUTHORIZED_CLIENTS=") + ApplicationPath},
                      m_root.path() + QStringLiteral("/helper.log"));
        for (int i = 0; i < 500 && m_pid > 0 && !QFileInfo::exists(m_socket); ++i)
            QThread::msleep(10);
    }
    ~RunningHelper()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool isRunning() const { return m_pid > 0 && QFileInfo::exists(m_socket); }
    const QString &socket() const { return m_socket; }
    // Lets other users reach the socket (the helper makes it open to all) through the root.
    bool openToOtherUsers() { return ::chmod(QFile::encodeName(m_root.path()).constData(), 0755) == 0; }

private:
    QTemporaryDir m_root;
    QString m_socket;
    pid_t m_pid = -1;
};

// Registers the client with the helper; the key of its requests, empty when it was not
// registered.
QByteArray keyOfRegistration(QRVPrivilegedToolClient &client)
{
    std::atomic<bool> registered{false};
    QByteArray salt;
    client.registerClientWithPID(int(::getpid()), [&](const QByteArray &value) {
        salt = value;
        registered.store(true);
    });
    if (!client.waitForReplies([&] { return registered.load(); }, std::chrono::seconds(30)))
        return QByteArray();
    const QRVPrivilegedToolOperationSet &set = Set::privilegedOperationSet();
    return set.keyForPrefix(set.keyPrefixBasedOnPath(HelperProgram), salt);
}

// A connected, registered client of a helper started for the benchmark, with the key of its
// requests.
struct RegisteredClient
{
    RunningHelper helper;
    std::unique_ptr<QRVPrivilegedToolClient> client;
    QByteArray key;

    explicit RegisteredClient(benchmark::State &state)
    {
        if (::geteuid() != 0) {
            state.SkipWithError("the helper runs as root");
            return;
        }
        client = helper.isRunning() ? QRVPrivilegedToolClient::connectToSocket(helper.socket()) : nullptr;
        if (!client) {
            state.SkipWithError("the helper did not start");
            return;
        }
        key = keyOfRegistration(*client);
        if (key.isEmpty()) {
            state.SkipWithError("the helper did not register the client");
            client.reset();
        }
    }
};

// One request of operation 9998 as the application makes it: sent with its reply handler, and
// the caller waiting on its own thread (reading the socket itself meanwhile), in slices as the
// application's modal wait does. Whether it succeeded; none when the helper went away.
std::optional<bool> performNoOperation(QRVPrivilegedToolClient &client, const QByteArray &key)
{
    const QRVPrivilegedToolOperationSet &set = Set::privilegedOperationSet();
    const QVariantList none;
    const QByteArray token = QRVRequestToken::sealRequest(set, Set::NoOperation, none, key);
    std::atomic<bool> done{false};
    bool succeeded = false;
    client.performPrivilegedOperation(
        Set::NoOperation, token, nullptr, none,
        [&](const Error &error) {
            succeeded = error.isNull();
            done.store(true);
        },
        {}, QRVPrivilegedToolClient::ReplyReading::ByWaitingCaller);
    while (!client.waitForReplies([&] { return done.load(); }, std::chrono::milliseconds(3000))) {
        if (client.processIdentifier() == 0)
            return std::nullopt;
    }
    return succeeded;
}

// The call the application makes for a privileged operation, from a root client.
void BM_PrivilegedRoundTrip(benchmark::State &state)
{
    RegisteredClient registered(state);
    if (!registered.client)
        return;
    qint64 failures = 0;
    RequestTimes times;
    for (auto _ : state) {
        times.start();
        const std::optional<bool> succeeded = performNoOperation(*registered.client, registered.key);
        if (!succeeded) {
            state.SkipWithError("the helper went away");
            return;
        }
        failures += *succeeded ? 0 : 1;
        times.stop();
    }
    times.report(state);
    if (failures > 0)
        state.SkipWithError("the helper refused requests");
}

constexpr uid_t UnprivilegedUser = 65534;

// Makes this process run as an unprivileged user and not dumpable, as the application is.
bool becomeTheApplicationsUser()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(UnprivilegedUser, UnprivilegedUser, UnprivilegedUser) == 0
           && ::setresuid(UnprivilegedUser, UnprivilegedUser, UnprivilegedUser) == 0
           && ::prctl(PR_SET_DUMPABLE, 0) == 0;
}

// The requests of BM_PrivilegedRoundTrip from a child that runs as an unprivileged user and is
// not dumpable, like the application. For each iteration the child is told to make one request,
// which it times itself and tells back; the telling is not in the time.
void BM_PrivilegedRoundTripOfAUser(benchmark::State &state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("the helper runs as root");
        return;
    }
    RunningHelper helper;
    if (!helper.isRunning() || !helper.openToOtherUsers()) {
        state.SkipWithError("the helper did not start");
        return;
    }
    int orders[2];
    int times[2];
    if (::pipe2(orders, O_CLOEXEC) != 0 || ::pipe2(times, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(orders[1]);
        ::close(times[0]);
        // A negative time tells of a failure.
        const auto tell = [&](double microseconds) {
            return ::write(times[1], &microseconds, sizeof microseconds) == sizeof microseconds;
        };
        auto client = becomeTheApplicationsUser() ? QRVPrivilegedToolClient::connectToSocket(helper.socket()) : nullptr;
        const QByteArray key = client ? keyOfRegistration(*client) : QByteArray();
        char order = 0;
        while (::read(orders[0], &order, 1) == 1) {
            const auto started = std::chrono::steady_clock::now();
            const std::optional<bool> succeeded = key.isEmpty() ? std::nullopt : performNoOperation(*client, key);
            const double microseconds =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
            if (!tell(succeeded && *succeeded ? microseconds : -1))
                break;
        }
        client.reset();
        ::_exit(0);
    }
    ::close(orders[0]);
    ::close(times[1]);
    RequestTimes requestTimes;
    for (auto _ : state) {
        const char order = 'r';
        double microseconds = -1;
        if (::write(orders[1], &order, 1) != 1 || ::read(times[0], &microseconds, sizeof microseconds) != sizeof microseconds
            || microseconds < 0) {
            state.SkipWithError("the helper refused the user's requests");
            break;
        }
        state.SetIterationTime(microseconds / 1e6);
        requestTimes.add(microseconds);
    }
    requestTimes.report(state);
    ::close(orders[1]);
    ::close(times[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}

// The same requests with their replies taken on the client's reader thread and handed to the
// caller, as the application's calls with a reply handler (feedback, several at once) have them.
void BM_PrivilegedRoundTripWithReplyHandler(benchmark::State &state)
{
    RegisteredClient registered(state);
    if (!registered.client)
        return;
    const QRVPrivilegedToolOperationSet &set = Set::privilegedOperationSet();
    const QVariantList none;
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    qint64 failures = 0;
    RequestTimes times;
    for (auto _ : state) {
        times.start();
        done = false;
        const QByteArray token = QRVRequestToken::sealRequest(set, Set::NoOperation, none, registered.key);
        registered.client->performPrivilegedOperation(Set::NoOperation, token, nullptr, none, [&](const Error &error) {
            {
                std::lock_guard lock(mutex);
                failures += error.isNull() ? 0 : 1;
                done = true;
            }
            // Woken after the lock is let go, so that the waiter does not wait again for it.
            arrived.notify_one();
        });
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return done; });
        times.stop();
    }
    times.report(state);
    if (failures > 0)
        state.SkipWithError("the helper refused requests");
}

// The same requests from a caller that reads its replies from the socket itself, with no reader
// thread in this process: what the client's hand-off from its reader to the caller costs, with
// the helper's look at the one thread fewer.
void BM_PrivilegedRoundTripOnTheCallersThread(benchmark::State &state)
{
    using Messages = QRVPrivilegedToolMessages;
    if (::geteuid() != 0) {
        state.SkipWithError("the helper runs as root");
        return;
    }
    RunningHelper helper;
    std::unique_ptr<MessageConnection> connection =
        helper.isRunning() ? MessageConnection::connectToPath(helper.socket()) : nullptr;
    QVariantMap reply;
    qint64 sequence = 1;
    const auto ask = [&](QVariantMap message) {
        message.insert(Messages::SequenceKey, ++sequence);
        return connection->send(message) && connection->receive(&reply)
               && reply.value(Messages::SequenceKey).toLongLong() == sequence;
    };
    if (!connection || !connection->receive(&reply)
        || !ask({{Messages::MessageKey, Messages::RegisterClient}, {Messages::ProcessIdentifierKey, qint64(::getpid())}})) {
        state.SkipWithError("the helper did not start");
        return;
    }
    const QRVPrivilegedToolOperationSet &set = Set::privilegedOperationSet();
    const QByteArray key = set.keyForPrefix(set.keyPrefixBasedOnPath(HelperProgram), reply.value(Messages::ValueKey).toByteArray());
    const QVariantList none;
    qint64 failures = 0;
    RequestTimes times;
    for (auto _ : state) {
        times.start();
        const QByteArray token = QRVRequestToken::sealRequest(set, Set::NoOperation, none, key);
        const bool answered = ask({{Messages::MessageKey, Messages::PerformOperation},
                                   {Messages::OperationCodeKey, qint64(Set::NoOperation)},
                                   {Messages::TokenKey, token},
                                   {Messages::ArgumentsKey, none},
                                   {Messages::HasFeedbackEndpointKey, false}});
        times.stop();
        failures += answered && !reply.contains(Messages::ErrorKey) ? 0 : 1;
        if (!answered)
            break;
    }
    times.report(state);
    if (failures > 0)
        state.SkipWithError("the helper refused requests");
}

// The floor: one byte to another process over a Unix socket and one byte back.
void BM_UnixSocketPingPong(benchmark::State &state)
{
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    const pid_t echo = ::fork();
    if (echo == 0) {
        ::close(sockets[0]);
        char byte = 0;
        while (::read(sockets[1], &byte, 1) == 1 && ::write(sockets[1], &byte, 1) == 1) {
        }
        ::_exit(0);
    }
    ::close(sockets[1]);
    RequestTimes times;
    for (auto _ : state) {
        times.start();
        char byte = 'p';
        if (::write(sockets[0], &byte, 1) != 1 || ::read(sockets[0], &byte, 1) != 1) {
            state.SkipWithError("the echo process is gone");
            break;
        }
        times.stop();
    }
    times.report(state);
    ::close(sockets[0]);
    ::waitpid(echo, nullptr, 0);
}

// The client's side of a request before it is sent: the record written, sealed under the key.
void BM_SealRequest(benchmark::State &state)
{
    const QRVPrivilegedToolOperationSet &set = Set::privilegedOperationSet();
    const QByteArray key = set.keyForPrefix(QByteArray(QRVPrivilegedToolOperationSet::KeyPrefixLength, 'k'),
                                            QByteArray(QRVPrivilegedToolOperationSet::SaltLength, 's'));
    for (auto _ : state)
        benchmark::DoNotOptimize(QRVRequestToken::sealRequest(set, Set::NoOperation, QVariantList(), key));
}

// The helper's token check of one request: digest, key, decryption, the record parsed and
// compared with the request.
void BM_TokenCheck(benchmark::State &state)
{
    const QRVPrivilegedToolOperationSet &set = Set::privilegedOperationSet();
    const QByteArray key = set.keyForPrefix(QByteArray(QRVPrivilegedToolOperationSet::KeyPrefixLength, 'k'),
                                            QByteArray(QRVPrivilegedToolOperationSet::SaltLength, 's'));
    const std::optional<QVariantList> none = QVariantList();
    const QByteArray token = QRVRequestToken::sealRequest(set, Set::NoOperation, *none, key);
    int failures = 0;
    for (auto _ : state) {
        failures += QRVRequestToken::check(set, token, Set::NoOperation, none, qint64(::getpid()),
                                           [&key](qint64) { return key; })
                    != 0;
    }
    if (failures > 0)
        state.SkipWithError("the token was refused");
}

// The helper's look at a connection's peer before each request, of a child process with as many
// threads as the first argument says. A dumpable child (the second argument 0), or a root one,
// has each thread's tracer looked for; one of an unprivileged user that is not dumpable (1), like
// the application, only whether it still is not dumpable.
void BM_PeerCheck(benchmark::State &state)
{
    const int threads = int(state.range(0));
    const bool ofAUser = state.range(1) != 0;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (ofAUser && !becomeTheApplicationsUser())
            ::_exit(1);
        for (int i = 1; i < threads; ++i)
            std::thread([] {
                for (;;)
                    ::pause();
            }).detach();
        const char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    const std::optional<QRVPeerProcess> process =
        started ? QRVPeerProcess::ofProcess(child, -1, ofAUser ? UnprivilegedUser : 0) : std::nullopt;
    int refusals = 0;
    if (!process) {
        state.SkipWithError("no /proc entry");
    } else {
        // The first look, when the peer connects, is the whole one for every peer.
        refusals += !process->isUnchanged();
        for (auto _ : state)
            refusals += !process->isUnchanged();
    }
    if (refusals > 0)
        state.SkipWithError("the process was refused (traced or with loader variables?)");
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// The messages of one request of operation 9998: the client's request and the helper's reply.
QVariantMap requestMessage()
{
    const QRVPrivilegedToolOperationSet &set = Set::privilegedOperationSet();
    const QByteArray key = set.keyForPrefix(QByteArray(QRVPrivilegedToolOperationSet::KeyPrefixLength, 'k'),
                                            QByteArray(QRVPrivilegedToolOperationSet::SaltLength, 's'));
    return {{QStringLiteral("Msg"), QStringLiteral("performOperation")},
            {QStringLiteral("OpCode"), quint64(Set::NoOperation)},
            {QStringLiteral("Token"), QRVRequestToken::sealRequest(set, Set::NoOperation, QVariantList(), key)},
            {QStringLiteral("HasFeedbackEndpoint"), false},
            {QStringLiteral("Arguments"), QVariantList()},
            {QStringLiteral("Seq"), qint64(12345)}};
}

QVariantMap replyMessage()
{
    return {{QStringLiteral("Msg"), QStringLiteral("reply")}, {QStringLiteral("Seq"), qint64(12345)}};
}

// A request's frame made by the client and parsed by the helper, and the reply's the other way.
void BM_FramesOfARequest(benchmark::State &state)
{
    const QVariantMap request = requestMessage();
    const QVariantMap reply = replyMessage();
    for (auto _ : state) {
        QVariantMap parsed;
        MessageConnection::decodeFrame(MessageConnection::encodeFrame(request), &parsed);
        MessageConnection::decodeFrame(MessageConnection::encodeFrame(reply), &parsed);
        benchmark::DoNotOptimize(parsed);
    }
}

// The four pieces of BM_FramesOfARequest alone: the request (0) or the reply (1), encoded.
void BM_EncodeFrame(benchmark::State &state)
{
    const QVariantMap message = state.range(0) == 0 ? requestMessage() : replyMessage();
    for (auto _ : state)
        benchmark::DoNotOptimize(MessageConnection::encodeFrame(message));
}

// ... and decoded.
void BM_DecodeFrame(benchmark::State &state)
{
    const QByteArray body = MessageConnection::encodeFrame(state.range(0) == 0 ? requestMessage() : replyMessage());
    int failures = 0;
    for (auto _ : state) {
        QVariantMap parsed;
        failures += !MessageConnection::decodeFrame(body, &parsed);
        benchmark::DoNotOptimize(parsed);
    }
    if (failures > 0)
        state.SkipWithError("the frame was refused");
}

// One hand-off from a thread to another and back through a lock and a condition, as from the
// helper's reader to an operation's thread, or from the client's reader to the waiting caller.
void BM_ThreadHandOffAndBack(benchmark::State &state)
{
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;
    bool stop = false;
    std::thread other([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return turn == 1 || stop; });
            if (stop)
                return;
            turn = 0;
            lock.unlock();
            changed.notify_all();
            lock.lock();
        }
    });
    RequestTimes times;
    for (auto _ : state) {
        times.start();
        {
            std::lock_guard lock(mutex);
            turn = 1;
        }
        changed.notify_all();
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return turn == 0; });
        times.stop();
    }
    times.report(state);
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    other.join();
}

// The cheapest privileged command there is.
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
BENCHMARK(BM_PrivilegedRoundTripOfAUser)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_PrivilegedRoundTripWithReplyHandler)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PrivilegedRoundTripOnTheCallersThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnixSocketPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SealRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TokenCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerCheck)->ArgsProduct({{1, 8, 32}, {0, 1}})->ArgNames({"threads", "user"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesOfARequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeFrame)->Arg(0)->Arg(1)->ArgName("reply")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeFrame)->Arg(0)->Arg(1)->ArgName("reply")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreadHandOffAndBack)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SudoTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
