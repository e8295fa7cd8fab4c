// The order in which feedback and replies reach the application is the helper's to choose; these
// tests play the helper's side of the connection with a script, so that each order can be made to
// happen. The helper itself is exercised in QRVPrivilegedOperationClientTest.
#include "ProductTestDelegate.h"

#include "app/QRVLaunchControlManager.h"
#include "platform/MessageConnection.h"
#include "platform/MessageListener.h"
#include "platform/ServiceAddress.h"
#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"
#include "support/CapturingLogSink.h"
#include "support/TemporarySystemRoot.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Set = QRVPrivilegedToolOperationSetNFS;
using Feedback = QRVPrivilegedOperationFeedbackProtocol;

// One step of the scripted helper after it received the operation: a feedback message, the reply
// to a request (the first, unless said), a pause, taking the next request, waiting until the
// test says, or ending as a helper that dies.
struct Step
{
    enum Kind { FeedbackMessage, Reply, Pause, NextRequest, Until, End } kind;
    QVariantMap message;
    int milliseconds = 0;
    int request = 0;
    std::shared_future<void> signal = {};
};

class ScriptedHelper
{
public:
    explicit ScriptedHelper(const TemporarySystemRoot &root)
        : m_listener(MessageListener::listenOnPath(
              root.path(ServiceAddress::socketPathForService(QStringLiteral("com.quorvel.system.privilegedtool-qz4")))))
    {
    }
    ~ScriptedHelper()
    {
        if (m_listener)
            m_listener->close();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool isValid() const { return m_listener != nullptr; }

    void run(QList<Step> script)
    {
        m_thread = std::thread([this, script] {
            std::unique_ptr<MessageConnection> connection = m_listener->accept();
            if (!connection || !connection->send({{QStringLiteral("Msg"), QStringLiteral("hello")}, {QStringLiteral("PID"), qint64(::getpid())}}))
                return;
            QVariantMap request;
            int descriptor = -1;
            if (!connection->receive(&request, &descriptor))
                return;
            m_request = request;
            std::unique_ptr<MessageConnection> endpoint = descriptor >= 0 ? std::make_unique<MessageConnection>(descriptor) : nullptr;
            QList<QVariantMap> requests{request};
            for (const Step &step : script) {
                switch (step.kind) {
                case Step::FeedbackMessage:
                    if (endpoint)
                        endpoint->send({{QStringLiteral("Msg"), QStringLiteral("feedback")}, {QStringLiteral("Message"), step.message}});
                    break;
                case Step::Reply:
                    connection->send({{QStringLiteral("Msg"), QStringLiteral("reply")},
                                      {QStringLiteral("Seq"), requests.value(step.request).value(QStringLiteral("Seq"))}});
                    break;
                case Step::Pause:
                    QThread::msleep(step.milliseconds);
                    break;
                case Step::NextRequest: {
                    QVariantMap next;
                    int passed = -1;
                    if (!connection->receive(&next, &passed))
                        return;
                    if (passed >= 0)
                        ::close(passed);
                    requests.append(next);
                    break;
                }
                case Step::Until:
                    step.signal.wait_for(std::chrono::seconds(30));
                    break;
                case Step::End:
                    return;
                }
            }
            // Stays until the application has its reply, as a helper's connection does.
            QVariantMap ignored;
            connection->receive(&ignored);
        });
    }
    QVariantMap request() const { return m_request; }

private:
    std::unique_ptr<MessageListener> m_listener;
    std::thread m_thread;
    QVariantMap m_request;
};

Step progress(double fraction) { return {Step::FeedbackMessage, {{Feedback::ProgressFractionKey, fraction}}}; }
Step final() { return {Step::FeedbackMessage, {{Feedback::FinalFeedbackMessageKey, true}}}; }
Step reply() { return {Step::Reply, {}}; }
Step pause(int milliseconds) { return {Step::Pause, {}, milliseconds}; }
Step replyTo(int request) { return {Step::Reply, {}, 0, request}; }
Step nextRequest() { return {Step::NextRequest, {}}; }
Step until(const std::shared_future<void> &signal) { return {Step::Until, {}, 0, 0, signal}; }
Step output(const QByteArray &text)
{
    return {Step::FeedbackMessage, {{Feedback::OutputDataKey, text}, {Feedback::ErrorDataKey, QByteArray()}}};
}
Step end() { return {Step::End, {}}; }

const QString OvertakenNotice = QStringLiteral("[Notice] Results from the privileged helper were received in an order "
                                               "different than sent. Waiting for outstanding messages to arrive...");
const QString LostWarning =
    QStringLiteral("[Warning] Giving up waiting for results from privileged helper, some data might have been lost!");

// Each case plays the helper's side with a script of its own: a system root of its own, the
// scripted helper listening on the helper's socket there, and the application's delegate, which
// connects to it on its first request.
class QRVPrivilegedFeedbackTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the client talks only to a helper socket of root's";
    }
    void TearDown() override
    {
        endHelper();
        QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
    }

    // Ends the helper of the case before, if any, and starts one that follows the script; the
    // delegate's operations that need an administrator are within the grace of a confirmed
    // password unless said.
    void startHelper(const QList<Step> &script, bool administrator = true)
    {
        endHelper();
        m_root = std::make_unique<TemporarySystemRoot>();
        m_helper = std::make_unique<ScriptedHelper>(*m_root);
        ASSERT_TRUE(m_helper->isValid());
        m_helper->run(script);
        m_delegate = std::make_unique<ProductTestDelegate>();
        QRVApplicationDelegate::setAuthorizationGraceDate(administrator ? std::optional(QRVApplicationDelegate::now())
                                                                        : std::nullopt);
    }
    void endHelper()
    {
        m_delegate.reset();
        m_helper.reset();
        m_root.reset();
    }

    std::unique_ptr<TemporarySystemRoot> m_root;
    std::unique_ptr<ScriptedHelper> m_helper;
    std::unique_ptr<ProductTestDelegate> m_delegate;
};

} // namespace

