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
    return delegate->performPrivilegedOperation(code, synchronouslyWithArguments);
}
