#pragma once

#include "platform/KernelNFSSource.h"

#include <QByteArray>
#include <QHash>
#include <QList>

// A kernel source that answers with blobs the test built, under the same query contract as the
// kernel: a buffer too small for the blob gets the needed length and nothing else.
class BlobKernelNFSSource : public KernelNFSSource
{
public:
    explicit BlobKernelNFSSource(RecordLayout layout = RecordLayout::OS11)
        : m_layout(layout)
    {
    }

    void setBlob(int selector, const QByteArray &blob) { m_blobs.insert(selector, blob); }
    // From the second query of the selector on, answer with this blob: data that grew between
    // the caller's two calls.
    void setLaterBlob(int selector, const QByteArray &blob) { m_laterBlobs.insert(selector, blob); }
    void setError(int selector, int error) { m_errors.insert(selector, error); }
    // Makes the NFS type number lookup fail: a kernel without NFS.
    void setWithoutNFS(bool withoutNFS) { m_withoutNFS = withoutNFS; }
    void setAvailableCounters(const CounterMask &available) { m_available = available; }

    // The buffer size of every query of the selector, in order.
    QList<std::size_t> bufferSizes(int selector) const { return m_bufferSizes.value(selector); }
    // The request words at the start of the last mount-information query's buffer.
    const QByteArray &lastRequest() const { return m_lastRequest; }

    int fileSystemTypeNumber(int *typeNumber) override;
    int query(int typeNumber, int selector, void *buffer, std::size_t *length) override;
    RecordLayout recordLayout() const override { return m_layout; }
    CounterMask availableCounters() const override { return m_available; }

private:
    RecordLayout m_layout;
    QHash<int, QByteArray> m_blobs;
    QHash<int, QByteArray> m_laterBlobs;
    QHash<int, int> m_errors;
    QHash<int, QList<std::size_t>> m_bufferSizes;
    QByteArray m_lastRequest;
    CounterMask m_available = CounterMask().set();
    bool m_withoutNFS = false;
};
