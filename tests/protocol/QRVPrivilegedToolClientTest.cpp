#include "protocol/QRVPrivilegedToolClient.h"

#include "platform/MessageConnection.h"
#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"
#include "protocol/QRVPrivilegedToolMessages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Messages = QRVPrivilegedToolMessages;
using namespace std::chrono_literals;

// How long a test waits for what must come soon; nothing here takes more than milliseconds.
constexpr auto Patience = 30s;

// Something one thread waits for and another makes true.
class Event
{
public:
    void set()
    {
        {
            std::lock_guard lock(m_mutex);
            m_set = true;
        }
        m_changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, Patience, [this] { return m_set; });
    }
    bool isSet()
    {
        std::lock_guard lock(m_mutex);
        return m_set;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

// One reply as a call's handler got it, and on which thread.
struct Answer
{
    std::atomic<bool> arrived{false};
    Event event;
    QString value;
    Error error;
    std::thread::id thread;

    void take(const QString &text, const Error &failure = Error())
    {
        value = text;
        error = failure;
        thread = std::this_thread::get_id();
        arrived.store(true);
        event.set();
    }
};

// A condition for waitForReplies that tells, the first time it is asked, that the caller waits:
// from then on the caller reads the connection, so what the helper sends later is its to read.
std::function<bool()> arrivalTellingTheWait(const Answer &answer, Event &waiting)
{
    return [&answer, &waiting] {
        waiting.set();
        return answer.arrived.load();
    };
}

// The helper's end of a client's connection, scripted by the test: it greets as the helper does
// and then answers only what and when the test says.
class ScriptedHelper
{
public:
    ScriptedHelper()
    {
        m_socketPath = m_folder.filePath(QStringLiteral("helper.socket"));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = m_socketPath.toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_listening = m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                      && ::listen(m_listener, 4) == 0;
    }
    ~ScriptedHelper()
    {
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // A client connected to this helper, which it greeted.
    std::unique_ptr<QRVPrivilegedToolClient> connect()
    {
        if (!m_listening)
            return nullptr;
        std::thread greeter([this] {
            const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0)
                return;
            m_peer = std::make_unique<MessageConnection>(accepted);
            m_peer->send({{Messages::MessageKey, Messages::Hello}, {Messages::ProcessIdentifierKey, qint64(::getpid())}});
        });
        std::unique_ptr<QRVPrivilegedToolClient> client = QRVPrivilegedToolClient::connectToSocket(m_socketPath);
        greeter.join();
        return client;
    }

    // The next request; a feedback endpoint that came with it is returned in *endpoint.
    QVariantMap nextRequest(std::unique_ptr<MessageConnection> *endpoint = nullptr)
    {
        QVariantMap message;
        int descriptor = -1;
        if (!m_peer->receive(&message, &descriptor))
            return {};
        if (endpoint && descriptor >= 0)
            *endpoint = std::make_unique<MessageConnection>(descriptor);
        else if (descriptor >= 0)
            ::close(descriptor);
        return message;
    }
    qint64 nextSequence() { return nextRequest().value(Messages::SequenceKey).toLongLong(); }

    void reply(qint64 sequence, const QVariantMap &content = {})
    {
        QVariantMap message = content;
        message.insert(Messages::MessageKey, Messages::Reply);
        message.insert(Messages::SequenceKey, sequence);
        m_peer->send(message);
    }
    void replyWithValue(qint64 sequence, const QString &value) { reply(sequence, {{Messages::ValueKey, value}}); }
    void replyWithError(qint64 sequence, const Error &error) { reply(sequence, {{Messages::ErrorKey, error.toPropertyList()}}); }

    void sendBytes(const QByteArray &bytes) { (void)!::send(m_peer->descriptor(), bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }
    // As the helper's death looks from the client: the kernel closes its end.
    void close() { m_peer.reset(); }

private:
    QTemporaryDir m_folder;
    QString m_socketPath;
    int m_listener = -1;
    bool m_listening = false;
    std::unique_ptr<MessageConnection> m_peer;
};

class QRVPrivilegedToolClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The client talks only to a socket that root's process listens on.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the client connects only to root's socket";
        m_client = m_helper.connect();
        ASSERT_TRUE(m_client);
    }

    void askVersion(Answer &answer)
    {
        m_client->getVersionStringUsingReply([&answer](const QString &version) { answer.take(version); },
                                             [&answer](const Error &error) { answer.take(QString(), error); });
    }

    // A version call whose handler waits for the reply of a second version call, asked after it.
    struct NestedWait
    {
        Answer outer;
        Answer inner;
        Event innerWaiting;
        bool innerReturned = false;
    };
    void askVersionWaitingForAnother(NestedWait &nested)
    {
        m_client->getVersionStringUsingReply([this, &nested](const QString &version) {
            nested.innerReturned = m_client->waitForReplies(arrivalTellingTheWait(nested.inner, nested.innerWaiting), Patience);
            nested.outer.take(version);
        });
        askVersion(nested.inner);
    }

    // Operation 7, whose reply is for the reader thread alone and whose handler runs until the
    // test lets it end.
    struct SlowReply
    {
        Answer answer;
        Event entered;
        Event mayEnd;
    };
    void performSlowly(SlowReply &slow)
    {
        m_client->performPrivilegedOperation(
            7, QByteArray("token"), nullptr, QVariantList(),
            [&slow](const Error &error) {
                slow.entered.set();
                slow.mayEnd.wait();
                slow.answer.take(QStringLiteral("slow"), error);
            },
            {}, QRVPrivilegedToolClient::ReplyReading::ByReaderThreadOnly);
    }
    // Operation 8, whose caller reads its reply itself.
    void performForWaitingCaller(Answer &own)
    {
        m_client->performPrivilegedOperation(
            8, QByteArray("token"), nullptr, QVariantList(),
            [&own](const Error &error) { own.take(QStringLiteral("own"), error); }, {},
            QRVPrivilegedToolClient::ReplyReading::ByWaitingCaller);
    }

    ScriptedHelper m_helper;
    std::unique_ptr<QRVPrivilegedToolClient> m_client;
};

} // namespace

