/*
 * Runs a block at most once, then its completion, with atomic flags and a mutex guarding the
 * completion.
 */
#include "platform/BlockOperation.h"

#include <QMutexLocker>

BlockOperation::BlockOperation(std::function<void()> block)
    : m_block(std::move(block))
{
}

void BlockOperation::setCompletionBlock(std::function<void()> completion)
{
    QMutexLocker locker(&m_completionMutex);
    m_completion = std::move(completion);
}

void BlockOperation::start()
{
    if (m_started.exchange(true))
        return;
    if (!isCancelled() && m_block)
        m_block();
    m_finished.store(true);
    std::function<void()> completion;
    {
        // Only the move is locked, so the completion can itself call setCompletionBlock() without
        // deadlocking.
        QMutexLocker locker(&m_completionMutex);
        completion = std::move(m_completion);
    }
    if (completion)
        completion();
}
