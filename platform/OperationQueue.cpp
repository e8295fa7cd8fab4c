#include "platform/OperationQueue.h"

#include "platform/BlockOperation.h"

#include <limits>

OperationQueue::OperationQueue()
{
    m_pool.setMaxThreadCount(std::numeric_limits<int>::max());
}

OperationQueue::~OperationQueue()
{
    m_pool.waitForDone();
}

void OperationQueue::addOperation(std::shared_ptr<BlockOperation> operation)
{
    m_pool.start([operation] { operation->start(); });
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    m_pool.waitForDone();
}
