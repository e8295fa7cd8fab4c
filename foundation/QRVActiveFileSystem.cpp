/*
 * Describes mounted file systems in the platform's terms, from the kernel's mount table, statfs,
 * libblkid and a table of simulated NFS mounts. Each mount becomes a Listing of statistics and
 * volume attributes, which initWithBSDStatistics checks and turns into an object. The listing
 * calls walk the mounts inside the system root; lookups by path first resolve to a canonical
 * location and its device, then choose the deepest mount that covers it. Such lookups reuse
 * results from the process-wide KeptLookups, bound to one generation of the mount table, and from
 * the current lookup pass if there is one.
 */
#include "foundation/QRVActiveFileSystem.h"

#include "foundation/QRVFileSystemLookupPass.h"
#include "foundation/QRVKernelMountTable.h"
#include "platform/BoundedFileSystemCall.h"
#include "platform/Log.h"
#include "platform/PathUtilities.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <blkid/blkid.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

// The f_type Linux reports for NFS. It is also put on FUSE-mounted and simulated shares, so that
// callers see one type for them.
constexpr uint32_t NFSSuperMagic = 0x6969;

struct FlagName
{
    uint32_t flag;
    const char *name;
};

// mountFlagsDescription() names the flags in this order, so 0x9 reads "read-only, nosuid". A set
// bit without a row here is left out of that text.
constexpr FlagName FlagNames[] = {
    {0x1, "read-only"},      {0x2, "sync"},         {0x4, "noexec"},         {0x8, "nosuid"},
    {0x10, "nodev"},         {0x20, "union"},       {0x40, "asynchronous"},  {0x80, "protected"},
    {0x100, "NFS-exported"}, {0x400, "quarantine"}, {0x1000, "local"},       {0x2000, "quota"},
    {0x4000, "root"},        {0x8000, "volfs"},     {0x100000, "nobrowse"},  {0x200000, "noowners"},
    {0x400000, "automounted"}, {0x800000, "journaled"}, {0x1000000, "noextattr"}, {0x2000000, "defer"},
    {0x4000000, "multilabel"}, {0x10000000, "noatime"},
};

// One key of the map that fileSystemCapabilities() builds. The family is handed to capability() as
// it stands, so its numbers must equal the family constants compared there, and a name used in two
// rows would leave one entry.
struct CapabilityName
{
    int family;
    uint32_t bit;
    const char *name;
};

constexpr CapabilityName CapabilityNames[] = {
    {0, 0x1, "hasPersistentObjectIDs"},   {0, 0x2, "canSupportSymbolicLinks"},
    {0, 0x4, "canSupportHardLinks"},      {0, 0x8, "canSupportJournaling"},
    {0, 0x10, "isJournaled"},             {0, 0x20, "hasNoReliableRootTimes"},
    {0, 0x40, "canSupportSparseFiles"},   {0, 0x80, "canSupportZeroRuns"},
    {0, 0x100, "isCaseSensitive"},        {0, 0x200, "isCasePreserving"},
    {0, 0x400, "hasFastStatFS"},          {0, 0x800, "canSupport2TBFiles"},
    {0, 0x1000, "canSupportOpenDenyMode"}, {0, 0x2000, "canSupportHiddenFiles"},
    {0, 0x4000, "canDerivePathFromID"},   {0, 0x8000, "hasNoVolumeSizes"},
    {0, 0x20000, "has64BitObjectIDs"},    {0, 0x200000, "hasNoImmutableFiles"},
    {0, 0x400000, "hasNoPermissions"},    {0, 0x800000, "canSupportSharedSpace"},
    {0, 0x1000000, "canSupportVolumeGroups"},
    {1, 0x1, "canSupportSearchFS"},       {1, 0x2, "canSupportAttributeLists"},
    {1, 0x4, "canSupportNFSExport"},      {1, 0x8, "canSupportReadDirAttr"},
    {1, 0x10, "canSupportExchangeData"},  {1, 0x20, "canSupportCopyFile"},
    {1, 0x40, "canPreallocate"},          {1, 0x80, "canRenameVolume"},
    {1, 0x100, "canSupportAdvisoryLocks"}, {1, 0x200, "canSupportFileLocks"},
    {1, 0x400, "canSupportACLs"},         {1, 0x800, "canSupportUserAccessAttr"},
    {1, 0x1000, "canSupportMandatoryLocks"}, {1, 0x4000, "canSupportExtendedAttributes"},
    {1, 0x10000, "canSupportObjectCloning"}, {1, 0x20000, "canSupportSnapshots"},
    {1, 0x2000, "canSupportNamedStreams"}, {1, 0x40000, "canSupportObjectSwaps"},
    {1, 0x80000, "canSupportExclusiveRename"}, {1, 0x100000, "canSupportRenameFailure"},
};

// This kernel has no capabilities attribute. What is known for certain about the common types is
// declared here, with valid masks naming exactly those bits; everything else stays unknown.
struct TypeCapabilities
{
    const char *types;
    // A bit set in a valid mask makes the same bit of the capability word count. Where it is
    // clear, capability() answers unknown whatever the word holds.
    uint32_t formatValids;
    uint32_t formatCapabilities;
    uint32_t interfaceValids;
    uint32_t interfaceCapabilities;
};

// By the names in CapabilityNames: symbolic links, hard links, sparse files, case sensitive, case
// preserving and 2 TB files, together 0xB46.
constexpr uint32_t UnixFormat = 0x2 | 0x4 | 0x40 | 0x100 | 0x200 | 0x800;
constexpr uint32_t JournalBits = 0x8 | 0x10;
constexpr uint32_t LockBits = 0x100 | 0x200;
constexpr uint32_t ExportBit = 0x4;
constexpr uint32_t XattrAclBits = 0x400 | 0x4000;