// Replies come in any order: the waiting caller runs the handler of another call whose reply it
// reads first, exactly as the reader thread would, and its own; both on its own thread. Once it
// stops waiting, the reader thread takes replies again.
TEST_F(QRVPrivilegedToolClientTest, AWaitingCallerRunsEveryReplyItReadsInTheOrderTheyCome)
{
    Answer first;
    Answer second;
    Event waiting;
    askVersion(first);
    askVersion(second);
    std::thread helper([&] {
        const qint64 firstSequence = m_helper.nextSequence();
        const qint64 secondSequence = m_helper.nextSequence();
        waiting.wait();
        m_helper.replyWithValue(secondSequence, QStringLiteral("second"));
        m_helper.replyWithValue(firstSequence, QStringLiteral("first"));
    });
    EXPECT_TRUE(m_client->waitForReplies(arrivalTellingTheWait(first, waiting), Patience));
    helper.join();
    EXPECT_EQ(first.value, QStringLiteral("first"));
    EXPECT_EQ(first.thread, std::this_thread::get_id());
    ASSERT_TRUE(second.arrived.load());
    EXPECT_EQ(second.value, QStringLiteral("second"));
    EXPECT_EQ(second.thread, std::this_thread::get_id());

    // A wait that ends before its reply leaves that reply to the reader thread.
    Answer later;
    askVersion(later);
    const qint64 laterSequence = m_helper.nextSequence();
    EXPECT_FALSE(m_client->waitForReplies([&] { return later.arrived.load(); }, 20ms));
    m_helper.replyWithValue(laterSequence, QStringLiteral("later"));
    ASSERT_TRUE(later.event.wait());
    EXPECT_EQ(later.value, QStringLiteral("later"));
    EXPECT_NE(later.thread, std::this_thread::get_id());
}

