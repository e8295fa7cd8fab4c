#pragma once

#include "platform/NFSStats.h"

#include <QByteArray>

#include <bitset>
#include <cstddef>

// The kernel's NFS interface as the system calls it: first the NFS file system's type number (what
// getvfsbyname("nfs") gives), then one query per selector under {CTL_VFS, type number, selector}
// into the caller's buffer (what sysctl does). This kernel has no such interface, so the answers
// come from a source: the Linux source reads what /proc offers, the simulated source reads the
// simulated kernel state under the system root, and tests hand in blobs of their own.
//
// Every answer is the kernel's own binary form, so the readers above stay those of the kernel's
// formats and are tested on exactly what the kernel would hand them.
class KernelNFSSource
{
public:
    enum Selector : int {
        CountersSelector = 1,          // the NFSStats block, 608 bytes, host byte order
        ExportStatisticsSelector = 3,  // the export statistics buffer
        UserStatisticsSelector = 4,    // the user statistics buffer
        MountInformationSelector = 6,  // the XDR mount information of one file system
    };

    // The two generations of the export and user statistics records: before 10.16 (8-byte export
    // header, 165-byte user records) and from 10.16 on (12-byte export header, 173-byte user
    // records). A source says which one it supplies, so readers never guess it from a version.
    enum class RecordLayout { OS10, OS11 };

    using CounterMask = std::bitset<NFSStats::WordCount>;

    // The type number the sources of this system hand out: the NFS super-block magic, Linux's own
    // number for NFS.
    static constexpr int NFSTypeNumber = 0x6969;

    virtual ~KernelNFSSource();

    // 0 with the NFS type number in *typeNumber, or an error number (ENOENT) when this kernel has
    // no NFS.
    virtual int fileSystemTypeNumber(int *typeNumber) = 0;

    // The query contract, as sysctl keeps it: *length is the buffer's size on the way in and the
    // data's length on the way out. When the data does not fit, nothing is written, *length is set
    // to the length needed and the call still succeeds, so that the caller can retry with a larger
    // buffer; a null buffer only asks for the length. For the mount information the buffer also
    // carries the request: the file system identifier as two big-endian 32-bit words at its start.
    // Returns 0 or an error number (ENOENT for a selector or type number the source does not know,
    // ENOTSUP for data it does not keep).
    virtual int query(int typeNumber, int selector, void *buffer, std::size_t *length) = 0;

    virtual RecordLayout recordLayout() const = 0;

    // The counters that the last successful counters query really filled. The others are unknown
    // to this source: they stay 0 in the block and the statistics show them as unavailable.
    virtual CounterMask availableCounters() const = 0;

    // A zeroed buffer for a query; false when the memory cannot be had. No answer of the kernel comes
    // near LargestBuffer, so a source that asks for more is not obeyed.
    static constexpr quint64 LargestBuffer = 64 * 1024 * 1024;
    static bool allocateBuffer(QByteArray *buffer, quint64 size);

    // The process's source: the simulated kernel state under the system root, and the Linux
    // source for what that state does not hold.
    static KernelNFSSource &shared();
    // Replaces the shared source (not owned); a null source returns to the default.
    static void setShared(KernelNFSSource *source);

protected:
    // Hands data to the caller under the query contract.
    static int deliver(const QByteArray &data, void *buffer, std::size_t *length);
    // Hands a counter block to the caller, and records which counters it holds once it was taken.
    static int deliverCounters(const NFSStats &block, const CounterMask &available, void *buffer,
                               std::size_t *length, CounterMask *lastAvailable);
};