// A bit in the valid mask but missing from the capabilities is a definite no. So ext2 says no to
// journaling, since JournalBits stand in its mask alone, and vfat says no to all of UnixFormat but
// 0x200, case preserving. The nfs row clears 0x40 from both words, which leaves sparse files
// unknown.
constexpr TypeCapabilities TypeCapabilityTable[] = {
    {"ext3 ext4 xfs jfs", UnixFormat | JournalBits, UnixFormat | JournalBits, ExportBit | LockBits | XattrAclBits,
     ExportBit | LockBits | XattrAclBits},
    {"btrfs", UnixFormat | JournalBits, UnixFormat, ExportBit | LockBits | XattrAclBits | 0x10000 | 0x20000,
     ExportBit | LockBits | XattrAclBits | 0x10000 | 0x20000},
    {"ext2", UnixFormat | JournalBits, UnixFormat, ExportBit | LockBits | XattrAclBits, ExportBit | LockBits | XattrAclBits},
    {"tmpfs", UnixFormat | JournalBits, UnixFormat, LockBits, LockBits},
    {"vfat msdos exfat", UnixFormat | JournalBits, 0x200, ExportBit | LockBits, ExportBit | LockBits},
    {"nfs nfs4", UnixFormat & ~0x40u, UnixFormat & ~0x40u, ExportBit | LockBits, LockBits},
};

// Whether a row of the capability table is about the file-system type; the rows name their types
// separated by blanks.
bool rowNamesType(const TypeCapabilities &row, const QString &type)
{
    const QByteArray name = type.toLatin1();
    for (const char *start = row.types; *start;) {
        const char *end = std::strchr(start, ' ');
        const size_t length = end ? size_t(end - start) : std::strlen(start);
        // The lengths must agree before the texts are compared, so "ext" does not match as the
        // beginning of "ext3". For "ext4" in the first row, "ext3" fails, start moves past the
        // blank, and the second word matches.
        if (length == size_t(name.size()) && std::strncmp(start, name.constData(), length) == 0)
            return true;
        if (!end)
            break;
        start = end + 1;
    }
    return false;
}

const QStringList NetworkTypes{QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"),
                               QStringLiteral("smb3"), QStringLiteral("smbfs"), QStringLiteral("afs"),
                               QStringLiteral("9p"), QStringLiteral("ceph"), QStringLiteral("glusterfs"),
                               QStringLiteral("fuse.sshfs"), QStringLiteral("fuse.nfs")};

// The stand-in mount program mounts NFS shares through FUSE ("fuse.nfs"), since this kernel has no
// NFS client; they are listed as the NFS mounts they are.
const QString FUSENFSType = QStringLiteral("fuse.nfs");

bool isNetworkType(const QString &type)
{
    return NetworkTypes.contains(type);
}

bool isLocalStorage(const QRVKernelMountTable::Entry &entry)
{
    // Asked first, so that a network type is never local, whatever device number it has.
    if (isNetworkType(entry.type))
        return false;
    // Storage is local when a block device backs it, or memory does.
    return entry.major != 0 || entry.type == QLatin1String("tmpfs") || entry.type == QLatin1String("ramfs");
}

uint32_t mountFlagsOf(const QRVKernelMountTable::Entry &entry)
{
    // Split into whole words, so that "ro" is not found inside an option such as
    // "errors=remount-ro". The mount's own options and those of its superblock are separate lists:
    // quotas are looked for in the second, "sync" in both. The root flag is not decided here;
    // kernelListing adds it.
    const QStringList options = entry.mountOptions.split(QLatin1Char(','));
    const QStringList superOptions = entry.superOptions.split(QLatin1Char(','));
    uint32_t flags = 0;
    if (options.contains(QLatin1String("ro")))
        flags |= QRVActiveFileSystem::ReadOnly;
    if (options.contains(QLatin1String("sync")) || superOptions.contains(QLatin1String("sync")))
        flags |= QRVActiveFileSystem::Synchronous;
    if (options.contains(QLatin1String("noexec")))
        flags |= QRVActiveFileSystem::NoExec;
    if (options.contains(QLatin1String("nosuid")))
        flags |= QRVActiveFileSystem::NoSUID;
    if (options.contains(QLatin1String("nodev")))
        flags |= QRVActiveFileSystem::NoDev;
    if (options.contains(QLatin1String("noatime")))
        flags |= QRVActiveFileSystem::NoAccessTime;
    for (const char *quota : {"quota", "usrquota", "grpquota", "prjquota", "usrjquota", "grpjquota"}) {
        if (superOptions.contains(QLatin1String(quota)))
            flags |= QRVActiveFileSystem::Quota;
    }
    if (isLocalStorage(entry))
        flags |= QRVActiveFileSystem::Local;
    for (const TypeCapabilities &row : TypeCapabilityTable) {
        // 0x10 is the isJournaled bit, so the mount flag follows the same table as the capability.
        if ((row.formatCapabilities & 0x10) && rowNamesType(row, entry.type))
            flags |= QRVActiveFileSystem::Journaled;
    }
    return flags;
}

