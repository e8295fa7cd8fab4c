#pragma once

#include "platform/KernelMountTable.h"
#include "platform/KernelNFSSource.h"

#include <QString>

class BoundedFileSystemCall;

// The NFS counters that Linux really keeps, read from /proc/net/rpc/nfs (client) and
// /proc/net/rpc/nfsd (server): the NFSv3 calls per procedure of both sides, the client's call and
// retransmission totals, the server's bad calls and its reply-cache misses. Every other counter
// has no Linux counterpart and is reported unavailable rather than invented. Linux keeps no
// per-export or per-client-user statistics, so those queries fail with ENOTSUP. Nor does it keep
// NFS mount information: that of an NFS share mounted through FUSE ("fuse.nfs", by the stand-in
// mount program) is what the mount's serving process hands out for it (NFSMountInformation);
// every other file system's query fails with ENOTSUP, and that of a mount whose server does not
// answer in time with ETIMEDOUT.
class LinuxKernelNFSSource : public KernelNFSSource
{
public:
    // procRoot is where /proc is (tests pass a folder of fixture files). The questions asked at
    // the mount points go through calls (not owned), the process's shared bounded calls unless
    // given.
    explicit LinuxKernelNFSSource(const QString &procRoot = QStringLiteral("/proc"),
                                  BoundedFileSystemCall *calls = nullptr);

    // NFS exists when the client or the server statistics exist, or an NFS share is mounted
    // through FUSE.
    int fileSystemTypeNumber(int *typeNumber) override;
    int query(int typeNumber, int selector, void *buffer, std::size_t *length) override;
    RecordLayout recordLayout() const override { return RecordLayout::OS11; }
    CounterMask availableCounters() const override { return m_available; }

private:
    QString clientPath() const;
    QString serverPath() const;
    int fuseMountInformation(void *buffer, std::size_t *length) const;
    // The NFS shares mounted through FUSE that this process's mount namespace holds.
    QList<KernelMountTable::Entry> fuseNFSMounts() const;

    QString m_procRoot;
    BoundedFileSystemCall *m_calls;
    CounterMask m_available;
};
