#pragma once

#include "platform/Error.h"

#include <QVariantList>

#include <memory>

// What the topics need of the privileged operation client: one synchronous operation at a time,
// on the main thread. They reach it through the process's one performer, so that a test can
// record exactly which operations a topic sends, with which arguments, and answer them.
class QRVPrivilegedOperationPerformer
{
public:
    virtual ~QRVPrivilegedOperationPerformer() = default;

    // Blocks until the helper replied; a null error or one of code 0 is success.
    virtual Error performPrivilegedOperation(quint64 code, const QVariantList &synchronouslyWithArguments) = 0;

    // The application delegate's client unless another performer was set.
    static QRVPrivilegedOperationPerformer &sharedPerformer();
    // An empty pointer returns to the application delegate's client.
    static void setSharedPerformer(std::unique_ptr<QRVPrivilegedOperationPerformer> performer);
};