// statfs of a network mount waits for its server; the shared bounded calls keep a hung one from
// holding up the listing, and from being tried again while it hangs.
bool boundedStatfs(const QByteArray &location, struct statfs *result)
{
    // The work copies the path and fills a buffer of its own instead of *result, so nothing in it
    // refers to this call's stack, which may be gone by the time a hung statfs returns.
    const auto answer = BoundedFileSystemCall::shared().run(location, [location]() -> std::optional<struct statfs> {
        struct statfs buffer {};
        if (::statfs(location.constData(), &buffer) != 0)
            return std::nullopt;
        return buffer;
    });
    // The answer has two levels: the outer one is empty when the bounded call gave none, the inner
    // one when statfs itself failed. In both cases *result stays as it was.
    if (!answer || !*answer)
        return false;
    *result = **answer;
    return true;
}

// A device's volume UUID and label. Asking libblkid reads its cache file or probes the device,
// which costs more than the rest of a lookup; a device's identity does not change while it is
// mounted, so answers are kept for a while.
struct DeviceTags
{
    QString uuid;
    QString label;
    std::chrono::steady_clock::time_point asked;
};

DeviceTags deviceTags(const QString &device)
{
    constexpr auto KeepFor = std::chrono::seconds(10);
    // Sources that are not device paths, such as "tmpfs" or a share like "server:/export", have no
    // tags to ask for.
    if (!device.startsWith(QLatin1String("/dev/")))
        return {};
    static std::mutex mutex;
    static QHash<QString, DeviceTags> known;
    const auto now = std::chrono::steady_clock::now();
    {
        // The lock covers the look into the table and is released before libblkid is asked, so a
        // slow probe of one device does not hold up the others. Two threads may then probe the
        // same device at once; the later insert replaces the earlier.
        std::lock_guard lock(mutex);
        const auto found = known.constFind(device);
        if (found != known.cend() && now - found->asked < KeepFor)
            return *found;
    }
    // libblkid returns a string the caller must free, or null when the device lacks the tag;
    // free() accepts null, and the text is then empty. The encoded device name is a temporary that
    // lives until the call has returned.
    const auto tag = [&](const char *name) {
        char *value = blkid_get_tag_value(nullptr, name, QFile::encodeName(device).constData());
        const QString text = value ? QString::fromUtf8(value) : QString();
        std::free(value);
        return text;
    };
    // The time is the one taken before the probe, so the ten seconds count from the question. A
    // device without tags is kept as well, with empty texts, and is not probed again on every
    // lookup.
    const DeviceTags tags{tag("UUID"), tag("LABEL"), now};
    std::lock_guard lock(mutex);
    known.insert(device, tags);
    return tags;
}

QRVActiveFileSystem::VolumeAttributes attributesOf(const QString &type, const QString &source,
                                                    const QString &systemMountPoint)
{
    QRVActiveFileSystem::VolumeAttributes attributes;
    for (const TypeCapabilities &row : TypeCapabilityTable) {
        if (rowNamesType(row, type)) {
            attributes.formatValids = row.formatValids;
            attributes.formatCapabilities = row.formatCapabilities;
            attributes.interfaceValids = row.interfaceValids;
            attributes.interfaceCapabilities = row.interfaceCapabilities;
        }
    }
    // Only the 36-character form is a volume UUID; short serial numbers (FAT's "1234-ABCD") are not.
    const DeviceTags tags = deviceTags(source);
    attributes.uuid = Uuid::fromString(tags.uuid);
    attributes.volumeName = tags.label;
    if (attributes.volumeName.isEmpty()) {
        // The name a file browser would show: the mount point's last component, or the device's
        // for the root.
        const QString name = QFileInfo(systemMountPoint).fileName();
        // An unlabelled volume on "/Volumes/Data" is called "Data". For "/" the file name is
        // empty, so a source of "/dev/sda2" gives "sda2".
        attributes.volumeName = name.isEmpty() ? QFileInfo(source).fileName() : name;
    }
    return attributes;
}

// One mount as gathered, before initWithBSDStatistics has checked it. KeptLookups keeps this form,
// so the check runs again for each object made from it.
struct Listing
{
    QRVFileSystemStatistics stats;
    QRVActiveFileSystem::VolumeAttributes attributes;
};

// Figures are optional, the mount is not: when statfs fails or is skipped, the size fields keep
// their initial values and the listing still carries names, flags and ID.
std::optional<Listing> kernelListing(const QRVKernelMountTable::Entry &entry, const QString &systemMountPoint,
                                     bool isRootOfSystem, bool enforceUpdate)
{
    Listing listing;
    QRVFileSystemStatistics &stats = listing.stats;
    // Cached statistics for network file systems are what the platform gives without waiting;
    // this kernel keeps none, so those come without figures unless fresh ones were asked for.
    if (enforceUpdate || !isNetworkType(entry.type)) {
        struct statfs buffer {};
        // Only a network file system can keep statfs waiting; local ones answer at once.
        const QByteArray location = QFile::encodeName(entry.mountPoint);
        const bool answered = isNetworkType(entry.type) ? boundedStatfs(location, &buffer)
                                                        : ::statfs(location.constData(), &buffer) == 0;
        if (answered) {
            stats.f_bsize = uint32_t(buffer.f_bsize);
            stats.f_iosize = int32_t(buffer.f_bsize);
            stats.f_blocks = buffer.f_blocks;
            stats.f_bfree = buffer.f_bfree;
            stats.f_bavail = buffer.f_bavail;
            stats.f_files = buffer.f_files;
            stats.f_ffree = buffer.f_ffree;
            stats.f_type = uint32_t(buffer.f_type);
        }
    }
    // This comes after statfs, which would report FUSE's own type, and before f_fsid, which takes
    // the type as its second half.
    const bool isFUSENFS = entry.type == FUSENFSType;
    if (isFUSENFS)
        stats.f_type = NFSSuperMagic;
    // The device number and the type make up the ID: an ext4 volume on device 8:1 gets 0x801 and
    // 0xEF53, which fileSystemID() joins to 0x8010000EF53.
    stats.f_fsid[0] = int32_t(makedev(entry.major, entry.minor));
    stats.f_fsid[1] = int32_t(stats.f_type);
    stats.f_flags = mountFlagsOf(entry) | (isRootOfSystem ? uint32_t(QRVActiveFileSystem::RootFileSystem) : 0u);
    // The rewritten name also selects the attributes, so a FUSE share gets the capabilities of the
    // "nfs" row. mountFlagsOf above still sees "fuse.nfs", which NetworkTypes lists too, so the
    // share is not marked local.
    const QString type = isFUSENFS ? QStringLiteral("nfs") : entry.type;
    stats.f_fstypename = type.toUtf8();
    stats.f_mntonname = systemMountPoint.toUtf8();
    stats.f_mntfromname = entry.source.toUtf8();
    listing.attributes = attributesOf(type, entry.source, systemMountPoint);
    return listing;
}

