// The helper as an attacker meets it, through peers written apart from the project's client:
// processes that are not what they seem, frames that would take the helper's memory or threads,
// and idle connections.
#include "HelvaneTestFixture.h"

#include "platform/MessageConnection.h"
#include "platform/PropertyList.h"
#include "protocol/QRVPrivilegedError.h"

#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Set = QRVPrivilegedToolOperationSetNFS;

struct ProgramRun
{
    int status = -1;
    QString output;
};

// Runs a program with exactly the environment given, its output and errors together; traced, it
// runs under this process as its tracer. Ends it after 20 s.
ProgramRun runProgram(const QByteArrayList &arguments, const QByteArrayList &environment, bool traced = false)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const QByteArray &variable : environment)
        envp.push_back(const_cast<char *>(variable.constData()));
    envp.push_back(nullptr);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        if (traced)
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    ProgramRun run;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(child, &status, WNOHANG);
        if (waited == child && WIFSTOPPED(status)) {
            const int signal = WSTOPSIG(status);
            ::ptrace(PTRACE_CONT, child, nullptr, signal == SIGTRAP ? 0 : signal);
            continue;
        }
        if (waited == child) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (timer.elapsed() > 20000)
            ::kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, count);
    ::close(output[0]);
    run.output = QString::fromUtf8(bytes);
    return run;
}

QByteArray framed(const QByteArray &body)
{
    QByteArray bytes(4, Qt::Uninitialized);
    const quint32 length = quint32(body.size());
    bytes[0] = char(length >> 24);
    bytes[1] = char(length >> 16);
    bytes[2] = char(length >> 8);
    bytes[3] = char(length);
    return bytes + body;
}

