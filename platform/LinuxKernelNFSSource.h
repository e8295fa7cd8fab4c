#pragma once

#include "platform/KernelNFSSource.h"

#include <QString>

// The NFS counters that Linux really keeps, read from /proc/net/rpc/nfs (client) and
// /proc/net/rpc/nfsd (server): the NFSv3 calls per procedure of both sides, the client's call and
// retransmission totals, the server's bad calls and its reply-cache misses. Every other counter
// has no Linux counterpart and is reported unavailable rather than invented. Linux keeps no
// per-export or per-client-user statistics and no mount information in the kernel's form, so
// those queries fail with ENOTSUP.
class LinuxKernelNFSSource : public KernelNFSSource
{
public:
    // procRoot is where /proc is (tests pass a folder of fixture files).
    explicit LinuxKernelNFSSource(const QString &procRoot = QStringLiteral("/proc"));

    // NFS exists when the client or the server statistics exist.
    int fileSystemTypeNumber(int *typeNumber) override;
    int query(int typeNumber, int selector, void *buffer, std::size_t *length) override;
    RecordLayout recordLayout() const override { return RecordLayout::OS11; }
    CounterMask availableCounters() const override { return m_available; }

private:
    QString clientPath() const;
    QString serverPath() const;

    QString m_procRoot;
    CounterMask m_available;
};