// Nothing is asked of the kernel here: the figures, flags and owner come from the simulated table,
// and the ID from kernelFileSystemID instead of a device number. The numeric type is NFS whatever
// type name the mount carries.
Listing simulatedListing(const SimulatedMountTable::Mount &mount)
{
    Listing listing;
    QRVFileSystemStatistics &stats = listing.stats;
    stats.f_bsize = uint32_t(mount.blockSize);
    stats.f_iosize = int32_t(mount.blockSize);
    stats.f_blocks = mount.blocks;
    stats.f_bfree = mount.freeBlocks;
    stats.f_bavail = mount.availableBlocks;
    stats.f_files = mount.files;
    stats.f_ffree = mount.freeFiles;
    const SimulatedMountTable::FileSystemID id = SimulatedMountTable::kernelFileSystemID(mount);
    stats.f_fsid[0] = int32_t(id[0]);
    stats.f_fsid[1] = int32_t(id[1]);
    stats.f_owner = mount.owner;
    stats.f_type = NFSSuperMagic;
    stats.f_flags = uint32_t(mount.flags);
    stats.f_fstypename = mount.type.toUtf8();
    stats.f_mntonname = mount.mountPoint.toUtf8();
    stats.f_mntfromname = mount.source.toUtf8();
    listing.attributes = attributesOf(mount.type, mount.source, mount.mountPoint);
    return listing;
}

bool isUnder(const QString &path, const QString &base)
{
    // The sizes and the unit after the base decide most answers before the texts are compared.
    const qsizetype size = base.size();
    // "/" needs its own answer, since the test below expects a slash right after the base, and
    // "/usr" has a "u" there.
    if (size == 1 && base.front() == u'/')
        return true;
    // With the base "/Volumes/Data", 13 units long, "/Volumes/Data2" has a "2" at index 13 and is
    // refused, while "/Volumes/Data/x" has a slash there and goes on to the comparison. A path
    // equal to the base counts as under it.
    if (path.size() < size || (path.size() > size && path.at(size) != u'/'))
        return false;
    return QStringView(path).first(size) == QStringView(base);
}

// Where a kernel mount appears in the system root: "/" for the file system that holds the root
// itself, the system path for mounts inside it, nothing for mounts elsewhere.
QString systemMountPointOf(const QRVKernelMountTable::Entry &entry, const QRVKernelMountTable::Entry *rootEntry,
                           const QString &root)
{
    if (rootEntry && entry.mountID == rootEntry->mountID)
        return QStringLiteral("/");
    // The added slash keeps a mount at "/srv/rootfs" out of a root at "/srv/root". For the root
    // "/" it would make "//", which the kernel's mount points do not begin with, so that case
    // skips the test.
    if (root != QLatin1String("/") && !entry.mountPoint.startsWith(root + QLatin1Char('/')))
        return QString();
    return SystemLayout::systemPath(entry.mountPoint);
}

QList<Listing> listings(bool enforceUpdate)
{
    const QString root = SystemLayout::root();
    const QList<QRVKernelMountTable::Entry> entries = QRVKernelMountTable::current();
    // The entry may be mounted above the root when the root is an ordinary folder, and is null
    // when no entry holds it. Hence the null tests before its mount ID is used.
    const QRVKernelMountTable::Entry *rootEntry = QRVKernelMountTable::entryForPath(entries, root);
    QList<Listing> result;
    for (const QRVKernelMountTable::Entry &entry : entries) {
        const QString systemMountPoint = systemMountPointOf(entry, rootEntry, root);
        if (systemMountPoint.isEmpty())
            continue;
        const bool isRoot = rootEntry && entry.mountID == rootEntry->mountID;
        if (auto listing = kernelListing(entry, systemMountPoint, isRoot, enforceUpdate))
            result.append(*listing);
    }
    // Simulated mounts follow the kernel's, so in the maps built from this list they replace a
    // kernel mount with the same key.
    for (const SimulatedMountTable::Mount &mount : SimulatedMountTable::read())
        result.append(simulatedListing(mount));
    return result;
}

// What lookups by path keep between calls, for one generation of the kernel's table: which entry
// holds the system root, and the listings of local file systems, each for at most a second, as its
// statfs figures age. A long exports file asks for the file system of every share, mostly the same
// few, so statfs is asked once per device rather than once per share.
class KeptLookups
{
public:
    static constexpr auto KeepListingsFor = std::chrono::seconds(1);

