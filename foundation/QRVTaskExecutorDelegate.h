#pragma once

#include <QByteArray>

class QRVTaskExecutor;

// What a task executor tells the object that wants a program's output. The executor holds its
// delegate without owning it: the delegate outlives every run it is given to.
class QRVTaskExecutorDelegate
{
public:
    virtual ~QRVTaskExecutorDelegate() = default;

    // The next chunk of the program's standard error (isError) or standard output. Chunks of one
    // channel arrive in order; see QRVTaskExecutor for the threads they arrive on.
    virtual void receiveTaskOutput(const QByteArray &data, bool isError) = 0;

    // After the pipes are set up and before the program is started.
    virtual void taskWillExecute(QRVTaskExecutor *executor) { Q_UNUSED(executor); }
    // Right after the program has been started.
    virtual void taskDidLaunch(QRVTaskExecutor *executor) { Q_UNUSED(executor); }
};
