#pragma once

#include "platform/Error.h"

#include <QByteArray>

#include <cerrno>

#include <functional>
#include <memory>

class BlockOperation;
class QRVFeedbackConnection;

// The record of one accepted request while it is queued or running, kept by the service under the
// request's UUID. Its fields are read and written under the service's active-operations lock.
struct ConcreteOperationDescriptor
{
    QByteArray token;
    std::shared_ptr<BlockOperation> concreteOperation;
    std::shared_ptr<QRVFeedbackConnection> feedbackConnection;
    // What the reply says when the operation never ran: it was cancelled before it started.
    Error operationResult = Error::posix(ECANCELED);
    std::function<void(const Error &error)> operationReply;
};