    const QRVKernelMountTable::Entry *rootEntry(const QList<QRVKernelMountTable::Entry> &entries, const QString &root,
                                                quint64 generation)
    {
        std::lock_guard lock(m_mutex);
        // startGeneration has to run first, as it may clear m_root. When just the root differs,
        // the entry is searched again and the kept listings stay.
        if (!startGeneration(generation) || root != m_root) {
            m_root = root;
            const QRVKernelMountTable::Entry *entry = QRVKernelMountTable::entryForPath(entries, root);
            // The mount ID is kept and not the pointer, because the entries belong to the caller
            // and may be gone by the next call. -1 records that no entry holds the root, so the
            // loop below ends in null without another search.
            m_rootMountID = entry ? entry->mountID : -1;
            return entry;
        }
        for (const QRVKernelMountTable::Entry &entry : entries) {
            if (entry.mountID == m_rootMountID)
                return &entry;
        }
        return nullptr;
    }

    std::optional<Listing> listing(const QRVKernelMountTable::Entry &entry, const QString &systemMountPoint,
                                   bool isRoot, quint64 generation)
    {
        // A network file system's figures are fetched fresh, bounded in time, every time.
        if (isNetworkType(entry.type))
            return kernelListing(entry, systemMountPoint, isRoot, true);
        // Held through statfs too, so that threads asking for the same local mount wait for one
        // answer and then find it kept. Network mounts have returned above, before the lock, and a
        // slow server does not block this table.
        std::lock_guard lock(m_mutex);
        startGeneration(generation);
        const auto now = std::chrono::steady_clock::now();
        // The key holds what shapes a listing besides its figures: the mount, the name it appears
        // under and whether it carries the root flag.
        const ListingKey key{entry.mountID, systemMountPoint, isRoot};
        const auto found = m_listings.constFind(key);
        if (generation != 0 && found != m_listings.cend() && now - found->made < KeepListingsFor)
            return found->listing;
        std::optional<Listing> listing = kernelListing(entry, systemMountPoint, isRoot, true);
        // Under generation 0 nothing is kept, since a change of the mount table could not be told
        // from the number.
        if (listing && generation != 0)
            m_listings.insert(key, {*listing, now});
        return listing;
    }

private:
    struct ListingKey
    {
        int mountID;
        QString systemMountPoint;
        bool isRoot;
        bool operator==(const ListingKey &other) const
        {
            return mountID == other.mountID && isRoot == other.isRoot && systemMountPoint == other.systemMountPoint;
        }
        friend size_t qHash(const ListingKey &key, size_t seed) { return qHashMulti(seed, key.mountID, key.systemMountPoint, key.isRoot); }
    };
    struct KeptListing
    {
        Listing listing;
        std::chrono::steady_clock::time_point made;
    };

    // Forgets what belongs to another generation; false when it did (or for no generation).
    bool startGeneration(quint64 generation)
    {
        if (generation != 0 && generation == m_generation)
            return true;
        m_generation = generation;
        // An empty m_root makes rootEntry search again even when listing() was the first to meet
        // the new generation and has already stored its number.
        m_root.clear();
        m_listings.clear();
        return false;
    }

    std::mutex m_mutex;
    quint64 m_generation = 0;
    QString m_root;
    int m_rootMountID = -1;
    QHash<ListingKey, KeptListing> m_listings;
};

KeptLookups &keptLookups()
{
    // Built on the first call, which the language makes thread-safe, and then shared by all
    // threads, hence the mutex inside.
    static KeptLookups kept;
    return kept;
}

} // namespace

QRVActiveFileSystem::QRVActiveFileSystem(const QRVFileSystemStatistics &stats, const VolumeAttributes &attributes)
    : m_stats(stats)
    , m_attributes(attributes)
{
}

std::optional<QRVActiveFileSystem> QRVActiveFileSystem::initWithBSDStatistics(const QRVFileSystemStatistics *stats)
{
    return initWithBSDStatistics(stats, VolumeAttributes());
}

std::optional<QRVActiveFileSystem> QRVActiveFileSystem::initWithBSDStatistics(const QRVFileSystemStatistics *stats,
                                                                              const VolumeAttributes &attributes)
{
    if (!stats)
        return std::nullopt;
    // The type name, mount point and source are required; a description lacking one of them gives
    // no object, and callers that build lists leave it out.
    if (stats->f_fstypename.isEmpty() || stats->f_mntonname.isEmpty() || stats->f_mntfromname.isEmpty()) {
        // The halves of the ID are signed; as unsigned numbers, -1 prints as ffffffff and not with
        // a minus sign.
        Log::defaultLog().notice(QStringLiteral("[Notice] Received invalid file system description with ID 0x%1-0x%2.")
                                     .arg(uint32_t(stats->f_fsid[0]), 0, 16)
                                     .arg(uint32_t(stats->f_fsid[1]), 0, 16));
        return std::nullopt;
    }
    return QRVActiveFileSystem(*stats, attributes);
}

QList<QRVActiveFileSystem> QRVActiveFileSystem::mountedFileSystemsEnforcingUpdate(bool enforceUpdate)
{
    QList<QRVActiveFileSystem> result;
    for (const Listing &listing : listings(enforceUpdate)) {
        if (auto fileSystem = initWithBSDStatistics(&listing.stats, listing.attributes))
            result.append(*fileSystem);
    }
    return result;
}

