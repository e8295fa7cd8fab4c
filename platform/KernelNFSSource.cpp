/*
 * Chooses the process's source of NFS answers and gives sources shared helpers for allocating
 * buffers and returning data by the query contract.
 */
#include "platform/KernelNFSSource.h"

#include "platform/LinuxKernelNFSSource.h"
#include "platform/SimulatedKernelNFSSource.h"

#include <cstring>
#include <new>

namespace {

KernelNFSSource *replacement = nullptr;

} // namespace

KernelNFSSource::~KernelNFSSource() = default;

KernelNFSSource &KernelNFSSource::shared()
{
    if (replacement)
        return *replacement;
    // Constructed before the simulated source that points to it, and therefore destroyed after it.
    static LinuxKernelNFSSource linuxSource;
    static SimulatedKernelNFSSource simulated(&linuxSource);
    return simulated;
}

void KernelNFSSource::setShared(KernelNFSSource *source)
{
    replacement = source;
}

bool KernelNFSSource::allocateBuffer(QByteArray *buffer, quint64 size)
{
    // Checked first, so the conversion to qsizetype below cannot overflow.
    if (size > LargestBuffer)
        return false;
    try {
        *buffer = QByteArray(qsizetype(size), '\0');
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

int KernelNFSSource::deliver(const QByteArray &data, void *buffer, std::size_t *length)
{
    const std::size_t size = std::size_t(data.size());
    if (buffer && *length >= size)
        std::memcpy(buffer, data.constData(), size);
    *length = size;
    return 0;
}

int KernelNFSSource::deliverCounters(const NFSStats &block, const CounterMask &available, void *buffer,
                                     std::size_t *length, CounterMask *lastAvailable)
{
    QByteArray data(NFSStats::Size, Qt::Uninitialized);
    std::memcpy(data.data(), block.words, NFSStats::Size);
    // Must be decided before deliver() overwrites *length with the full size: a buffer of 100
    // bytes would otherwise look large enough afterwards, and the mask would change though no
    // counters were copied.
    const bool taken = buffer && *length >= NFSStats::Size;
    deliver(data, buffer, length);
    if (taken)
        *lastAvailable = available;
    return 0;
}
