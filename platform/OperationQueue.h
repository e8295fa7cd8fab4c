#pragma once

#include <memory>

class BlockOperation;

// Runs block operations on threads of its own, as many at a time as are added: no limit on
// concurrent operations, so one long operation never holds up another. Whoever adds operations
// for others bounds how many it adds. A thread that has run an
// operation waits a while for the next one before it ends, so that a steady stream of short
// operations does not start a thread for each.
class OperationQueue
{
public:
    // How long an idle thread waits for another operation before it ends.
    static constexpr int IdleThreadLifetimeMs = 30000;

    OperationQueue();
    // Waits until every added operation has finished and the threads have ended.
    ~OperationQueue();

    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    // Answers false, and keeps nothing of the operation, when no thread can be made for it (the
    // process's or the user's limit): it is refused rather than left to wait for a thread that
    // may never come.
    [[nodiscard]] bool addOperation(std::shared_ptr<BlockOperation> operation);
    void waitUntilAllOperationsAreFinished();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
