/*
 * Queries with the right type number are recorded by selector first; then a stored error wins over
 * a stored blob, which goes out through deliver.
 */
#include "support/BlobKernelNFSSource.h"

#include <cerrno>

int BlobKernelNFSSource::fileSystemTypeNumber(int *typeNumber)
{
    if (m_withoutNFS)
        return ENOENT;
    *typeNumber = NFSTypeNumber;
    return 0;
}

int BlobKernelNFSSource::query(int typeNumber, int selector, void *buffer, std::size_t *length)
{
    if (typeNumber != NFSTypeNumber)
        return ENOENT;
    QList<std::size_t> &sizes = m_bufferSizes[selector];
    sizes.append(*length);
    if (selector == MountInformationSelector && buffer && *length >= 8)
        m_lastRequest = QByteArray(static_cast<const char *>(buffer), 8);
    if (m_errors.contains(selector))
        return m_errors.value(selector);
    if (!m_blobs.contains(selector))
        return ENOENT;
    // This query is already in sizes, so a size of 1 means the first call; from 2 on, a later blob
    // replaces the first if one was set.
    const QByteArray &blob = sizes.size() > 1 && m_laterBlobs.contains(selector) ? m_laterBlobs[selector] : m_blobs[selector];
    return deliver(blob, buffer, length);
}
