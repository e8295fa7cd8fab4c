#pragma once

#include "app/QRVPrivilegedOperationPerformer.h"

// Sends through the current application delegate; without one, every operation fails with
// ENOTTY, as a helper that cannot be reached does.
class QRVApplicationDelegateOperationPerformer : public QRVPrivilegedOperationPerformer
{
public:
    Error performPrivilegedOperation(quint64 code, const QVariantList &synchronouslyWithArguments) override;
};
