#include "platform/BoundedFileSystemCall.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include <poll.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Holds the calls that wait on it until the test opens it, the way a file system call waits for
// a server that stopped answering. A gate that is never opened lets its calls go after a while, so
// that a call that is not bounded fails the test rather than hanging it.
class PipeGate
{
public:
    PipeGate()
    {
        if (::pipe(m_ends) != 0)
            m_ends[0] = m_ends[1] = -1;
    }
    ~PipeGate()
    {
        open();
        if (m_ends[0] >= 0)
            ::close(m_ends[0]);
    }
    bool isValid() const { return m_ends[0] >= 0; }

    // Blocks until the gate is opened; false when it was not within 30 seconds.
    bool wait()
    {
        ++m_waiting;
        pollfd end{m_ends[0], POLLIN, 0};
        const bool opened = ::poll(&end, 1, 30000) == 1;
        ++m_passed;
        return opened;
    }
    // The end of the write side wakes every waiter at once.
    void open()
    {
        if (m_ends[1] >= 0)
            ::close(m_ends[1]);
        m_ends[1] = -1;
    }
    int waiting() const { return m_waiting; }
    int passed() const { return m_passed; }

private:
    int m_ends[2] = {-1, -1};
    std::atomic<int> m_waiting{0};
    std::atomic<int> m_passed{0};
};

bool waitUntilAnswered(const BoundedFileSystemCall &calls, const QByteArray &location)
{
    QDeadlineTimer deadline(20000);
    while (calls.isHung(location)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

TEST(BoundedFileSystemCall, CallThatAnswersGivesItsResult)
{
    BoundedFileSystemCall calls(5s);
    EXPECT_EQ(calls.run("/mnt/a", [] { return 42; }), 42);
    // Results that own memory come back whole, and a call may answer "nothing" of its own.
    EXPECT_EQ(calls.run("/mnt/a", [] { return QByteArray("information"); }), QByteArray("information"));
    const auto none = calls.run("/mnt/a", []() -> std::optional<int> { return std::nullopt; });
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(calls.isHung("/mnt/a"));
}

// A call that blocks gives no answer once the limit has passed, while it still blocks; its location
// is not asked again until it has returned, others are; once it returned, its location is asked
// again.
TEST(BoundedFileSystemCall, CallThatBlocksHasNoAnswerAndItsLocationWaitsUntilItReturned)
{
    const auto gate = std::make_shared<PipeGate>();
    ASSERT_TRUE(gate->isValid());
    const auto limit = 200ms;
    BoundedFileSystemCall calls(limit);
    const QByteArray location = "/mnt/hung";

    const auto started = std::chrono::steady_clock::now();
    const auto hung = calls.run(location, [gate] { return gate->wait() ? 1 : -1; });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(hung);
    EXPECT_GE(waited, limit);
    // The caller came back while the call still blocked.
    EXPECT_EQ(gate->waiting(), 1);
    EXPECT_EQ(gate->passed(), 0);
    EXPECT_TRUE(calls.isHung(location));

    auto asked = std::make_shared<std::atomic<int>>(0);
    const auto again = calls.run(location, [asked] { return ++*asked; });
    EXPECT_FALSE(again);
    EXPECT_EQ(*asked, 0) << "a hung location was asked again";
    EXPECT_EQ(calls.run("/mnt/other", [asked] { return ++*asked; }), 1);

    gate->open();
    ASSERT_TRUE(waitUntilAnswered(calls, location));
    EXPECT_EQ(gate->passed(), 1);
    EXPECT_EQ(calls.run(location, [asked] { return ++*asked; }), 2);
    EXPECT_FALSE(calls.isHung(location));
}

// A call that hung may end after its caller and the object that ran it are gone.
TEST(BoundedFileSystemCall, CallThatHungMayOutliveItsCalls)
{
    const auto gate = std::make_shared<PipeGate>();
    ASSERT_TRUE(gate->isValid());
    auto calls = std::make_unique<BoundedFileSystemCall>(50ms);
    EXPECT_FALSE(calls->run("/mnt/hung", [gate] { return gate->wait(); }));
    calls.reset();
    gate->open();
    QDeadlineTimer deadline(20000);
    while (gate->passed() == 0 && !deadline.hasExpired())
        QThread::msleep(5);
    EXPECT_EQ(gate->passed(), 1);
}
