#include "ChildWithIdentifier.h"
#include "HelperTestEnvironment.h"
#include "TracedThread.h"

#include "helper/QRVFileDescriptor.h"
#include "helper/QRVPeerProcess.h"
#include "helper/QRVPrivilegedOperationSetImplementor.h"
#include "helper/QRVPrivilegedTool.h"
#include "platform/BlockOperation.h"
#include "platform/Log.h"
#include "platform/LogSink.h"
#include "platform/LogThrottle.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "protocol/QRVRequestToken.h"
#include "platform/MessageConnection.h"
#include "support/CapturingLogSink.h"
#include "support/ThreadlessProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace {

using Clock = std::chrono::steady_clock;
using Description = QRVPrivilegedOperation::StaticDescription;
constexpr quint64 Any = QRVPrivilegedOperation::NotFound;
constexpr quint64 Allow = QRVPrivilegedOperation::PolicyAllow;

// A set of its own ("tst"), whose operations need no administrator, so that the service's
// queue, feedback and completion can be driven here by an implementor of the test's making.
const Description TestTable[] = {
    {9998, "nop", Allow, 0, 0, 0, nullptr, "perform an empty operation"},
    {1, "create-fileobject", Allow, 0, 0, 2, "SS", "create a file system object"},
    {3, "delete-fileobjects", Allow, 1, 0, Any, nullptr, "delete file system objects"},
    {5, "execute-utility", Allow, 0, 1, Any, nullptr, "run a utility program"},
    {7, "take-%2-strings", Allow, 0, 0, 2, "SN", "an identifier with a place marker"},
    {QRVPrivilegedToolOperationSetNFS::EndMarkerCode, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

class TestOperationSet : public QRVPrivilegedToolOperationSetNFS
{
public:
    TestOperationSet()
        : QRVPrivilegedToolOperationSetNFS(TestTable)
    {
    }
    QString implementationCode() const override { return QStringLiteral("tst"); }
};

// Set by a test to end the operations it holds ("hold"), whatever becomes of the test.
std::atomic<bool> heldOperationsReleased{false};

// Deletion reports one fraction per path; the utility runner fails in the ways its first
// argument names.
class TestImplementor : public QRVPrivilegedOperationSetImplementor
{
public:
    TestImplementor(const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool)
        : QRVPrivilegedOperationSetImplementor(set, tool)
    {
        addMethod(QStringLiteral("performOperationDeleteFileobjectsWithArguments:feedbackConnection:"),
                  [](const QVariantList &paths, const auto &feedback) {
                      for (qsizetype i = 0; i < paths.size(); ++i) {
                          if (feedback)
                              feedback->processPrivilegedOperationFeedback(
                                  {{QRVPrivilegedOperationFeedbackProtocol::ProgressFractionKey, double(i + 1) / paths.size()}});
                      }
                      return Error();
                  });
        addMethod(QStringLiteral("performOperationExecuteUtilityWithArguments:feedbackConnection:"),
                  [this](const QVariantList &arguments, const auto &) {
                      const QString mode = arguments.value(0).toString();
                      if (mode == QLatin1String("throw"))
                          throw std::runtime_error("the utility vanished");
                      if (mode == QLatin1String("throw-int"))
                          throw 42;
                      // Runs until cancelled or let go by the test, however slow the machine.
                      if (mode == QLatin1String("hold")) {
                          const auto end = Clock::now() + std::chrono::seconds(60);
                          while (!concreteOperation()->isCancelled() && !heldOperationsReleased.load()
                                 && Clock::now() < end)
                              QThread::msleep(5);
                          return concreteOperation()->isCancelled() ? Error::posix(EINTR) : Error();
                      }
                      // Runs until cancelled, as a long deletion does.
                      const auto end = Clock::now() + std::chrono::seconds(5);
                      while (!concreteOperation()->isCancelled() && Clock::now() < end)
                          QThread::msleep(5);
                      return concreteOperation()->isCancelled() ? Error::posix(EINTR) : Error();
                  });
    }
};

// When the helper wrote each line, taken in the helper's own thread: the pauses it makes are
// seen there, whatever delays the client's threads meet on a busy machine.
class TimedLogSink : public LogSink
{
public:
    TimedLogSink() { Log::addSink(this); }
    ~TimedLogSink() override { Log::removeSink(this); }
    void write(const LogRecord &record) override
    {
        {
            QMutexLocker locker(&m_mutex);
            m_lines.append({record.message, Clock::now()});
        }
        m_written.wakeAll();
    }
    // The time of the first line that begins with the text, waiting up to 5 s for one: a line
    // about a reply may be written just after the client has it.
    std::optional<Clock::time_point> timeOfLineBeginningWith(const QString &text) const
    {
        QMutexLocker locker(&m_mutex);
        QDeadlineTimer deadline(5000);
        for (;;) {
            for (const auto &[message, time] : m_lines) {
                if (message.startsWith(text))
                    return time;
            }
            if (!m_written.wait(&m_mutex, deadline))
                return std::nullopt;
        }
    }

private:
    mutable QMutex m_mutex;
    mutable QWaitCondition m_written;
    QList<std::pair<QString, Clock::time_point>> m_lines;
};

struct Feedback : QRVPrivilegedOperationFeedbackProtocol
{
    QMutex mutex;
    QList<QVariantMap> messages;
    void processPrivilegedOperationFeedback(const QVariantMap &message) override
    {
        QMutexLocker locker(&mutex);
        messages.append(message);
    }
};

void registerTestImplementor()
{
    QRVPrivilegedOperationSetImplementor::registerImplementationClass(
        QStringLiteral("QRVPrivilegedOperationSetImplementorTst"),
        [](const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool) {
            return std::make_unique<TestImplementor>(set, tool);
        });
}

QRVPrivilegedToolSettings testSettings()
{
    QRVPrivilegedToolSettings settings;
    settings.serviceSocket = QStringLiteral("/var/run/test-tool.socket");
    settings.authorizedClients = {HelperTestEnvironment::ApplicationPath};
    return settings;
}

// The service in this process, on a root of its own, before it serves: a connection made now
// waits to be taken until run() starts.
class QRVPrivilegedToolAdmissionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the service checks peers by root-owned files";
        QString problem;
        ASSERT_TRUE(m_environment.isValid(&problem)) << problem.toStdString();
        registerTestImplementor();
        m_tool = QRVPrivilegedTool::initForOperationSet(&m_set, &m_log, testSettings());
        ASSERT_TRUE(m_tool);
        m_tool->setTerminationHandler([this] { m_terminated.store(true); });
    }

    void TearDown() override
    {
        if (m_tool) {
            m_tool->stopListening();
            if (m_runner.joinable())
                m_runner.join();
            m_tool.reset();
        }
    }

    void startServing()
    {
        m_runner = std::thread([this] { m_tool->run(); });
    }

    HelperTestEnvironment m_environment;
    CapturingLogSink m_sink;
    TestOperationSet m_set;
    Log m_log{QStringLiteral("com.quorvel.system.privilegedtool-tst"), QStringLiteral("standard")};
    std::unique_ptr<QRVPrivilegedTool> m_tool;
    std::thread m_runner;
    std::atomic<bool> m_terminated{false};
};