// A call made by another thread while one waits is answered to its handler on the waiting thread,
// and a cancel sent meanwhile goes out while the waiter reads.
TEST_F(QRVPrivilegedToolClientTest, CallsAndCancelsOfOtherThreadsGoOnWhileACallerWaits)
{
    Answer other;
    Event waiting;
    std::atomic<bool> operationEnded{false};
    Error operationError;
    m_client->performPrivilegedOperation(7, QByteArray("token"), nullptr, QVariantList(), [&](const Error &error) {
        operationError = error;
        operationEnded.store(true);
    });
    std::thread caller([&] {
        waiting.wait();
        askVersion(other);
        m_client->cancelPrivilegedOperation(7, QByteArray("token"), QVariantList());
    });
    std::thread helper([&] {
        const QVariantMap operation = m_helper.nextRequest();
        EXPECT_EQ(operation.value(Messages::MessageKey), Messages::PerformOperation);
        const QVariantMap version = m_helper.nextRequest();
        EXPECT_EQ(version.value(Messages::MessageKey), Messages::GetVersionString);
        m_helper.replyWithValue(version.value(Messages::SequenceKey).toLongLong(), QStringLiteral("other"));
        const QVariantMap cancel = m_helper.nextRequest();
        EXPECT_EQ(cancel.value(Messages::MessageKey), Messages::CancelOperation);
        EXPECT_EQ(cancel.value(Messages::TokenKey), QByteArray("token"));
        m_helper.replyWithError(operation.value(Messages::SequenceKey).toLongLong(), Error::posix(ECANCELED));
    });
    EXPECT_TRUE(m_client->waitForReplies(
        [&] {
            waiting.set();
            return operationEnded.load();
        },
        Patience));
    caller.join();
    helper.join();
    EXPECT_EQ(operationError, Error::posix(ECANCELED));
    ASSERT_TRUE(other.arrived.load());
    EXPECT_EQ(other.value, QStringLiteral("other"));
    EXPECT_EQ(other.thread, std::this_thread::get_id());
}

// Feedback travels on its own pair and reaches its receiver while the caller waits on the
// request's connection.
TEST_F(QRVPrivilegedToolClientTest, FeedbackArrivesInOrderWhileACallerWaits)
{
    struct Receiver : QRVPrivilegedOperationFeedbackProtocol
    {
        std::mutex mutex;
        QList<qint64> numbers;
        std::thread::id thread;
        Event all;
        void processPrivilegedOperationFeedback(const QVariantMap &message) override
        {
            std::lock_guard lock(mutex);
            numbers.append(message.value(QStringLiteral("N")).toLongLong());
            thread = std::this_thread::get_id();
            if (numbers.size() == 3)
                all.set();
        }
    };
    auto receiver = std::make_shared<Receiver>();
    std::atomic<bool> ended{false};
    Error result = Error::posix(EINVAL);
    Event waiting;
    m_client->performPrivilegedOperation(7, QByteArray("token"), receiver, QVariantList(), [&](const Error &error) {
        result = error;
        ended.store(true);
    });
    std::thread helper([&] {
        std::unique_ptr<MessageConnection> endpoint;
        const qint64 sequence = m_helper.nextRequest(&endpoint).value(Messages::SequenceKey).toLongLong();
        ASSERT_TRUE(endpoint);
        waiting.wait();
        for (qint64 n = 1; n <= 3; ++n)
            endpoint->send({{Messages::MessageKey, Messages::Feedback},
                            {Messages::FeedbackMessageKey, QVariantMap{{QStringLiteral("N"), n}}}});
        // The reply only once all of it was handed on.
        EXPECT_TRUE(receiver->all.wait());
        m_helper.reply(sequence);
    });
    EXPECT_TRUE(m_client->waitForReplies(
        [&] {
            waiting.set();
            return ended.load();
        },
        Patience));
    helper.join();
    EXPECT_TRUE(result.isNull());
    EXPECT_EQ(receiver->numbers, (QList<qint64>{1, 2, 3}));
    EXPECT_NE(receiver->thread, std::this_thread::get_id());
}

