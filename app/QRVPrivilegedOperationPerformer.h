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

    // The performer the application object installed (the application delegate's client) or a
    // test's; without one every operation fails as with an unreachable helper.
    static QRVPrivilegedOperationPerformer &sharedPerformer();
    // An empty pointer returns to the performer without a delegate.
    static void setSharedPerformer(std::unique_ptr<QRVPrivilegedOperationPerformer> performer);
};
