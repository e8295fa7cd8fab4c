/*
 * Keeps one process-wide atomic flag; the setter swaps it in one step, so when two threads store
 * the same new value only one posts the change.
 */
#include "model/NFSServerFullDiskAccess.h"

#include "platform/NotificationCenter.h"

#include <atomic>

namespace {

std::atomic<bool> &fullDiskAccess()
{
    static std::atomic<bool> value{false};
    return value;
}

} // namespace

bool NFSServerFullDiskAccess::hasNFSServerFullDiskAccess()
{
    return fullDiskAccess().load();
}

void NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(bool value, const void *sender)
{
    if (fullDiskAccess().exchange(value) != value)
        NotificationCenter::defaultCenter().post(DidChangeNotification, sender);
}