// Two callers wait on two threads; one reads for both, and each gets its own reply however the
// replies are ordered.
TEST_F(QRVPrivilegedToolClientTest, TwoCallersWaitingOnTwoThreadsEachGetTheirOwnReply)
{
    Answer answers[2];
    Event waiting[2];
    bool returned[2] = {false, false};
    std::thread::id threads[2];
    std::thread callers[2];
    // Caller i asks for operation i + 1, which the helper answers with error number i + 1.
    for (int i = 0; i < 2; ++i) {
        callers[i] = std::thread([&, i] {
            threads[i] = std::this_thread::get_id();
            Answer &answer = answers[i];
            m_client->performPrivilegedOperation(
                quint64(i + 1), QByteArray("token"), nullptr, QVariantList(),
                [&answer](const Error &error) { answer.take(QStringLiteral("reply"), error); },
                [&answer](const Error &error) { answer.take(QString(), error); });
            returned[i] = m_client->waitForReplies(arrivalTellingTheWait(answer, waiting[i]), Patience);
        });
    }
    const QVariantMap a = m_helper.nextRequest();
    const QVariantMap b = m_helper.nextRequest();
    EXPECT_TRUE(waiting[0].wait());
    EXPECT_TRUE(waiting[1].wait());
    for (const QVariantMap &request : {b, a})
        m_helper.replyWithError(request.value(Messages::SequenceKey).toLongLong(),
                                Error::posix(int(request.value(Messages::OperationCodeKey).toLongLong())));
    for (std::thread &caller : callers)
        caller.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(returned[i]);
        ASSERT_TRUE(answers[i].arrived.load());
        EXPECT_EQ(answers[i].value, QStringLiteral("reply"));
        EXPECT_EQ(answers[i].error, Error::posix(i + 1));
        // Read by one of the two waiters, never handed over by the reader thread.
        EXPECT_TRUE(answers[i].thread == threads[0] || answers[i].thread == threads[1]);
    }
}

// A reply run on the waiting thread may wait for another reply: that thread goes on reading.
TEST_F(QRVPrivilegedToolClientTest, AReplyRunByTheWaiterMayWaitForAnotherReply)
{
    NestedWait nested;
    Answer &outer = nested.outer;
    Answer &inner = nested.inner;
    Event &innerWaiting = nested.innerWaiting;
    Event waiting;
    askVersionWaitingForAnother(nested);
    std::thread helper([&] {
        const qint64 first = m_helper.nextSequence();
        const qint64 second = m_helper.nextSequence();
        waiting.wait();
        m_helper.replyWithValue(first, QStringLiteral("outer"));
        innerWaiting.wait();
        m_helper.replyWithValue(second, QStringLiteral("inner"));
    });
    EXPECT_TRUE(m_client->waitForReplies(arrivalTellingTheWait(outer, waiting), Patience));
    helper.join();
    EXPECT_TRUE(nested.innerReturned);
    EXPECT_EQ(inner.value, QStringLiteral("inner"));
    EXPECT_EQ(inner.thread, std::this_thread::get_id());
    EXPECT_EQ(outer.value, QStringLiteral("outer"));
}