QList<QRVActiveFileSystem> QRVActiveFileSystem::availableFileSystemsWithUUID()
{
    QList<QRVActiveFileSystem> result;
    // A UUID does not depend on statfs figures, so no update is forced and no network server is
    // waited for.
    for (const QRVActiveFileSystem &fileSystem : mountedFileSystemsEnforcingUpdate(false)) {
        if (fileSystem.hasArbitrationUUID())
            result.append(fileSystem);
    }
    return result;
}

QMap<QString, QRVActiveFileSystem> QRVActiveFileSystem::mountedFileSystemsByID()
{
    QMap<QString, QRVActiveFileSystem> result;
    // Keys are upper-case hexadecimal without leading zeros, such as "8010000EF53". insert()
    // replaces, so of several mounts with one ID, such as bind mounts of one device, the last
    // listed remains.
    for (const QRVActiveFileSystem &fileSystem : mountedFileSystemsEnforcingUpdate(false))
        result.insert(QString::number(fileSystem.fileSystemID(), 16).toUpper(), fileSystem);
    return result;
}

QMap<QString, QRVActiveFileSystem> QRVActiveFileSystem::diskFileSystemsByUUIDStrings()
{
    QMap<QString, QRVActiveFileSystem> result;
    // A volume mounted in several places has one UUID and so one entry, for its last listed mount.
    for (const QRVActiveFileSystem &fileSystem : availableFileSystemsWithUUID())
        result.insert(fileSystem.arbitrationUUIDString(), fileSystem);
    return result;
}

std::optional<QRVActiveFileSystem> QRVActiveFileSystem::fileSystemAtPath(const QString &path)
{
    std::optional<QRVActiveFileSystem> storage;
    const std::optional<QRVActiveFileSystem> &found = fileSystemAtPath(path, &storage);
    // The reference leads either to the local storage or to a result the pass keeps, and the
    // addresses tell which. The first can be moved out; the second must be copied, as moving would
    // empty the pass's own.
    return &found == &storage ? std::move(storage) : found;
}

// The result refers to *storage or to something the current pass keeps, so *storage must outlive
// it, and the caller must be done with it before the next lookup, which may replace either. An
// empty result always means no file system was found.
const std::optional<QRVActiveFileSystem> &QRVActiveFileSystem::fileSystemAtPath(const QString &path,
                                                                               std::optional<QRVActiveFileSystem> *storage)
{
    storage->reset();
    if (path.isEmpty())
        return *storage;
    // Resolve links as statfs does; a path whose links lead out of the root has no file system
    // of this system.
    struct stat status {};
    // The pass takes the system path itself, while outside a pass the path is first mapped into
    // the root. Both fill status, whose device number decides the mount later on.
    QRVFileSystemLookupPass *pass = QRVFileSystemLookupPass::current();
    const QString canonical = pass ? pass->resolveSystemPath(path, &status)
                                   : PathUtilities::canonicalPath(SystemLayout::path(path), &status);
    if (canonical.isEmpty())
        return *storage;
    return fileSystemAtResolvedLocation(canonical, status, pass, storage);
}

std::optional<QRVActiveFileSystem> QRVActiveFileSystem::fileSystemAtCanonicalLocation(const QString &canonical)
{
    struct stat status {};
    if (canonical.isEmpty())
        return std::nullopt;
    // A pass has resolved the location already, most often; where it leads now is what counts.
    QRVFileSystemLookupPass *pass = QRVFileSystemLookupPass::current();
    // Outside a pass a plain stat will do: the location is already canonical, and what is needed
    // is the device it lies on now. A location that no longer exists gives no value.
    if (pass) {
        if (pass->resolve(canonical, &status).isEmpty())
            return std::nullopt;
    } else if (::stat(QFile::encodeName(canonical).constData(), &status) != 0) {
        return std::nullopt;
    }
    std::optional<QRVActiveFileSystem> storage;
    const std::optional<QRVActiveFileSystem> &found = fileSystemAtResolvedLocation(canonical, status, pass, &storage);
    return &found == &storage ? std::move(storage) : found;
}

std::optional<QRVActiveFileSystem> QRVActiveFileSystem::fileSystemAtCanonicalLocation(const QString &canonical,
                                                                                      dev_t device)
{
    std::optional<QRVActiveFileSystem> storage;
    const std::optional<QRVActiveFileSystem> &found = fileSystemAtCanonicalLocation(canonical, device, &storage);
    return &found == &storage ? std::move(storage) : found;
}

const std::optional<QRVActiveFileSystem> &
QRVActiveFileSystem::fileSystemAtCanonicalLocation(const QString &canonical, dev_t device,
                                                   std::optional<QRVActiveFileSystem> *storage)
{
    storage->reset();
    if (canonical.isEmpty())
        return *storage;
    struct stat status {};
    // The device is the one field of status that fileSystemAtResolvedLocation reads, so no stat is
    // needed. It must be the device the location really lies on, since mounts of other devices are
    // passed over.
    status.st_dev = device;
    return fileSystemAtResolvedLocation(canonical, status, QRVFileSystemLookupPass::current(), storage);
}

