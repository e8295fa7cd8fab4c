/*
 * Hands operations in the order added to detached threads, reusing waiting ones and starting
 * another when they are too few. The queue and each thread share the state, so it outlives the
 * queue until the last thread lets go. An operation must not wait for or destroy its own queue,
 * since it counts as running until it returns.
 */
#include "platform/OperationQueue.h"

#include "platform/BlockOperation.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

// Shared by the queue and its threads. Waiting threads are woken after the lock is let go, so that
// the woken one does not at once wait again for the lock its waker still holds.
struct OperationQueue::State
{
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<std::shared_ptr<BlockOperation>> pending;
    int waitingThreads = 0;
    int liveThreads = 0;
    int running = 0;
    bool stopping = false;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (pending.empty() && !stopping) {
                ++waitingThreads;
                const bool woken = work.wait_for(lock, std::chrono::milliseconds(IdleThreadLifetimeMs),
                                                 [this] { return !pending.empty() || stopping; });
                --waitingThreads;
                // Nothing came within the idle time, so this thread ends; the count was taken back
                // under the same lock, so addOperation no longer relies on it.
                if (!woken)
                    break;
            }
            if (pending.empty())
                break;
            std::shared_ptr<BlockOperation> operation = std::move(pending.front());
            pending.pop_front();
            ++running;
            lock.unlock();
            operation->start();
            // Let go before the lock is taken again, so that what the operation owns is not
            // destroyed under the mutex.
            operation.reset();
            lock.lock();
            --running;
            if (running == 0 && pending.empty())
                idle.notify_all();
        }
        --liveThreads;
        idle.notify_all();
    }
};

OperationQueue::OperationQueue()
    : m_state(std::make_shared<State>())
{
}

OperationQueue::~OperationQueue()
{
    waitUntilAllOperationsAreFinished();
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work.notify_all();
    m_state->idle.wait(lock, [this] { return m_state->liveThreads == 0; });
}

bool OperationQueue::addOperation(std::shared_ptr<BlockOperation> operation)
{
    bool wake = false;
    {
        std::lock_guard lock(m_state->mutex);
        // A woken thread still counts as waiting until it gets the lock, so the count is compared
        // with all pending operations: with two waiting, a second pending operation wakes one, a
        // third starts a thread.
        m_state->pending.push_back(std::move(operation));
        // A waiting thread for each pending operation, or one more thread.
        wake = size_t(m_state->waitingThreads) >= m_state->pending.size();
        if (!wake) {
            // Counted before the thread exists, so the destructor cannot miss one that has not yet
            // begun to run.
            ++m_state->liveThreads;
            try {
                std::thread([state = m_state] { state->run(); }).detach();
            } catch (const std::system_error &) {
                --m_state->liveThreads;
                m_state->pending.pop_back();
                return false;
            }
        }
    }
    if (wake)
        m_state->work.notify_one();
    return true;
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return m_state->running == 0 && m_state->pending.empty(); });
}
