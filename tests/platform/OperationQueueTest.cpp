#include "platform/BlockOperation.h"
#include "platform/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

// Every added operation runs at once beside the others: each one here waits until all of them
// have begun, which a queue with fewer threads than operations would never let happen. Waiting
// for the queue returns only when all of them and their completions have run, and a second round
// runs as well on the threads the first one left.
TEST(OperationQueue, RunsAllAddedOperationsAtOnceAndWaitsForThem)
{
    constexpr int Operations = 24;
    OperationQueue queue;
    for (int round = 0; round < 2; ++round) {
        std::mutex mutex;
        std::condition_variable allBegun;
        int begun = 0;
        std::atomic<int> sawAll{0};
        std::atomic<int> completed{0};
        for (int i = 0; i < Operations; ++i) {
            auto operation = std::make_shared<BlockOperation>([&] {
                std::unique_lock lock(mutex);
                if (++begun == Operations)
                    allBegun.notify_all();
                if (allBegun.wait_for(lock, std::chrono::seconds(60), [&] { return begun == Operations; }))
                    ++sawAll;
            });
            operation->setCompletionBlock([&] { ++completed; });
            ASSERT_TRUE(queue.addOperation(operation));
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(sawAll.load(), Operations) << "round " << round;
        EXPECT_EQ(completed.load(), Operations) << "round " << round;
    }
}

// A cancelled operation that has not started runs only its completion.
TEST(OperationQueue, ACancelledOperationRunsOnlyItsCompletion)
{
    OperationQueue queue;
    std::atomic<bool> ran{false};
    std::atomic<bool> completed{false};
    auto operation = std::make_shared<BlockOperation>([&] { ran = true; });
    operation->setCompletionBlock([&] { completed = true; });
    operation->cancel();
    ASSERT_TRUE(queue.addOperation(operation));
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(completed.load());
}

namespace {

// Runs in a process of its own: takes away the right to make threads, then adds an operation.
// 0 when the queue refused it without running it, 4 when threads could not be taken away here.
int addWithoutThreads()
{
    // Root is not held to the limit of processes, so the process becomes nobody first.
    if (::geteuid() == 0
        && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
        return 4;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0)
        return 4;
    OperationQueue queue;
    std::atomic<bool> ran{false};
    const bool taken = queue.addOperation(std::make_shared<BlockOperation>([&ran] { ran = true; }));
    queue.waitUntilAllOperationsAreFinished();
    if (taken)
        return 1;
    return ran ? 2 : 0;
}

} // namespace

// Where no thread can be made, an added operation is refused (its caller answers with an error)
// rather than thrown out of the queue, which would end the helper for all its clients.
TEST(OperationQueueDeathTest, RefusesAnOperationWhenNoThreadCanBeMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(addWithoutThreads()), testing::ExitedWithCode(0), "");
}
