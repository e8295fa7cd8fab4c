/*
 * One process-wide slot owns the performer, created on first use unless one was set. Replacing it
 * destroys the old one and invalidates references to it; setting null brings the default back on
 * the next request.
 */
#include "app/QRVPrivilegedOperationPerformer.h"

#include "app/QRVApplicationDelegateOperationPerformer.h"

namespace {

std::unique_ptr<QRVPrivilegedOperationPerformer> &sharedInstance()
{
    static std::unique_ptr<QRVPrivilegedOperationPerformer> performer;
    return performer;
}

} // namespace

QRVPrivilegedOperationPerformer &QRVPrivilegedOperationPerformer::sharedPerformer()
{
    if (!sharedInstance())
        sharedInstance() = std::make_unique<QRVApplicationDelegateOperationPerformer>();
    return *sharedInstance();
}

void QRVPrivilegedOperationPerformer::setSharedPerformer(std::unique_ptr<QRVPrivilegedOperationPerformer> performer)
{
    sharedInstance() = std::move(performer);
}
