#include "platform/BlockOperation.h"
#include "platform/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
            queue.addOperation(operation);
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
    queue.addOperation(operation);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(completed.load());
}
