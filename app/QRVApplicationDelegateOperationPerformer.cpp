#include "app/QRVApplicationDelegateOperationPerformer.h"

#include "app/QRVApplicationDelegate.h"

#include <cerrno>

Error QRVApplicationDelegateOperationPerformer::performPrivilegedOperation(quint64 code,
                                                                          const QVariantList &synchronouslyWithArguments)
{
    QRVApplicationDelegate *delegate = QRVApplicationDelegate::currentDelegate();
    if (!delegate)
        return Error::posix(ENOTTY);
    return delegate->performPrivilegedOperation(code, synchronouslyWithArguments);
}
