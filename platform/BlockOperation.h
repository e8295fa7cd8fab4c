#pragma once

#include <QMutex>

#include <atomic>
#include <functional>

// One unit of work for an OperationQueue, standing in for the platform's block operations: a
// block, a completion block that runs after it (also when the operation was cancelled before it
// started), and a cancellation flag that long work can look at.
class BlockOperation
{
public:
    explicit BlockOperation(std::function<void()> block);

    BlockOperation(const BlockOperation &) = delete;
    BlockOperation &operator=(const BlockOperation &) = delete;

    void setCompletionBlock(std::function<void()> completion);

    // A cancelled operation that has not started never runs its block; one that runs only
    // notices where it asks isCancelled().
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    bool isFinished() const { return m_finished.load(); }

    // Runs the block unless cancelled, then the completion block; only the first call does.
    void start();

private:
    std::function<void()> m_block;
    QMutex m_completionMutex;
    std::function<void()> m_completion;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
};
