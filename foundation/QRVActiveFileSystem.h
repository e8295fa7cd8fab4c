#pragma once

#include "foundation/QRVFileSystemStatistics.h"
#include "platform/Uuid.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include <sys/types.h>

struct stat;
class QRVFileSystemLookupPass;

// A snapshot of one mounted file system of the system root: its statistics record, its volume
// capabilities, volume UUID and name. Mount points and paths are system paths ("/" is the system
// root's own file system, which plays the platform's root volume); the NFS mounts that the
// stand-in mount programs keep are listed after the kernel's.
class QRVActiveFileSystem
{
public:
    // MNT_ flags as the platform numbers them.
    enum MountFlag : uint32_t {
        ReadOnly = 0x1,
        Synchronous = 0x2,
        NoExec = 0x4,
        NoSUID = 0x8,
        NoDev = 0x10,
        Union = 0x20,
        Asynchronous = 0x40,
        Protected = 0x80,
        Exported = 0x100,
        Quarantine = 0x400,
        Local = 0x1000,
        Quota = 0x2000,
        RootFileSystem = 0x4000,
        VolFS = 0x8000,
        NoBrowse = 0x100000,
        NoOwners = 0x200000,
        Automounted = 0x400000,
        Journaled = 0x800000,
        NoExtendedAttributes = 0x1000000,
        DeferWrites = 0x2000000,
        MultiLabel = 0x4000000,
        NoAccessTime = 0x10000000,
    };

    enum CapabilityFamily { FormatFamily = 0, InterfacesFamily = 1 };
    enum CapabilityStatus { CapabilityUnknown = 0, CapabilityNo = 1, CapabilityYes = 2, NoSuchFamily = 3 };

    // Volume attributes as the platform's capabilities attribute reports them.
    struct VolumeAttributes
    {
        uint32_t formatCapabilities = 0;
        uint32_t formatValids = 0;
        uint32_t interfaceCapabilities = 0;
        uint32_t interfaceValids = 0;
        Uuid uuid; // no value when the volume has none
        QString volumeName;
        uint64_t quotaSize = 0;
        uint64_t reservedSize = 0;
    };

    // A snapshot of a statistics record with the attributes of its volume; none for a null record
    // or one without type name, mount point or source (logged as a notice).
    static std::optional<QRVActiveFileSystem> initWithBSDStatistics(const QRVFileSystemStatistics *stats);
    static std::optional<QRVActiveFileSystem> initWithBSDStatistics(const QRVFileSystemStatistics *stats,
                                                                    const VolumeAttributes &attributes);

    static QList<QRVActiveFileSystem> mountedFileSystemsEnforcingUpdate(bool enforceUpdate);
    static QList<QRVActiveFileSystem> availableFileSystemsWithUUID();
    static QMap<QString, QRVActiveFileSystem> mountedFileSystemsByID();
    static QMap<QString, QRVActiveFileSystem> diskFileSystemsByUUIDStrings();
    static std::optional<QRVActiveFileSystem> fileSystemAtPath(const QString &path);
    // The same for a location on this machine (under the system root) whose links and relative
    // parts are already resolved, as QFileInfo::canonicalFilePath() gives it: no second resolution.
    static std::optional<QRVActiveFileSystem> fileSystemAtCanonicalLocation(const QString &location);
    // The same for a location that was just resolved, lying on the device given: no further look
    // at it.
    static std::optional<QRVActiveFileSystem> fileSystemAtCanonicalLocation(const QString &location, dev_t device);
    // The same two without a copy: the answer a lookup pass keeps where it keeps one (valid until
    // the next lookup of the thread), otherwise the storage, which then holds the answer.
    static const std::optional<QRVActiveFileSystem> &fileSystemAtPath(const QString &path,
                                                                     std::optional<QRVActiveFileSystem> *storage);
    static const std::optional<QRVActiveFileSystem> &
    fileSystemAtCanonicalLocation(const QString &location, dev_t device, std::optional<QRVActiveFileSystem> *storage);
    static bool isPath(const QString &path, const QString &onSameFileSystemAsPath);
    static QString mountPathForAutoFSMapWithName(const QString &name);

    const QRVFileSystemStatistics &stats() const { return m_stats; }
    uint64_t blockSize() const { return m_stats.f_bsize; }
    uint64_t optimalBlockSize() const { return uint64_t(uint32_t(m_stats.f_iosize)); }
    uint64_t blockCount() const { return m_stats.f_blocks; }
    uint64_t freeBlockCount() const { return m_stats.f_bfree; }
    uint64_t freeBlockCountForUsers() const { return m_stats.f_bavail; }
    uint64_t usedBlockCount() const;
    uint64_t fileNodeCount() const { return m_stats.f_files; }
    uint64_t freeFileNodeCount() const { return m_stats.f_ffree; }
    uint64_t fileSystemID() const;
    uint32_t userIDOfMountOwner() const { return m_stats.f_owner; }
    uint64_t fileSystemType() const { return m_stats.f_type; }
    uint64_t fileSystemSubType() const { return m_stats.f_fssubtype; }
    uint64_t mountFlags() const { return m_stats.f_flags; }
    QString fileSystemTypeName() const { return QString::fromUtf8(m_stats.f_fstypename); }
    QString mountPointPath() const { return QString::fromUtf8(m_stats.f_mntonname); }
    QString mountSourcePath() const { return QString::fromUtf8(m_stats.f_mntfromname); }
    bool hasArbitrationUUID() const { return m_attributes.uuid.isValid(); }
    const Uuid &arbitrationUUID() const { return m_attributes.uuid; }
    // The UUID in the platform's text form (upper case, no braces); empty without one.
    QString arbitrationUUIDString() const;
    QString volumeName() const { return m_attributes.volumeName; }
    uint64_t quotaSize() const { return m_attributes.quotaSize; }
    uint64_t reservedSize() const { return m_attributes.reservedSize; }
    uint32_t formatCapabilities() const { return m_attributes.formatCapabilities; }
    uint32_t formatValids() const { return m_attributes.formatValids; }
    uint32_t interfaceCapabilities() const { return m_attributes.interfaceCapabilities; }
    uint32_t interfaceValids() const { return m_attributes.interfaceValids; }
    bool isAutomounted() const { return m_stats.f_flags & Automounted; }
    double percentageFree() const;

    QString mountFlagsDescription() const;
    int capability(uint32_t capability, int ofFamily) const;
    // Capability name to a bool value, for every capability whose status is known.
    QVariantMap fileSystemCapabilities() const;
    static QVariant valueForFileSystemCapabilityStatus(int status);
    QString description() const;

    // Equal when the file-system IDs are.
    bool operator==(const QRVActiveFileSystem &other) const { return fileSystemID() == other.fileSystemID(); }

private:
    QRVActiveFileSystem(const QRVFileSystemStatistics &stats, const VolumeAttributes &attributes);
    // The lookup for a resolved location of the given status, answered as the public ones without
    // a copy are.
    static const std::optional<QRVActiveFileSystem> &
    fileSystemAtResolvedLocation(const QString &canonical, const struct stat &status, QRVFileSystemLookupPass *pass,
                                 std::optional<QRVActiveFileSystem> *storage);

    QRVFileSystemStatistics m_stats;
    VolumeAttributes m_attributes;
};
