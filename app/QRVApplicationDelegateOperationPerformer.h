#pragma once

#include "app/QRVPrivilegedOperationPerformer.h"

#include <QPointer>

class QRVApplicationDelegate;

// Sends through the application delegate it was given; without one (or once it is gone), every
// operation fails with ENOTTY. A helper that cannot be reached or died while the call waited is
// reported with the delegate's communication error.
class QRVApplicationDelegateOperationPerformer : public QRVPrivilegedOperationPerformer
{
public:
    explicit QRVApplicationDelegateOperationPerformer(QRVApplicationDelegate *delegate = nullptr);
    Error performPrivilegedOperation(quint64 code, const QVariantList &synchronouslyWithArguments) override;

private:
    QPointer<QRVApplicationDelegate> m_delegate;
};