// The service serving, with this test program as its client.
class QRVPrivilegedToolTest : public QRVPrivilegedToolAdmissionTest
{
protected:
    void SetUp() override
    {
        QRVPrivilegedToolAdmissionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        startServing();
        m_client = QRVPrivilegedToolClient::connectToSocket(m_environment.root().path(testSettings().serviceSocket));
        ASSERT_TRUE(m_client);
        m_key = HelperTestEnvironment::registerClient(*m_client, m_set, QStringLiteral("/proc/self/exe"));
        ASSERT_EQ(m_key.size(), 24);
    }

    void TearDown() override
    {
        m_client.reset();
        QRVPrivilegedToolAdmissionTest::TearDown();
    }

    QByteArray token(quint64 code, const QVariantList &arguments) const
    {
        return QRVRequestToken::sealRequest(m_set, code, arguments, m_key);
    }

    std::unique_ptr<QRVPrivilegedToolClient> m_client;
    QByteArray m_key;
};

} // namespace

TEST_F(QRVPrivilegedToolTest, ProgressFeedbackEndsWithTheFinalMessageAQuarterSecondBeforeTheReply)
{
    const QVariantList arguments{QStringLiteral("/a"), QStringLiteral("/b")};
    auto feedback = std::make_shared<Feedback>();
    TimedLogSink helperTimes;
    const std::optional<Error> reply = HelperTestEnvironment::perform(*m_client, 3, token(3, arguments), arguments, feedback);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->isNull());

    QMutexLocker locker(&feedback->mutex);
    const QString fraction = QRVPrivilegedOperationFeedbackProtocol::ProgressFractionKey;
    const QList<QVariantMap> expected{{{fraction, 0.0}}, {{fraction, 0.5}}, {{fraction, 1.0}},
                                      {{QRVPrivilegedOperationFeedbackProtocol::FinalFeedbackMessageKey, true}}};
    // The final message reached the client before the reply did, and the helper held the reply
    // back a quarter of a second after sending it.
    ASSERT_EQ(feedback->messages, expected);
    const auto finalSent = helperTimes.timeOfLineBeginningWith(QStringLiteral("Sending final feedback message."));
    const auto replySent = helperTimes.timeOfLineBeginningWith(QStringLiteral("Results of privileged operation "));
    ASSERT_TRUE(finalSent.has_value());
    ASSERT_TRUE(replySent.has_value());
    EXPECT_GE(*replySent - *finalSent, std::chrono::milliseconds(240));
    EXPECT_TRUE(m_sink.contains(LogLevel::Debug, QStringLiteral("About to open return connection for feedback (progress option 1).")));
    EXPECT_TRUE(m_sink.contains(LogLevel::Info, QStringLiteral("Sending final feedback message.")));
}

