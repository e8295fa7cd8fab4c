#include "app/QRVApplicationDelegateOperationPerformer.h"

#include "app/QRVApplicationDelegate.h"

#include <cerrno>

QRVApplicationDelegateOperationPerformer::QRVApplicationDelegateOperationPerformer(QRVApplicationDelegate *delegate)
    : m_delegate(delegate)
{
}

Error QRVApplicationDelegateOperationPerformer::performPrivilegedOperation(quint64 code,
                                                                          const QVariantList &synchronouslyWithArguments)
{
    QRVApplicationDelegate *delegate = m_delegate;
    if (!delegate)
        return Error::posix(ENOTTY);
    const Error result = delegate->performPrivilegedOperation(code, synchronouslyWithArguments);
    // The synchronous call reports a helper it cannot reach (ENOTTY) or that died while it waited
    // (EINTR) with the bare system error, whose text means nothing to the user of a topic; the
    // topics show what happened instead.
    if (result.domain() == Error::POSIXDomain && (result.code() == ENOTTY || result.code() == EINTR))
        return delegate->_communicationErrorWithPrivilegedHelperBasedOnError(result);
    return result;
}
