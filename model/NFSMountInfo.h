#pragma once

#include "foundation/QRVFileSystemStatistics.h"
#include "platform/NFSMountArguments.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

class XDRReader;

// The human-readable report of one mounted NFS file system, from the kernel's mount information:
// where it is mounted from, the original and the effective mount options, the server location in
// use and the mount's status flags. The active-mounts topic makes one per request and shows
// localizedDescription.
//
// The mount information comes from outside the process; the decoder checks every length and count
// before it reads, so a malformed block gives an error text or no text, never a read past its end.
class NFSMountInfo
{
public:
    // No object for an empty path or when no file systems are listed; otherwise an object whose
    // description is null when no NFS mount at the path could be reported.
    static std::optional<NFSMountInfo> initForMountPath(const QString &path);

    const QString &localizedDescription() const { return m_localizedDescription; }

    // The report of one listed file system from its mount-information block; null when the block
    // cannot be read at all.
    static QString descriptionForMountListEntry(const QRVFileSystemStatistics &entry, QByteArrayView block);
    // The options text of one mount-argument record, for records of that version.
    static QString descriptionOfMountArguments(const NFSMountArguments &arguments, uint32_t version);

    // Asks the kernel for the mount information of a file system: 0 with *block holding the data
    // the kernel returned, or an error number. An empty block is allocated at the usual size first.
    static int fetchNFSMountInfo(const int32_t fileSystemID[2], QByteArray *block);
    // Decodes the mount-argument record of length bytes at the reader's position, leaving the
    // reader after it: 0, or an error number with *arguments emptied.
    static int decodeMountArguments(XDRReader &reader, uint64_t length, NFSMountArguments *arguments);

private:
    QString m_localizedDescription;
};