// A reply whose caller reads it itself is left on the connection until the caller waits, or until
// the reader thread reads for other calls; the end of the connection is seen at once either way.
TEST_F(QRVPrivilegedToolClientTest, AReplyTheCallerReadsWaitsForItsCallerAndIsNeverLost)
{
    const auto perform = [this](Answer &answer, QRVPrivilegedToolClient::ReplyReading reading) {
        m_client->performPrivilegedOperation(
            7, QByteArray("token"), nullptr, QVariantList(), [&answer](const Error &error) { answer.take(QStringLiteral("reply"), error); },
            [&answer](const Error &error) { answer.take(QString(), error); }, reading);
    };
    using Reading = QRVPrivilegedToolClient::ReplyReading;
    {
        SCOPED_TRACE("the caller waits after its reply came");
        Answer own;
        perform(own, Reading::ByWaitingCaller);
        m_helper.reply(m_helper.nextSequence());
        // A call of the reader thread's, answered after it: the reader thread comes to read then,
        // and so reads the earlier reply first, unless the caller is quicker.
        Answer other;
        perform(other, Reading::ByReaderThread);
        m_helper.reply(m_helper.nextSequence());
        ASSERT_TRUE(other.event.wait());
        EXPECT_NE(other.thread, std::this_thread::get_id());
        ASSERT_TRUE(own.event.wait());
        EXPECT_TRUE(own.error.isNull());
    }
    {
        SCOPED_TRACE("the caller reads its reply itself");
        Answer own;
        perform(own, Reading::ByWaitingCaller);
        m_helper.reply(m_helper.nextSequence());
        EXPECT_TRUE(m_client->waitForReplies([&] { return own.arrived.load(); }, Patience));
        EXPECT_EQ(own.thread, std::this_thread::get_id());
    }
    {
        SCOPED_TRACE("the helper goes away while nobody waits");
        Event invalidated;
        m_client->setInvalidationHandler([&] { invalidated.set(); });
        Answer own;
        perform(own, Reading::ByWaitingCaller);
        m_helper.nextSequence();
        m_helper.close();
        EXPECT_TRUE(invalidated.wait());
        ASSERT_TRUE(own.event.wait());
        EXPECT_EQ(own.error.code(), ECONNRESET);
        EXPECT_NE(own.thread, std::this_thread::get_id());
    }
}