bool sendAll(int descriptor, const QByteArray &bytes)
{
    return ::send(descriptor, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// A connection of this process that was greeted, registered when asked.
std::unique_ptr<MessageConnection> greeted(const QString &socket, bool registered, Error *error = nullptr)
{
    auto connection = MessageConnection::connectToPath(socket, error);
    if (!connection)
        return nullptr;
    connection->setReceiveTimeout(5000);
    QVariantMap hello;
    if (!connection->receive(&hello, nullptr, error))
        return nullptr;
    if (registered) {
        QVariantMap reply;
        if (!connection->send({{QStringLiteral("Msg"), QStringLiteral("registerClient")}, {QStringLiteral("Seq"), 1}})
            || !connection->receive(&reply, nullptr, error))
            return nullptr;
    }
    return connection;
}

// Whether the helper ends the connection (rather than answering or leaving it open for 5 s).
bool isEndedByTheHelper(MessageConnection &connection)
{
    connection.setReceiveTimeout(5000);
    QVariantMap reply;
    Error error;
    return !connection.receive(&reply, nullptr, &error) && error.code() == ECONNRESET;
}

} // namespace

TEST_F(HelvaneTest, APeerWithLoaderVariablesOrATracerIsRefused)
{
    const QByteArray client = QFile::encodeName(m_environment.root().path(HelperTestEnvironment::ClientProgramPath));
    const QByteArrayList arguments{client, QFile::encodeName(m_environment.socketLocation()),
                                   QFile::encodeName(HelperTestEnvironment::helperProgram()),
                                   QByteArray::number(Set::NoOperation)};
    struct Case
    {
        const char *what;
        QByteArrayList environment;
        bool traced;
        bool served;
    };
    const Case cases[] = {
        {"plain", {}, false, true},
        {"LD_PRELOAD", {"LD_PRELOAD=libnss_wrapper.so"}, false, false},
        {"LD_AUDIT", {"LD_AUDIT=/nonexistent/audit.so"}, false, false},
        {"LD_LIBRARY_PATH", {"LD_LIBRARY_PATH=/nonexistent"}, false, false},
        {"an empty LD_PRELOAD", {"LD_PRELOAD="}, false, false},
        {"traced", {}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runProgram(arguments, c.environment, c.traced);
        if (c.served) {
            EXPECT_EQ(run.status, 0) << run.output.toStdString();
            EXPECT_TRUE(run.output.contains(QStringLiteral("nil"))) << run.output.toStdString();
        } else {
            EXPECT_EQ(run.status, 2) << run.output.toStdString();
            EXPECT_TRUE(run.output.contains(QStringLiteral("cannot connect"))) << run.output.toStdString();
        }
    }
}

// The authorized program, greeted, exec's another one that goes on with the connection: the next
// request ends it. Exec'ing the same program again is no change of program.
TEST_F(HelvaneTest, APeerThatExecsAnotherProgramLosesItsConnection)
{
    QFile peer(QStringLiteral(TARNWICK_BINARY_DIR "/test-programs/raw-helper-peer"));
    ASSERT_TRUE(peer.open(QIODevice::ReadOnly));
    const QByteArray program = peer.readAll();
    const QString copy = QStringLiteral("/usr/libexec/raw-helper-peer-copy");
    ASSERT_TRUE(m_environment.root().writeFile(HelperTestEnvironment::ClientProgramPath, program, 0755));
    ASSERT_TRUE(m_environment.root().writeFile(copy, program, 0755));
    const QByteArray authorized = QFile::encodeName(m_environment.root().path(HelperTestEnvironment::ClientProgramPath));
    struct Case
    {
        const char *what;
        QByteArray next;
        QString output;
    };
    const Case cases[] = {
        {"another program", QFile::encodeName(m_environment.root().path(copy)), QStringLiteral("before: reply\nafter: closed\n")},
        {"the same program", authorized, QStringLiteral("before: reply\nafter: reply\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run =
            runProgram({authorized, "exec", QFile::encodeName(m_environment.socketLocation()), c.next}, {});
        EXPECT_EQ(run.output, c.output);
    }
    EXPECT_TRUE(m_environment.helperLog().contains(QStringLiteral("is no longer the process that connected")));
}

// Two password checks of different connections at once: PAM's stack here lets each check wait until
// both have begun, so checks that ran one at a time would hold each other for the stack's 10 s.
TEST_F(HelvaneTest, PasswordChecksOfDifferentConnectionsRunAtTheSameTime)
{
    const QString started = m_environment.root().location() + QStringLiteral("/fixtures/started");
    ASSERT_TRUE(QDir().mkpath(started));
    const QString script = m_environment.root().location() + QStringLiteral("/fixtures/both-begun");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\n: > '%1'/$$\nn=0\n"
                                  "while [ \"$(ls '%1' | wc -l)\" -lt 2 ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done\n"
                                  "exit 0\n")
                       .arg(started)
                       .toUtf8());
    }
    ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(m_environment.prependAuthenticationRule(
        QStringLiteral("auth requisite /usr/lib/x86_64-linux-gnu/security/pam_exec.so quiet %1").arg(script)));

    Error error;
    std::unique_ptr<QRVPrivilegedToolClient> second = m_environment.connect(&error);
    ASSERT_TRUE(second) << error.localizedDescription().toStdString();
    ASSERT_EQ(HelperTestEnvironment::registerClient(*second, productSet(), HelperTestEnvironment::helperProgram()).size(), 24);
    QElapsedTimer timer;
    timer.start();
    auto wrong = std::async(std::launch::async, [&] { return HelperTestEnvironment::authenticate(*m_client, QStringLiteral("guess")); });
    auto right = std::async(std::launch::async, [&] {
        return HelperTestEnvironment::authenticate(*second, HelperTestEnvironment::RootPassword);
    });
    const std::optional<Error> wrongAnswer = wrong.get();
    const std::optional<Error> rightAnswer = right.get();
    ASSERT_TRUE(wrongAnswer && rightAnswer);
    EXPECT_FALSE(wrongAnswer->isNull());
    EXPECT_TRUE(rightAnswer->isNull()) << rightAnswer->code() << " " << rightAnswer->localizedDescription().toStdString()
                                       << m_environment.helperLog().toStdString();
    EXPECT_LT(timer.elapsed(), 8000);
}

// The helper with small limits, so that they can be reached.
class HelvaneLimitsTest : public HelvaneTest
{
protected:
    void SetUp() override
    {
        m_environment.addHelperVariable(QStringLiteral("TARNWICK_HELPER_REGISTRATION_TIME_LIMIT_MS=300"));
        m_environment.addHelperVariable(QStringLiteral("TARNWICK_HELPER_FRAME_TIME_LIMIT_MS=300"));
        m_environment.addHelperVariable(QStringLiteral("TARNWICK_HELPER_CONNECTIONS_PER_USER=4"));
        HelvaneTest::SetUp();
    }
};

TEST_F(HelvaneLimitsTest, AConnectionThatDoesNotRegisterIsEnded)
{
    std::unique_ptr<MessageConnection> idle = greeted(m_environment.socketLocation(), false);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(isEndedByTheHelper(*idle));
    // A registered one may stay idle.
    std::unique_ptr<MessageConnection> registered = greeted(m_environment.socketLocation(), true);
    ASSERT_TRUE(registered);
    registered->setReceiveTimeout(1000);
    QVariantMap reply;
    Error error;
    EXPECT_FALSE(registered->receive(&reply, nullptr, &error));
    EXPECT_EQ(error.code(), ETIMEDOUT);
}

TEST_F(HelvaneLimitsTest, AFrameThatTakesTooLongEndsItsConnection)
{
    std::unique_ptr<MessageConnection> slow = greeted(m_environment.socketLocation(), true);
    ASSERT_TRUE(slow);
    const QByteArray frame = framed(PropertyList::toData(
        QVariantMap{{QStringLiteral("Msg"), QStringLiteral("getVersionString")}, {QStringLiteral("Seq"), 2}},
        PropertyList::Format::Binary));
    // Everything but the last byte; the frame never completes.
    ASSERT_TRUE(sendAll(slow->descriptor(), frame.chopped(1)));
    EXPECT_TRUE(isEndedByTheHelper(*slow));
    // Registering there took over this process's key, so the helper's service is shown by another
    // connection.
    EXPECT_TRUE(greeted(m_environment.socketLocation(), true));
}

// The test's own client is one connection of this user; three more reach the cap, the next is
// refused as the transport refuses, and another user is still served.
TEST_F(HelvaneLimitsTest, ConnectionsOfOneUserAreCapped)
{
    std::vector<std::unique_ptr<MessageConnection>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(greeted(m_environment.socketLocation(), true));
        ASSERT_TRUE(open.back()) << i;
    }
    Error error;
    EXPECT_FALSE(greeted(m_environment.socketLocation(), true, &error));
    EXPECT_EQ(error.code(), ECONNRESET);
    EXPECT_EQ(m_environment.runClientAs(HelperTestEnvironment::OtherUID, {}, {}, Set::NoOperation, {}),
              QStringList{QStringLiteral("nil")});

    // A connection that ends makes room again once the helper has seen it end.
    open.pop_back();
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<MessageConnection> again;
    while (!again && timer.elapsed() < 5000)
        again = greeted(m_environment.socketLocation(), true);
    EXPECT_TRUE(again);
}