TEST_F(QRVPrivilegedToolTest, AnExceptionInAnOperationBecomesError8AndTheServiceGoesOn)
{
    struct Case
    {
        QString mode;
        QStringList parameters;
        QString logLine;
    };
    const Case cases[] = {
        {QStringLiteral("throw"), {"execute-utility", "std::runtime_error", "the utility vanished"},
         QStringLiteral("The exception 'std::runtime_error' occurred while trying to execute the privileged operation: "
                        "the utility vanished")},
        {QStringLiteral("throw-int"), {"execute-utility", "int", "<nil>"},
         QStringLiteral("The exception 'int' occurred while trying to execute the privileged operation: <nil>")},
    };
    for (const Case &c : cases) {
        const QVariantList arguments{c.mode};
        const std::optional<Error> reply = HelperTestEnvironment::perform(*m_client, 5, token(5, arguments), arguments);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->domain(), QRVPrivilegedError::ToolDomain);
        EXPECT_EQ(reply->code(), QRVPrivilegedError::UnhandledException);
        EXPECT_EQ(HelperTestEnvironment::parameters(*reply), c.parameters);
        EXPECT_TRUE(m_sink.contains(LogLevel::Error, c.logLine)) << c.logLine.toStdString();
    }
    EXPECT_TRUE(HelperTestEnvironment::perform(*m_client, 9998, token(9998, {}), QVariantList())->isNull());
}

TEST_F(QRVPrivilegedToolTest, ACancellationWithTheRequestsTokenReachesItsOperation)
{
    const QVariantList arguments{QStringLiteral("run")};
    const QByteArray running = token(5, arguments);
    auto reply = std::make_shared<std::promise<Error>>();
    m_client->performPrivilegedOperation(5, running, nullptr, arguments, [reply](const Error &error) { reply->set_value(error); });
    std::future<Error> answer = reply->get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    // A token of other arguments cancels nothing.
    m_client->cancelPrivilegedOperation(5, running, QVariantList{QStringLiteral("other")});
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    m_client->cancelPrivilegedOperation(5, running, arguments);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(answer.get(), Error::posix(EINTR));
}