TEST_F(QRVPrivilegedFeedbackTest, ReplyWaitsForFeedbackStillOnItsWay)
{
    const struct
    {
        const char *name;
        QList<Step> script;
        QList<double> delivered; // progress fractions the block got
        bool notice;
        bool warning;
        qint64 minimumMs; // from the reply's sending to its delivery
    } cases[] = {
        {"in order", {progress(0.5), progress(1.0), final(), pause(300), reply()}, {0.5, 1.0}, false, false, 0},
        {"reply first, final message soon after", {progress(0.5), pause(100), reply(), pause(600), final()}, {0.5}, true, false, 500},
        {"final message never comes", {progress(0.25), pause(100), reply()}, {0.25}, true, true, 4900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An operation with progress feedback that needs an administrator, within the grace.
        ASSERT_NO_FATAL_FAILURE(startHelper(c.script));
        CapturingLogSink sink;

        QMutex mutex;
        QList<double> delivered;
        std::promise<Error> replied;
        QElapsedTimer sinceStart;
        sinceStart.start();
        m_delegate->performPrivilegedOperation(
            Set::DeleteFileObjects, {QStringLiteral("/tmp/x")}, nullptr,
            [&](const QVariantMap &message) {
                EXPECT_FALSE(message.contains(Feedback::FinalFeedbackMessageKey));
                QMutexLocker locker(&mutex);
                delivered.append(message.value(Feedback::ProgressFractionKey).toDouble());
            },
            [&](const Error &error) { replied.set_value(error); });
        auto future = replied.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(future.get().isNull());
        EXPECT_GE(sinceStart.elapsed(), c.minimumMs);
        EXPECT_TRUE(m_helper->request().value(QStringLiteral("HasFeedbackEndpoint")).toBool());
        QMutexLocker locker(&mutex);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(sink.contains(LogLevel::Default, OvertakenNotice), c.notice);
        EXPECT_EQ(sink.contains(LogLevel::Default, LostWarning), c.warning);
    }
}

TEST_F(QRVPrivilegedFeedbackTest, OperationsWithoutFeedbackGetNoEndpoint)
{
    ASSERT_NO_FATAL_FAILURE(startHelper({progress(0.5), reply()}, false));
    std::atomic<int> feedback{0};
    std::promise<Error> replied;
    m_delegate->performPrivilegedOperation(
        Set::NoOperation, QVariantList(), nullptr, [&](const QVariantMap &) { ++feedback; },
        [&](const Error &error) { replied.set_value(error); });
    auto future = replied.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(future.get().isNull());
    EXPECT_FALSE(m_helper->request().value(QStringLiteral("HasFeedbackEndpoint")).toBool());
    EXPECT_EQ(feedback.load(), 0);
}

// An operation with feedback whose reply overtook its last feedback waits for it; a synchronous
// operation answered meanwhile is not held up by that wait, whichever thread read the other's
// reply: the window's thread returns from its call while the other still waits.
TEST_F(QRVPrivilegedFeedbackTest, ASynchronousCallIsNotHeldUpByAnotherOperationsWaitForFeedback)
{
    std::promise<void> progressDelivered;
    std::promise<void> synchronousReturned;
    const std::shared_future<void> delivered = progressDelivered.get_future().share();
    const std::shared_future<void> returned = synchronousReturned.get_future().share();
    // The feedback operation's reply goes before its final message, and the synchronous one's
    // right after it; the final message only once the synchronous call has returned.
    ASSERT_NO_FATAL_FAILURE(
        startHelper({progress(0.5), until(delivered), nextRequest(), reply(), replyTo(1), until(returned), final()}));
    CapturingLogSink sink;

    using Clock = std::chrono::steady_clock;
    std::promise<Clock::time_point> replied;
    m_delegate->performPrivilegedOperation(
        Set::DeleteFileObjects, {QStringLiteral("/tmp/x")}, nullptr,
        [&](const QVariantMap &) { progressDelivered.set_value(); },
        [&](const Error &error) {
            EXPECT_TRUE(error.isNull());
            replied.set_value(Clock::now());
        });
    std::future<Clock::time_point> feedbackOperationReplied = replied.get_future();
    ASSERT_EQ(delivered.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    const Clock::time_point callStarted = Clock::now();
    const Error synchronous = m_delegate->performPrivilegedOperation(Set::NoOperation, QVariantList());
    const Clock::time_point callReturned = Clock::now();
    const bool otherStillWaiting =
        feedbackOperationReplied.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    synchronousReturned.set_value();
    EXPECT_TRUE(synchronous.isNull());
    EXPECT_TRUE(otherStillWaiting) << "the window's thread waited "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(callReturned - callStarted).count()
                                   << " ms, until the other operation had given up waiting for its feedback";

    // The other one is answered once its final message is in (its reply may also have been run
    // only after that message, without waiting), and never gave up waiting.
    ASSERT_EQ(feedbackOperationReplied.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GT(feedbackOperationReplied.get(), callReturned);
    EXPECT_FALSE(sink.contains(LogLevel::Default, LostWarning));
}

// The launch-control manager waits for its privileged run until the reply, with the output that
// came as feedback, or until the helper ends, whose end it gets as the reply's error at once.
TEST_F(QRVPrivilegedFeedbackTest, ALaunchControlRunEndsWithItsReplyOrTheHelpersEnd)
{
    const struct
    {
        const char *name;
        QList<Step> script;
        qint64 errorCode;
        QString output;
    } cases[] = {
        // As the helper sends them: the final message a quarter of a second before the reply.
        {"replied", {output("booted out\n"), final(), pause(250), reply()}, 0, QStringLiteral("booted out\n")},
        // What output came before the end may or may not have been taken.
        {"helper ends", {output("booted out\n"), end()}, QRVApplicationDelegate::CommunicationErrorCode, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startHelper(c.script));
        auto manager = QRVLaunchControlManager::initForUseWithApplicationDelegate(m_delegate.get());
        const Error result = manager->runPrivilegedLaunchControlWithArguments({QStringLiteral("bootout"), QStringLiteral("system/x")});
        EXPECT_EQ(result.code(), c.errorCode) << result.localizedDescription().toStdString();
        if (!c.output.isNull()) {
            EXPECT_EQ(manager->lastStdOutString(), c.output);
        }
    }
}
