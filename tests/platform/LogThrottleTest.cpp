#include "platform/LogThrottle.h"
#include "support/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A clock the test moves.
struct TestClock
{
    std::chrono::steady_clock::time_point now{};
    LogThrottle::Clock function()
    {
        return [this] { return now; };
    }
};

} // namespace

// In each interval the first lines up to the burst are written as they are; the others are
// counted, and the count is told, at the highest level of those left out, just before the next
// line written in a later interval, or when the throttle is flushed.
TEST(LogThrottle, WritesTheFirstLinesOfEachIntervalAndCountsTheOthers)
{
    CapturingLogSink sink;
    const Log log(QStringLiteral("test"), QStringLiteral("throttle"));
    TestClock clock;
    LogThrottle throttle(log, QStringLiteral("refused requests of client 42"), 3, 1000ms, clock.function());

    for (int i = 0; i < 5; ++i)
        throttle.write(i == 4 ? LogLevel::Fault : LogLevel::Error, QStringLiteral("refusal %1").arg(i));
    EXPECT_EQ(sink.messages(), (QStringList{"refusal 0", "refusal 1", "refusal 2"}));

    // Still the same interval: counted.
    clock.now += 999ms;
    throttle.error(QStringLiteral("refusal 5"));
    EXPECT_EQ(sink.messages().size(), 3);

    clock.now += 1ms;
    throttle.error(QStringLiteral("refusal 6"));
    const QList<LogRecord> records = sink.records();
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records[3].message, QStringLiteral("3 more lines about refused requests of client 42 were left out."));
    EXPECT_EQ(records[3].level, LogLevel::Fault);
    EXPECT_EQ(records[4].message, QStringLiteral("refusal 6"));
    EXPECT_EQ(records[4].level, LogLevel::Error);

    // Nothing left out: flushing writes nothing. Then the rest of a burst, told on flush.
    throttle.flush();
    EXPECT_EQ(sink.messages().size(), 5);
    throttle.error(QStringLiteral("refusal 7"));
    throttle.error(QStringLiteral("refusal 8"));
    throttle.error(QStringLiteral("refusal 9"));
    EXPECT_EQ(sink.messages().size(), 7);
    throttle.flush();
    ASSERT_EQ(sink.messages().size(), 8);
    EXPECT_EQ(sink.records().last().message, QStringLiteral("1 more lines about refused requests of client 42 were left out."));
    EXPECT_EQ(sink.records().last().level, LogLevel::Error);
    throttle.flush();
    EXPECT_EQ(sink.messages().size(), 8);
}

// Lines written from several threads at once are each either written or counted.
TEST(LogThrottle, CountsEveryLineOfManyThreads)
{
    CapturingLogSink sink;
    const Log log(QStringLiteral("test"), QStringLiteral("throttle"));
    TestClock clock;
    LogThrottle throttle(log, QStringLiteral("lines"), 10, 1000ms, clock.function());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&throttle] {
            for (int i = 0; i < 250; ++i)
                throttle.error(QStringLiteral("line"));
        });
    for (std::thread &thread : threads)
        thread.join();
    throttle.flush();
    EXPECT_EQ(sink.messages().count(QStringLiteral("line")), 10);
    EXPECT_EQ(sink.messages().last(), QStringLiteral("990 more lines about lines were left out."));
}
