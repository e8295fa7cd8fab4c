// The order in which feedback and replies reach the application is the helper's to choose; these
// tests play the helper's side of the connection with a script, so that each order can be made to
// happen. The helper itself is exercised in QRVPrivilegedOperationClientTest.
#include "ProductTestDelegate.h"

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

// One step of the scripted helper after it received the operation: a feedback message, the reply,
// or a pause.
struct Step
{
    enum Kind { FeedbackMessage, Reply, Pause } kind;
    QVariantMap message;
    int milliseconds = 0;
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
            for (const Step &step : script) {
                switch (step.kind) {
                case Step::FeedbackMessage:
                    if (endpoint)
                        endpoint->send({{QStringLiteral("Msg"), QStringLiteral("feedback")}, {QStringLiteral("Message"), step.message}});
                    break;
                case Step::Reply:
                    connection->send({{QStringLiteral("Msg"), QStringLiteral("reply")}, {QStringLiteral("Seq"), request.value(QStringLiteral("Seq"))}});
                    break;
                case Step::Pause:
                    QThread::msleep(step.milliseconds);
                    break;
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

const QString OvertakenNotice = QStringLiteral("[Notice] Results from the privileged helper were received in an order "
                                               "different than sent. Waiting for outstanding messages to arrive...");
const QString LostWarning =
    QStringLiteral("[Warning] Giving up waiting for results from privileged helper, some data might have been lost!");

} // namespace

TEST(QRVPrivilegedFeedback, ReplyWaitsForFeedbackStillOnItsWay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the client talks only to a helper socket of root's";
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
        TemporarySystemRoot root;
        ScriptedHelper helper(root);
        ASSERT_TRUE(helper.isValid());
        helper.run(c.script);
        ProductTestDelegate delegate;
        // An operation with progress feedback that needs an administrator, within the grace.
        QRVApplicationDelegate::setAuthorizationGraceDate(QRVApplicationDelegate::now());
        CapturingLogSink sink;

        QMutex mutex;
        QList<double> delivered;
        std::promise<Error> replied;
        QElapsedTimer sinceStart;
        sinceStart.start();
        delegate.performPrivilegedOperation(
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
        EXPECT_TRUE(helper.request().value(QStringLiteral("HasFeedbackEndpoint")).toBool());
        QMutexLocker locker(&mutex);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(sink.contains(LogLevel::Default, OvertakenNotice), c.notice);
        EXPECT_EQ(sink.contains(LogLevel::Default, LostWarning), c.warning);
    }
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
}

TEST(QRVPrivilegedFeedback, OperationsWithoutFeedbackGetNoEndpoint)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the client talks only to a helper socket of root's";
    TemporarySystemRoot root;
    ScriptedHelper helper(root);
    ASSERT_TRUE(helper.isValid());
    helper.run({progress(0.5), reply()});
    ProductTestDelegate delegate;
    std::atomic<int> feedback{0};
    std::promise<Error> replied;
    delegate.performPrivilegedOperation(
        Set::NoOperation, QVariantList(), nullptr, [&](const QVariantMap &) { ++feedback; },
        [&](const Error &error) { replied.set_value(error); });
    auto future = replied.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(future.get().isNull());
    EXPECT_FALSE(helper.request().value(QStringLiteral("HasFeedbackEndpoint")).toBool());
    EXPECT_EQ(feedback.load(), 0);
}