const std::optional<QRVActiveFileSystem> &
QRVActiveFileSystem::fileSystemAtResolvedLocation(const QString &canonical, const struct stat &status,
                                                  QRVFileSystemLookupPass *pass, std::optional<QRVActiveFileSystem> *storage)
{
    storage->reset();
    // Owns the root when there is no pass, as readMounts and readEntries do for the tables below.
    // With a pass, the references lead to what it already holds, and nothing is read or copied
    // again.
    QString rootOutsideAPass;
    const QString &root = pass ? pass->root() : (rootOutsideAPass = SystemLayout::root());
    if (!isUnder(canonical, root))
        return *storage;

    // A simulated NFS mount covers the folders below its mount point.
    std::optional<SimulatedMountTable::Mount> simulated;
    std::optional<QList<SimulatedMountTable::Mount>> readMounts;
    const QList<SimulatedMountTable::Mount> &simulatedMounts
        = pass ? pass->simulatedMounts() : readMounts.emplace(SimulatedMountTable::read());
    if (!simulatedMounts.isEmpty()) {
        const QString systemPath = SystemLayout::systemPath(canonical);
        for (const SimulatedMountTable::Mount &mount : simulatedMounts) {
            // The longest mount point wins: for "/Volumes/A/B/c", a mount on "/Volumes/A/B" beats
            // one on "/Volumes/A". Between equal ones, >= takes the later, which covers the
            // earlier.
            if (isUnder(systemPath, mount.mountPoint)
                && (!simulated || mount.mountPoint.size() >= simulated->mountPoint.size()))
                simulated = mount;
        }
    }
    // The shares of a file mostly lie on one device; where the kernel mounts it once, what was
    // found for one of its locations holds for all of them.
    if (!simulated && pass) {
        const QRVFileSystemLookupPass::DeviceFileSystem *kept = pass->keptDeviceFileSystem(status.st_dev);
        // The device alone does not settle it: the location must also lie under the mount point
        // that was kept, or the full search below decides.
        if (kept && isUnder(canonical, kept->mountPoint))
            return kept->fileSystem;
    }

    // Stays 0 unless reading the table sets it, and 0 makes KeptLookups keep nothing.
    quint64 generation = 0;
    std::optional<QList<QRVKernelMountTable::Entry>> readEntries;
    const QList<QRVKernelMountTable::Entry> &entries
        = pass ? pass->kernelMounts(&generation) : readEntries.emplace(QRVKernelMountTable::current(&generation));
    const QRVKernelMountTable::Entry *rootEntry = keptLookups().rootEntry(entries, root, generation);
    const QRVKernelMountTable::Entry *entry = nullptr;
    int mountsOfDevice = 0;
    for (const QRVKernelMountTable::Entry &candidate : entries) {
        // The path alone could mislead, as a deeper mount may be hidden by a later one mounted
        // above it. The device that stat saw rules such entries out.
        if (makedev(candidate.major, candidate.minor) != status.st_dev)
            continue;
        // Counted before the path test, so that it covers the device's mounts everywhere. With two
        // of them, such as bind mounts, locations on one device can belong to different mount
        // points, and the result must not be kept for the whole device.
        ++mountsOfDevice;
        if (!isUnder(canonical, candidate.mountPoint))
            continue;
        if (!entry || candidate.mountPoint.size() >= entry->mountPoint.size())
            entry = &candidate;
    }
    QString systemMountPoint;
    if (entry) {
        systemMountPoint = systemMountPointOf(*entry, rootEntry, root);
        // A mount above the root that is not the root's own file system still holds the path
        // for the root's purposes: it is the root's volume.
        if (systemMountPoint.isEmpty())
            systemMountPoint = QStringLiteral("/");
    }
    // Both lengths are of system paths, so they can be compared, and a tie goes to the simulated
    // mount. A share on "/Volumes/A", 10 units, beats a kernel mount on "/", 1 unit; a kernel
    // mount deeper inside the share wins over it.
    if (simulated && (!entry || simulated->mountPoint.size() >= systemMountPoint.size())) {
        const Listing listing = simulatedListing(*simulated);
        *storage = initWithBSDStatistics(&listing.stats, listing.attributes);
        return *storage;
    }
    if (!entry)
        return *storage;
    // In a pass, each device's file system is looked up once, network ones too.
    std::optional<QRVActiveFileSystem> &fileSystem = *storage;
    // fileSystem is another name for *storage, so a result the pass already keeps lands there
    // directly. An empty result is handed to the pass as well as a good one.
    if (!pass || !pass->keptFileSystem(entry->mountID, systemMountPoint, &fileSystem)) {
        // Also true for a mount above the root that was given "/" just before, so the listing
        // carries the root flag in both cases.
        const bool isRoot = systemMountPoint == QLatin1String("/");
        const auto listing = keptLookups().listing(*entry, systemMountPoint, isRoot, generation);
        if (listing)
            fileSystem = initWithBSDStatistics(&listing->stats, listing->attributes);
        if (pass)
            pass->keepFileSystem(entry->mountID, systemMountPoint, fileSystem);
    }
    if (pass && mountsOfDevice == 1)
        pass->keepDeviceFileSystem({status.st_dev, entry->mountPoint, fileSystem});
    return *storage;
}

bool QRVActiveFileSystem::isPath(const QString &path, const QString &onSameFileSystemAsPath)
{
    // Both answers are looked up, the first one's identity taken before the second lookup may
    // replace what the pass keeps.
    std::optional<QRVActiveFileSystem> storage;
    const std::optional<QRVActiveFileSystem> &first = fileSystemAtPath(path, &storage);
    const std::optional<uint64_t> firstID = first ? std::optional<uint64_t>(first->fileSystemID()) : std::nullopt;
    const std::optional<QRVActiveFileSystem> &second = fileSystemAtPath(onSameFileSystemAsPath, &storage);
    // Two paths without a file system do not count as being on the same one; both IDs must exist.
    return firstID && second && *firstID == second->fileSystemID();
}

