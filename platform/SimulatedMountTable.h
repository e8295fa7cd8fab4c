#pragma once

#include <QList>

#include <array>
#include <cstdint>
#include <functional>
#include <QString>
#include <QVariantMap>

class Error;

// This kernel has no NFS client, so the stand-in mount programs keep the NFS file systems they
// "mount" in a file under the system root, and the file-system listings read it beside the
// kernel's own mount table.
//
// The file is "/var/db/simulated-kernel/mounts.plist": an XML property list holding an array with
// one dictionary per mount, in mount order:
//   "MountPoint"  string, a system path ("/Volumes/share")          required
//   "Source"      string, what is mounted ("server:/export")          required
//   "Type"        string, the file-system type name ("nfs")          required
//   "Flags"       integer, MNT_ flags of the mount                     default 0
//   "Owner"       integer, uid of the mounting user                    default 0
//   "FileSystemID" integer, unique among the simulated mounts      default (or 0): position + 1
//   "BlockSize", "Blocks", "FreeBlocks", "AvailableBlocks", "Files", "FreeFiles"
//                 integers, the statistics reported for the mount      default 0
// Entries that lack a required string are skipped; unknown keys are kept for other readers (the
// kernel's NFS mount information lives beside them).
class SimulatedMountTable
{
public:
    static inline const QString Path = QStringLiteral("/var/db/simulated-kernel/mounts.plist");

    struct Mount
    {
        QString mountPoint;
        QString source;
        QString type;
        quint64 flags = 0;
        quint32 owner = 0;
        quint32 fileSystemID = 0;
        quint64 blockSize = 0;
        quint64 blocks = 0;
        quint64 freeBlocks = 0;
        quint64 availableBlocks = 0;
        quint64 files = 0;
        quint64 freeFiles = 0;
        // Every other key of the entry, written back unchanged.
        QVariantMap otherProperties;
    };

    using FileSystemID = std::array<uint32_t, 2>;
    // The file-system identifier (the statistics record's two f_fsid words) that listings report
    // for a simulated mount and that kernel queries name it by: a device number no real device
    // has, so it never meets a kernel one, and NFS's type.
    static FileSystemID kernelFileSystemID(const Mount &mount);

    // The mounts of the current system root; a missing file is an empty table. The table is parsed
    // again only when the file's bytes changed.
    static QList<Mount> read(Error *error = nullptr);
    // Replaces the table atomically (a temporary file renamed over the old one).
    static bool write(const QList<Mount> &mounts, Error *error = nullptr);
    // Reads the table, lets change() edit it and writes it back, holding a lock beside the file
    // throughout so that two mount programs running at once cannot lose each other's mounts.
    // Nothing is written when change() answers false (it sets the error then).
    static bool update(const std::function<bool(QList<Mount> &mounts, Error *error)> &change, Error *error = nullptr);
    // A file-system identifier that no mount of the table has yet.
    static quint32 unusedFileSystemID(const QList<Mount> &mounts);
};
