#pragma once

#include <QThreadPool>

#include <memory>

class BlockOperation;

// Runs block operations on threads of its own, as many at a time as are added: no limit on
// concurrent operations, so one long operation never holds up another.
class OperationQueue
{
public:
    OperationQueue();
    ~OperationQueue();

    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    void addOperation(std::shared_ptr<BlockOperation> operation);
    void waitUntilAllOperationsAreFinished();

private:
    QThreadPool m_pool;
};