QString QRVActiveFileSystem::mountPathForAutoFSMapWithName(const QString &name)
{
    if (name.isEmpty())
        return {};
    // For the name "hosts" this looks for the source "map -hosts" on a mount of type autofs. The
    // first match gives its mount point, and without one the answer is an empty string.
    const QString source = QStringLiteral("map -%1").arg(name);
    for (const QRVActiveFileSystem &fileSystem : mountedFileSystemsEnforcingUpdate(false)) {
        if (fileSystem.mountSourcePath() == source && fileSystem.fileSystemTypeName() == QLatin1String("autofs"))
            return fileSystem.mountPointPath();
    }
    return {};
}

uint64_t QRVActiveFileSystem::usedBlockCount() const
{
    // The counts are unsigned: with 100 blocks and 120 reported free, the subtraction would wrap
    // to a huge number, so the answer is 0.
    return m_stats.f_bfree > m_stats.f_blocks ? 0 : m_stats.f_blocks - m_stats.f_bfree;
}

uint64_t QRVActiveFileSystem::fileSystemID() const
{
    // Each half goes through uint32_t first. Widened directly, a negative second half would extend
    // its sign and overwrite the first half with ones.
    return (uint64_t(uint32_t(m_stats.f_fsid[0])) << 32) | uint64_t(uint32_t(m_stats.f_fsid[1]));
}

QString QRVActiveFileSystem::arbitrationUUIDString() const
{
    return m_attributes.uuid.UUIDString();
}

double QRVActiveFileSystem::percentageFree() const
{
    // Avoids dividing by zero for file systems without blocks or without figures. Otherwise 1000
    // blocks with 250 free give 750 used and 25 percent. Blocks free but withheld from ordinary
    // users count as free here.
    if (m_stats.f_blocks == 0)
        return 0;
    return (1.0 - double(usedBlockCount()) / double(m_stats.f_blocks)) * 100.0;
}

QString QRVActiveFileSystem::mountFlagsDescription() const
{
    QStringList names;
    for (const FlagName &flag : FlagNames) {
        if (m_stats.f_flags & flag.flag)
            names.append(QString::fromLatin1(flag.name));
    }
    return names.join(QStringLiteral(", "));
}

// Looks at the valid mask before the word, so "no" is answered only where the type is known to
// lack the feature: journaling (0x8) on ext2 is no, NFS export (0x4) on tmpfs is unknown. A mask
// of several bits is answered by any overlap, so exact answers need one bit per call.
int QRVActiveFileSystem::capability(uint32_t capability, int ofFamily) const
{
    uint32_t valids = 0;
    uint32_t word = 0;
    if (ofFamily == FormatFamily) {
        valids = m_attributes.formatValids;
        word = m_attributes.formatCapabilities;
    } else if (ofFamily == InterfacesFamily) {
        valids = m_attributes.interfaceValids;
        word = m_attributes.interfaceCapabilities;
    } else {
        return NoSuchFamily;
    }
    if (!(valids & capability))
        return CapabilityUnknown;
    return (word & capability) ? CapabilityYes : CapabilityNo;
}

QVariantMap QRVActiveFileSystem::fileSystemCapabilities() const
{
    QVariantMap result;
    for (const CapabilityName &entry : CapabilityNames) {
        const QVariant value = valueForFileSystemCapabilityStatus(capability(entry.bit, entry.family));
        // Unknown capabilities get no key, so a missing key must not be read as false.
        if (value.isValid())
            result.insert(QString::fromLatin1(entry.name), value);
    }
    return result;
}

QVariant QRVActiveFileSystem::valueForFileSystemCapabilityStatus(int status)
{
    if (status == CapabilityYes)
        return true;
    if (status == CapabilityNo)
        return false;
    // An unknown capability or family gives an invalid QVariant, which the caller above takes as
    // nothing to insert.
    return {};
}

QString QRVActiveFileSystem::description() const
{
    // The four texts go into a single arg() call, which replaces them together; chained calls
    // would treat a "%2" inside a mount path as a placeholder.
    QString text = QStringLiteral("QRVActiveFileSystem: %1 on %2 (flags %3: %4)\n")
                       .arg(mountSourcePath(), mountPointPath(), QString::number(mountFlags(), 16), mountFlagsDescription());
    text += QStringLiteral("block size: %1 (optimum: %2), blocks: %3 (free: %4 (%5 %), for users: %6, used: %7), "
                           "file nodes: %8 (free: %9)\n")
                .arg(blockSize())
                .arg(optimalBlockSize())
                .arg(blockCount())
                .arg(freeBlockCount())
                .arg(percentageFree(), 0, 'f', 2)
                .arg(freeBlockCountForUsers())
                .arg(usedBlockCount())
                .arg(fileNodeCount())
                .arg(freeFileNodeCount());
    // The owner is shown as a signed number, so 4294967294 appears as -2. The numbers are filled
    // in first and the three texts together at the end, so that a percent sign in the volume name
    // is not taken for a placeholder.
    text += QStringLiteral("ID: %1, owned by %2, type %3 subtype %4 (%5), UUID: %6 Volume: '%7'")
                .arg(QString::number(fileSystemID(), 16))
                .arg(int(userIDOfMountOwner()))
                .arg(fileSystemType())
                .arg(fileSystemSubType())
                .arg(fileSystemTypeName(), hasArbitrationUUID() ? arbitrationUUIDString() : QStringLiteral("none"),
                     volumeName());
    if (quotaSize() != 0)
        text += QStringLiteral(", quota feature with size: %1").arg(quotaSize());
    if (reservedSize() != 0)
        text += QStringLiteral(", reserve feature with size: %1").arg(reservedSize());
    return text + QLatin1Char('\n');
}