// A reply whose handler may take long is for the reader thread alone: it runs there whoever read
// it, and a caller that waits meanwhile goes on reading and gets its own reply while that handler
// still runs. A caller that waits for such a reply sees it as soon as the reader thread ran it.
TEST_F(QRVPrivilegedToolClientTest, AReplyForTheReaderThreadAloneHoldsUpNoWaitingCaller)
{
    using Reading = QRVPrivilegedToolClient::ReplyReading;
    SlowReply slowReply;
    Answer &slow = slowReply.answer;
    performSlowly(slowReply);
    Answer own;
    Event waiting;
    performForWaitingCaller(own);
    std::thread helper([&] {
        const qint64 slowSequence = m_helper.nextSequence();
        const qint64 ownSequence = m_helper.nextSequence();
        waiting.wait();
        m_helper.reply(slowSequence);
        m_helper.reply(ownSequence);
    });
    EXPECT_TRUE(m_client->waitForReplies(arrivalTellingTheWait(own, waiting), Patience));
    helper.join();
    EXPECT_EQ(own.thread, std::this_thread::get_id());
    EXPECT_TRUE(slowReply.entered.wait());
    EXPECT_FALSE(slow.arrived.load());
    slowReply.mayEnd.set();
    ASSERT_TRUE(slow.event.wait());
    EXPECT_NE(slow.thread, std::this_thread::get_id());

    Answer awaited;
    Event waitingAgain;
    m_client->performPrivilegedOperation(
        9, QByteArray("token"), nullptr, QVariantList(),
        [&awaited](const Error &error) { awaited.take(QStringLiteral("awaited"), error); }, {},
        Reading::ByReaderThreadOnly);
    std::thread secondHelper([&] {
        const qint64 sequence = m_helper.nextSequence();
        waitingAgain.wait();
        m_helper.reply(sequence);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_client->waitForReplies(arrivalTellingTheWait(awaited, waitingAgain), Patience));
    EXPECT_LT(std::chrono::steady_clock::now() - started, Patience / 2);
    secondHelper.join();
    EXPECT_NE(awaited.thread, std::this_thread::get_id());
}

// The reader thread may wait inside a reply's handler, holding the turn at reading meanwhile.
// A caller waiting on another thread then still gets its reply at once: when the reader thread
// reads it, the caller sees it without waiting for that handler to end; and while the reader
// thread runs a reply for it alone (which may take long), it holds no turn, so the caller reads
// its reply itself.
TEST_F(QRVPrivilegedToolClientTest, TheReaderThreadWaitingInAHandlerHoldsUpNoWaitingCaller)
{
    for (const bool slowReplyFirst : {false, true}) {
        SCOPED_TRACE(slowReplyFirst ? "a reply for the reader thread alone runs meanwhile" : "the reader thread reads");
        // The reader thread reads the outer reply and, in its handler, waits for the inner one.
        NestedWait nested;
        Answer &outer = nested.outer;
        Answer &inner = nested.inner;
        Event &innerWaiting = nested.innerWaiting;
        askVersionWaitingForAnother(nested);
        SlowReply slowReply;
        Answer &slow = slowReply.answer;
        if (slowReplyFirst)
            performSlowly(slowReply);
        Answer own;
        Event waiting;
        Event ownReturned;
        performForWaitingCaller(own);
        std::thread helper([&] {
            const qint64 outerSequence = m_helper.nextSequence();
            const qint64 innerSequence = m_helper.nextSequence();
            const qint64 slowSequence = slowReplyFirst ? m_helper.nextSequence() : 0;
            const qint64 ownSequence = m_helper.nextSequence();
            m_helper.replyWithValue(outerSequence, QStringLiteral("outer"));
            innerWaiting.wait();
            if (slowReplyFirst)
                m_helper.reply(slowSequence);
            waiting.wait();
            m_helper.reply(ownSequence);
            // The inner reply, which the reader thread waits for, only after the caller had its own.
            ownReturned.wait();
            m_helper.replyWithValue(innerSequence, QStringLiteral("inner"));
        });
        // The caller comes to wait once the reader thread waits inside the handler, and runs the
        // slow reply if there is one.
        ASSERT_TRUE(innerWaiting.wait());
        if (slowReplyFirst)
            ASSERT_TRUE(slowReply.entered.wait());
        // Returned long before the wait's end: not only once the reader thread's handler ended.
        const auto started = std::chrono::steady_clock::now();
        const bool returned = m_client->waitForReplies(arrivalTellingTheWait(own, waiting), Patience / 3);
        const auto waited = std::chrono::steady_clock::now() - started;
        ownReturned.set();
        EXPECT_TRUE(returned);
        EXPECT_LT(waited, Patience / 6);
        EXPECT_EQ(own.value, QStringLiteral("own"));
        if (slowReplyFirst) {
            EXPECT_EQ(own.thread, std::this_thread::get_id());
            EXPECT_FALSE(slow.arrived.load());
            slowReply.mayEnd.set();
            ASSERT_TRUE(slow.event.wait());
        }
        ASSERT_TRUE(outer.event.wait());
        helper.join();
        EXPECT_TRUE(nested.innerReturned);
        EXPECT_EQ(inner.value, QStringLiteral("inner"));
        EXPECT_EQ(outer.value, QStringLiteral("outer"));
        // Both on the reader thread, as was the slow one.
        EXPECT_NE(inner.thread, std::this_thread::get_id());
        EXPECT_EQ(inner.thread, outer.thread);
        if (slowReplyFirst)
            EXPECT_EQ(slow.thread, outer.thread);
    }
}

// A reply for the reader thread alone may wait for another such reply: the reader thread runs it
// from inside that wait.
TEST_F(QRVPrivilegedToolClientTest, AReplyForTheReaderThreadAloneMayWaitForAnotherOne)
{
    using Reading = QRVPrivilegedToolClient::ReplyReading;
    Answer first;
    Answer second;
    Event secondAwaited;
    bool secondCame = false;
    m_client->performPrivilegedOperation(
        7, QByteArray("token"), nullptr, QVariantList(),
        [&](const Error &error) {
            secondCame = m_client->waitForReplies(arrivalTellingTheWait(second, secondAwaited), Patience / 3);
            first.take(QStringLiteral("first"), error);
        },
        {}, Reading::ByReaderThreadOnly);
    m_client->performPrivilegedOperation(
        8, QByteArray("token"), nullptr, QVariantList(),
        [&second](const Error &error) { second.take(QStringLiteral("second"), error); }, {}, Reading::ByReaderThreadOnly);
    const qint64 firstSequence = m_helper.nextSequence();
    const qint64 secondSequence = m_helper.nextSequence();
    m_helper.reply(firstSequence);
    ASSERT_TRUE(secondAwaited.wait());
    m_helper.reply(secondSequence);
    ASSERT_TRUE(first.event.wait());
    EXPECT_TRUE(secondCame);
    EXPECT_EQ(second.thread, first.thread);
    EXPECT_NE(first.thread, std::this_thread::get_id());
}

namespace {

// The ways a connection ends while a caller waits on it.
struct ConnectionEnd
{
    const char *name;
    std::function<void(ScriptedHelper &helper)> end;
};

void PrintTo(const ConnectionEnd &end, std::ostream *stream)
{
    *stream << end.name;
}

class QRVPrivilegedToolClientEndTest : public QRVPrivilegedToolClientTest,
                                       public ::testing::WithParamInterface<ConnectionEnd>
{
};

QByteArray frame(const QByteArray &body)
{
    const quint32 length = quint32(body.size());
    const char prefix[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return QByteArray(prefix, 4) + body;
}

const ConnectionEnd ConnectionEnds[] = {
    {"HelperGone", [](ScriptedHelper &helper) { helper.close(); }},
    {"FrameTooLong", [](ScriptedHelper &helper) { helper.sendBytes(QByteArray::fromHex("7fffffff") + "bplist00"); }},
    {"FrameThatDoesNotParse", [](ScriptedHelper &helper) { helper.sendBytes(frame("bplist00 and then nothing of a list")); }},
    {"FrameInXML", [](ScriptedHelper &helper) {
         helper.sendBytes(frame("<?xml version=\"1.0\"?><plist><dict></dict></plist>"));
     }},
    {"ReplyNobodyAskedFor", [](ScriptedHelper &helper) { helper.replyWithValue(987654321, QStringLiteral("?")); }},
};

} // namespace

// The waiter reads the end itself and stops waiting at once; it and every pending call get the
// error of an ended connection, the invalidation handler runs once, and later calls fail at once.
TEST_P(QRVPrivilegedToolClientEndTest, AWaitingCallerSeesTheEndAndEveryPendingCallFails)
{
    Answer waited;
    Answer pending;
    Event waiting;
    std::atomic<int> invalidations{0};
    m_client->setInvalidationHandler([&] { ++invalidations; });
    askVersion(pending);
    askVersion(waited);
    std::thread helper([&] {
        m_helper.nextRequest();
        m_helper.nextRequest();
        waiting.wait();
        GetParam().end(m_helper);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_client->waitForReplies(arrivalTellingTheWait(waited, waiting), Patience));
    EXPECT_LT(std::chrono::steady_clock::now() - started, Patience / 2);
    helper.join();
    for (Answer *answer : {&waited, &pending}) {
        ASSERT_TRUE(answer->arrived.load());
        EXPECT_TRUE(answer->value.isEmpty());
        EXPECT_EQ(answer->error.code(), ECONNRESET);
    }
    EXPECT_EQ(invalidations.load(), 1);
    EXPECT_EQ(m_client->processIdentifier(), 0);

    Answer after;
    askVersion(after);
    EXPECT_TRUE(after.arrived.load());
    EXPECT_EQ(after.error.code(), ECONNRESET);
    // Waiting on an ended connection returns at once.
    EXPECT_FALSE(m_client->waitForReplies([] { return false; }, Patience));
}

INSTANTIATE_TEST_SUITE_P(Ends, QRVPrivilegedToolClientEndTest, ::testing::ValuesIn(ConnectionEnds),
                         [](const ::testing::TestParamInfo<ConnectionEnd> &info) { return std::string(info.param.name); });