// What held before and must keep holding: a token runs once, whether it is sent again and again on
// one connection or at once on fifty.
TEST_F(HelvaneTest, AReplayedTokenRunsOnceInARowAndOnFiftyConnectionsAtOnce)
{
    const QByteArray inARow = token(Set::NoOperation, {});
    int ran = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const Error reply = perform(Set::NoOperation, QVariantList(), inARow);
        if (reply.isNull())
            ++ran;
        else
            EXPECT_EQ(reply.code(), QRVPrivilegedError::TokenRejected);
    }
    EXPECT_EQ(ran, 1);

    std::vector<std::unique_ptr<QRVPrivilegedToolClient>> clients;
    for (int i = 0; i < 50; ++i) {
        Error error;
        clients.push_back(m_environment.connect(&error));
        ASSERT_TRUE(clients.back()) << i << ": " << error.localizedDescription().toStdString();
    }
    const QByteArray atOnce = token(Set::NoOperation, {});
    std::vector<std::shared_ptr<std::promise<Error>>> replies;
    for (const auto &client : clients) {
        auto reply = std::make_shared<std::promise<Error>>();
        client->performPrivilegedOperation(Set::NoOperation, atOnce, nullptr, QVariantList(),
                                           [reply](const Error &error) { reply->set_value(error); });
        replies.push_back(reply);
    }
    ran = 0;
    for (const auto &reply : replies) {
        std::future<Error> answer = reply->get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        if (answer.get().isNull())
            ++ran;
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(m_environment.helperLog().count(QStringLiteral("Operation nop enqueued for execution")), 2);
}