// Requests of one connection run side by side, whichever thread read them: two long operations
// hold up neither a short request sent after them, answered first, nor the cancel of the one
// sent last, which ends first.
TEST_F(QRVPrivilegedToolTest, LongOperationsOfOneConnectionRunSideBySide)
{
    const QVariantList first{QStringLiteral("run"), QStringLiteral("first")};
    const QVariantList second{QStringLiteral("run"), QStringLiteral("second")};
    const QByteArray tokens[2] = {token(5, first), token(5, second)};
    std::future<Error> answers[2];
    for (int i = 0; i < 2; ++i) {
        auto reply = std::make_shared<std::promise<Error>>();
        answers[i] = reply->get_future();
        const QVariantList &arguments = i == 0 ? first : second;
        m_client->performPrivilegedOperation(5, tokens[i], nullptr, arguments,
                                             [reply](const Error &error) { reply->set_value(error); });
    }
    const std::optional<Error> shortOne = HelperTestEnvironment::perform(*m_client, 9998, token(9998, {}), QVariantList());
    ASSERT_TRUE(shortOne.has_value());
    EXPECT_TRUE(shortOne->isNull());
    EXPECT_EQ(answers[0].wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(answers[1].wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    m_client->cancelPrivilegedOperation(5, tokens[1], second);
    ASSERT_EQ(answers[1].wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(answers[1].get(), Error::posix(EINTR));
    EXPECT_EQ(answers[0].wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    m_client->cancelPrivilegedOperation(5, tokens[0], first);
    ASSERT_EQ(answers[0].wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(answers[0].get(), Error::posix(EINTR));
}

// Every operation holds a thread of the helper until it is answered, so one connection may have
// only so many unanswered: the next request is refused at once as one for which no thread can be
// had, the connection goes on, and an answer makes room for one more.
TEST_F(QRVPrivilegedToolTest, AConnectionMayHaveOnlySoManyOperationsUnansweredAtOnce)
{
    const int bound = testSettings().maximumOperationsPerConnection;
    ASSERT_GT(bound, 0);
    heldOperationsReleased.store(false);
    struct Release
    {
        ~Release() { heldOperationsReleased.store(true); }
    } release;
    struct Held
    {
        QVariantList arguments;
        QByteArray token;
        std::future<Error> answer;
    };
    std::vector<Held> held(static_cast<size_t>(bound));
    for (int i = 0; i < bound; ++i) {
        Held &operation = held[size_t(i)];
        operation.arguments = {QStringLiteral("hold"), QString::number(i)};
        operation.token = token(5, operation.arguments);
        auto reply = std::make_shared<std::promise<Error>>();
        operation.answer = reply->get_future();
        m_client->performPrivilegedOperation(5, operation.token, nullptr, operation.arguments,
                                             [reply](const Error &error) { reply->set_value(error); });
    }
    // The requests are read in order: the one after them finds the connection full.
    const std::optional<Error> refused = HelperTestEnvironment::perform(*m_client, 9998, token(9998, {}), QVariantList());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, Error::posix(EAGAIN));
    EXPECT_TRUE(m_sink.contains(LogLevel::Error,
                                QStringLiteral("Privileged operation with code 9998 of client %1 was refused: %2 "
                                               "operations of its connection are running.")
                                    .arg(::getpid())
                                    .arg(bound)));
    for (const Held &operation : held)
        EXPECT_EQ(operation.answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Once the client has an answer, its place is free again, and only that one.
    m_client->cancelPrivilegedOperation(5, held[0].token, held[0].arguments);
    ASSERT_EQ(held[0].answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(held[0].answer.get(), Error::posix(EINTR));
    const QVariantList last{QStringLiteral("hold"), QStringLiteral("last")};
    const QByteArray lastToken = token(5, last);
    auto lastReply = std::make_shared<std::promise<Error>>();
    std::future<Error> lastAnswer = lastReply->get_future();
    m_client->performPrivilegedOperation(5, lastToken, nullptr, last,
                                         [lastReply](const Error &error) { lastReply->set_value(error); });
    const std::optional<Error> refusedAgain =
        HelperTestEnvironment::perform(*m_client, 9998, token(9998, {}), QVariantList());
    ASSERT_TRUE(refusedAgain.has_value());
    EXPECT_EQ(*refusedAgain, Error::posix(EAGAIN));
    EXPECT_EQ(lastAnswer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    m_client->cancelPrivilegedOperation(5, lastToken, last);
    ASSERT_EQ(lastAnswer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(lastAnswer.get(), Error::posix(EINTR));
    const std::optional<Error> served = HelperTestEnvironment::perform(*m_client, 9998, token(9998, {}), QVariantList());
    ASSERT_TRUE(served.has_value());
    EXPECT_TRUE(served->isNull());

    // The ones still held are answered as ever when they end.
    heldOperationsReleased.store(true);
    for (size_t i = 1; i < held.size(); ++i) {
        ASSERT_EQ(held[i].answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(held[i].answer.get().isNull());
    }
}

// A client can have its requests refused as fast as it likes: the lines of one connection's
// refusals, of every kind, are written at most a burst a second, and the others are counted and
// told of, at the latest when the connection ends.
TEST_F(QRVPrivilegedToolTest, TheRefusalsOfAConnectionAreWrittenAtMostABurstASecond)
{
    constexpr int Refusals = 100;
    const QString invalid = QStringLiteral("Received invalid operation with code 77 or arguments are missing.");
    const QString unreadable = QStringLiteral("Authorization problem code 101 detected. There may be a trust failure for "
                                              "the application requesting the privileged operation. Refusing "
                                              "connection, operation rejected.");
    const auto started = Clock::now();
    for (int i = 0; i < Refusals; ++i) {
        const bool unknownCode = i % 2 == 0;
        const std::optional<Error> reply =
            HelperTestEnvironment::perform(*m_client, unknownCode ? 77 : 9998, QByteArray("short"), QVariantList());
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->code(), unknownCode ? QRVPrivilegedError::InvalidOperation : QRVPrivilegedError::TokenRejected);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() + 1;
    const QString leftOutLine = QStringLiteral("%1 more lines about refused requests of client %2 were left out.");
    const QRegularExpression leftOut(QRegularExpression::anchoredPattern(
        leftOutLine.arg(QStringLiteral("([0-9]+)"), QString::number(::getpid()))));
    const auto countLeftOut = [&] {
        qint64 count = 0;
        for (const QString &line : m_sink.messages(LogLevel::Error))
            if (const QRegularExpressionMatch match = leftOut.match(line); match.hasMatch())
                count += match.captured(1).toLongLong();
        return count;
    };
    const auto written = [&] {
        return m_sink.messages(LogLevel::Error).count(invalid) + m_sink.messages(LogLevel::Error).count(unreadable);
    };
    EXPECT_LE(written(), LogThrottle::DefaultBurst * seconds);
    EXPECT_GE(written(), LogThrottle::DefaultBurst);

    // What was left out is told when the connection's reading ends.
    m_client.reset();
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (written() + countLeftOut() < Refusals && Clock::now() < end)
        QThread::msleep(5);
    EXPECT_EQ(written() + countLeftOut(), Refusals);
}

// The helper ends at once when its last client unregisters, while that client's connection is
// still open: the refusals its throttle left out are told before it ends, not lost with it.
TEST_F(QRVPrivilegedToolTest, RefusalsLeftOutAreToldBeforeTheHelperEnds)
{
    const QString invalid = QStringLiteral("Received invalid operation with code 77 or arguments are missing.");
    const QRegularExpression leftOut(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]+) more lines about refused requests of client %1 were left out.").arg(::getpid())));
    // The refusals written and those told of by a count, among the lines written before `before`.
    const auto accounted = [&](const QString &before = QString()) {
        qint64 count = 0;
        for (const LogRecord &record : m_sink.records()) {
            if (!before.isNull() && record.message == before)
                break;
            if (record.message == invalid)
                ++count;
            else if (const QRegularExpressionMatch match = leftOut.match(record.message); match.hasMatch())
                count += match.captured(1).toLongLong();
        }
        return count;
    };
    // Refused until one is left out and not told yet (each is written or counted before its reply).
    int refusals = 0;
    while (accounted() == refusals && refusals < 1000) {
        const std::optional<Error> reply = HelperTestEnvironment::perform(*m_client, 77, QByteArray("short"), QVariantList());
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->code(), QRVPrivilegedError::InvalidOperation);
        ++refusals;
    }
    ASSERT_LT(accounted(), refusals);

    m_client->unregisterClientWithPID(0);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!m_terminated.load() && Clock::now() < end)
        QThread::msleep(5);
    ASSERT_TRUE(m_terminated.load());
    EXPECT_EQ(accounted(QStringLiteral("Terminating privileged tool.")), refusals);
}

TEST_F(QRVPrivilegedToolTest, AnOperationItsImplementorLacksIsNotImplemented)
{
    const QVariantList arguments{QStringLiteral("/a"), QStringLiteral("d")};
    const std::optional<Error> reply = HelperTestEnvironment::perform(*m_client, 1, token(1, arguments), arguments);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->code(), QRVPrivilegedError::NotImplemented);
    EXPECT_EQ(HelperTestEnvironment::parameters(*reply), QStringList{QStringLiteral("create-fileobject")});
}

TEST_F(QRVPrivilegedToolTest, ANewRegistrationReplacesTheKeyAndTheLastUnregistrationEndsTheService)
{
    const QByteArray oldToken = token(9998, {});
    const QByteArray newKey = HelperTestEnvironment::registerClient(*m_client, m_set, QStringLiteral("/proc/self/exe"));
    ASSERT_EQ(newKey.size(), 24);
    const std::optional<Error> refused = HelperTestEnvironment::perform(*m_client, 9998, oldToken, QVariantList());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(HelperTestEnvironment::parameters(*refused), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(HelperTestEnvironment::perform(*m_client, 9998, QRVRequestToken::sealRequest(m_set, 9998, QVariantList(), newKey),
                                               QVariantList())
                    ->isNull());

    EXPECT_FALSE(m_terminated.load());
    m_client->unregisterClientWithPID(0);
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (!m_terminated.load() && Clock::now() < end)
        QThread::msleep(5);
    EXPECT_TRUE(m_terminated.load());
}

// A client one of whose further threads gets a tracer after it connected is no longer served:
// its next request ends the connection.
TEST_F(QRVPrivilegedToolTest, AClientWithATracedThreadLosesItsConnection)
{
    TracedThread thread;
    ASSERT_GT(thread.threadID(), 0);
    EXPECT_TRUE(HelperTestEnvironment::perform(*m_client, 9998, token(9998, {}), QVariantList())->isNull());

    ASSERT_TRUE(thread.attach());
    auto outcome = std::make_shared<std::promise<QString>>();
    m_client->performPrivilegedOperation(
        9998, token(9998, {}), nullptr, QVariantList(),
        [outcome](const Error &) { outcome->set_value(QStringLiteral("reply")); },
        [outcome](const Error &) { outcome->set_value(QStringLiteral("connection ended")); });
    std::future<QString> answer = outcome->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), QStringLiteral("connection ended"));
    EXPECT_TRUE(m_sink.contains(LogLevel::Error,
                                QStringLiteral("Client %1 is no longer the process that connected. Ending its connection.")
                                    .arg(::getpid())));
}

// A log line names the operation in the same substitution as its numbers and classes, so an
// identifier holding a place marker stays as it is and takes no later value's place.
TEST_F(QRVPrivilegedToolTest, LogLinesOfARequestKeepAPlaceMarkerOfItsIdentifier)
{
    struct Case
    {
        const char *what;
        QVariantList arguments;
        LogLevel level;
        QString logLine;
    };
    const Case cases[] = {
        {"beginning", {QStringLiteral("a")}, LogLevel::Debug,
         QStringLiteral("About to perform privileged operation 'take-%2-strings' with 1 arguments.")},
        {"argument count", {QStringLiteral("a")}, LogLevel::Error,
         QStringLiteral("Operation take-%2-strings was rejected because an invalid number of arguments was specified "
                        "(2 expected, 1 sent).")},
        {"argument class", {QStringLiteral("a"), QStringLiteral("b")}, LogLevel::Error,
         QStringLiteral("Operation take-%2-strings was rejected because argument 1 has class NSString (expected type 'N').")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Error> reply = HelperTestEnvironment::perform(*m_client, 7, token(7, c.arguments), c.arguments);
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->isNull());
        EXPECT_TRUE(m_sink.contains(c.level, c.logLine)) << c.logLine.toStdString();
    }
}

namespace {

// Runs in a process of its own: the service with one client connected, then no thread can be
// made any more and a second client connects. 0 when the second connection was closed without a
// greeting and a log line, and a request of the first refused, while the first one is still
// served (the empty operation among it); 4 when threads could not be taken away here.
int serveAConnectionWithoutThreads()
{
    HelperTestEnvironment environment;
    QString problem;
    if (!environment.isValid(&problem))
        return 10;
    registerTestImplementor();
    TestOperationSet set;
    Log log{QStringLiteral("com.quorvel.system.privilegedtool-tst"), QStringLiteral("standard")};
    CapturingLogSink sink;
    const QRVPrivilegedToolSettings settings = testSettings();
    std::unique_ptr<QRVPrivilegedTool> tool = QRVPrivilegedTool::initForOperationSet(&set, &log, settings);
    if (!tool)
        return 11;
    tool->setTerminationHandler([] {});
    std::thread runner([&tool] { tool->run(); });
    const QString socket = environment.root().path(settings.serviceSocket);
    std::unique_ptr<QRVPrivilegedToolClient> client = QRVPrivilegedToolClient::connectToSocket(socket);
    const int result = [&] {
        const QByteArray key =
            client ? HelperTestEnvironment::registerClient(*client, set, QStringLiteral("/proc/self/exe")) : QByteArray();
        if (key.isEmpty())
            return 12;
        if (!forbidNewThreads())
            return 4;
        std::unique_ptr<MessageConnection> refused = MessageConnection::connectToPath(socket);
        if (!refused)
            return 13;
        refused->setReceiveTimeout(10000);
        QVariantMap greeting;
        if (refused->receive(&greeting))
            return 1;
        if (!sink.contains(LogLevel::Error, QStringLiteral("QRVPrivilegedTool: refused a connection of client %1: no "
                                                           "thread could be made for it.")
                                                .arg(::getpid())))
            return 2;
        // A request for which no thread can be had, neither to run it nor to read on meanwhile,
        // is refused, and the connection goes on.
        const std::optional<Error> refusal = HelperTestEnvironment::perform(
            *client, 3, QRVRequestToken::sealRequest(set, 3, QVariantList(), key), QVariantList());
        if (!refusal || refusal->code() != EAGAIN
            || !sink.contains(LogLevel::Error, QStringLiteral("Privileged operation delete-fileobjects could not be "
                                                              "started: no thread could be made for it.")))
            return 5;
        // The empty operation needs no thread: it runs where its request was read.
        const std::optional<Error> empty = HelperTestEnvironment::perform(
            *client, 9998, QRVRequestToken::sealRequest(set, 9998, QVariantList(), key), QVariantList());
        if (!empty || !empty->isNull())
            return 6;
        auto version = std::make_shared<std::promise<QString>>();
        client->getVersionStringUsingReply([version](const QString &value) { version->set_value(value); });
        std::future<QString> answer = version->get_future();
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready || answer.get().isEmpty())
            return 3;
        return 0;
    }();
    client.reset();
    tool->stopListening();
    runner.join();
    tool.reset();
    return result;
}

} // namespace

// Where no thread can be made for a new connection, that one connection is closed, rather than
// the exception ending the helper for all its clients; the connections already open go on.
TEST(QRVPrivilegedToolDeathTest, AConnectionForWhichNoThreadCanBeMadeIsClosedAndTheOthersAreServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the service checks peers by root-owned files";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(serveAConnectionWithoutThreads()), testing::ExitedWithCode(0), "");
}

// A connection whose process ended and was reaped before the service took it is refused, even
// when by then another process has its identifier, one the service would admit (a copy of this
// program): that one never connected, and whoever holds the connection now is not known.
TEST_F(QRVPrivilegedToolAdmissionTest, AConnectionWhoseProcessEndedIsRefusedWhoeverHasItsIdentifierNow)
{
    const QByteArray socketPath = QFile::encodeName(m_environment.root().path(testSettings().serviceSocket));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    QRVFileDescriptor connection;
    pid_t successor = -1;
    // The identifier may be taken by another process of the machine in the moment between; then
    // once more with a new one.
    for (int attempt = 0; attempt < 20 && successor <= 0; ++attempt) {
        connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(connection.isValid());
        // The child connects the socket this process holds as well, so that the connection
        // outlives the process that made it.
        const pid_t connecting = ::fork();
        if (connecting == 0)
            ::_exit(::connect(connection.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(connecting, &status, 0), connecting);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        successor = waitingChildWithIdentifier(connecting);
    }
    ASSERT_GT(successor, 0) << "no identifier could be taken again";
    // The successor itself would pass the look at its process.
    ASSERT_TRUE(QRVPeerProcess::ofProcess(successor));
    const timeval patience{10, 0};
    ASSERT_EQ(::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    startServing();
    // An admitted connection is greeted at once; a refused one is closed unread.
    char byte = 0;
    EXPECT_EQ(::recv(connection.get(), &byte, 1, 0), 0) << "the connection was served as the successor's";
    ::kill(successor, SIGKILL);
    ::waitpid(successor, nullptr, 0);
}
