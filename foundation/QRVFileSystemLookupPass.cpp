#include "foundation/QRVFileSystemLookupPass.h"

#include "platform/DirectoryListing.h"
#include "platform/PathUtilities.h"
#include "platform/SystemLayout.h"

#include <QFile>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

thread_local QRVFileSystemLookupPass *runningPass = nullptr;

// A folder is read once this many locations inside it were looked up, and then at most this many
// entries of it for each lookup so far: on this kernel, a stat costs about as much as reading six
// entries of a folder, so that a folder holding many other entries is read only as far as the
// lookups pay for it.
constexpr quint32 LookupsBeforeReading = 8;
constexpr qsizetype EntriesReadPerLookup = 8;
// What the kernel writes for an entry of a short name, to size the parts read.
constexpr qsizetype BytesPerEntry = 32;
// The folders a pass keeps open to read further: a complete listing lets go of its folder, and
// beyond these a folder's locations are looked at one by one, so that a file of shares in
// thousands of folders leaves the process its descriptors.
constexpr int MaximumOpenListings = 16;

// File systems on which a folder that is no mount point lies on its folder's device, with the
// inode its entry names. Elsewhere (subvolumes of btrfs, the layers of an overlay) a folder can
// have a device or an inode of its own, and each is looked at.
bool entriesShareTheFolderDevice(const QString &type)
{
    return type == QLatin1String("ext4") || type == QLatin1String("ext3") || type == QLatin1String("ext2")
        || type == QLatin1String("xfs") || type == QLatin1String("tmpfs");
}

} // namespace

struct QRVFileSystemLookupPass::Listing
{
    explicit Listing(const QString &folder)
        : entries(folder)
    {
    }

    DirectoryListing entries;
    // Whether an entry that says it is a folder can be taken at its word.
    bool hasPlainFolderEntries = false;
    // The names of the entries that something is mounted on: their device is their own.
    QSet<QByteArray> mountPoints;
};

QRVFileSystemLookupPass::QRVFileSystemLookupPass()
{
    if (!runningPass) {
        runningPass = this;
        m_isOuter = true;
        m_root = SystemLayout::root();
    }
}

QRVFileSystemLookupPass::~QRVFileSystemLookupPass()
{
    if (m_isOuter)
        runningPass = nullptr;
}

QRVFileSystemLookupPass *QRVFileSystemLookupPass::current()
{
    if (runningPass)
        runningPass->forgetUnlessRootIs(SystemLayout::root());
    return runningPass;
}

void QRVFileSystemLookupPass::forgetUnlessRootIs(const QString &root)
{
    if (root == m_root)
        return;
    m_root = root;
    m_resolutions.clear();
    m_kernelMounts.reset();
    m_kernelGeneration = 0;
    m_simulatedMounts.reset();
    m_fileSystems.clear();
    m_deviceFileSystem.reset();
    m_listings.clear();
    m_openListings = 0;
}

QString QRVFileSystemLookupPass::canonicalLocation(const QString &location, struct stat *status)
{
    QRVFileSystemLookupPass *pass = current();
    return pass ? pass->resolve(location, status) : PathUtilities::canonicalPath(location, status);
}

QString QRVFileSystemLookupPass::resolve(const QString &location, struct stat *status)
{
    QRVFileSystemLookupPass *pass = this;
    Resolution &resolution = pass->m_resolutions[location];
    if (!resolution.isResolved) {
        const qsizetype slash = location.lastIndexOf(u'/');
        const QString folderLocation = slash > 0 ? location.left(slash) : QStringLiteral("/");
        const auto folder = slash >= 0 ? pass->m_resolutions.find(folderLocation) : pass->m_resolutions.end();
        const bool inPlainFolder = folder != pass->m_resolutions.end() && folder->isPlainFolder;
        // The shares of a file mostly lie side by side: once their folder is known to be
        // plain, each needs only a look at its own last component.
        struct stat found {};
        resolution.canonical = inPlainFolder ? resolveInPlainFolder(location, folderLocation, *folder, &found)
                                             : PathUtilities::canonicalPath(location, &found);
        resolution.status = Status{found.st_dev, found.st_ino, mode_t(found.st_mode & S_IFMT)};
        resolution.isResolved = true;
        resolution.isPlainFolder = resolution.canonical == location && S_ISDIR(found.st_mode);
        const Resolution resolved = resolution;
        // A location that resolves to itself holds no link in any of its folders; the table may
        // grow here, so the entry is not used past this point.
        if (resolved.canonical == location && !inPlainFolder) {
            for (qsizetype end = slash; end >= 0; end = end > 0 ? location.lastIndexOf(u'/', end - 1) : -1) {
                Resolution &ancestor = pass->m_resolutions[end > 0 ? location.left(end) : QStringLiteral("/")];
                if (ancestor.isPlainFolder)
                    break;
                ancestor.isPlainFolder = true;
            }
        }
        // A resolved location leads to itself.
        if (!resolved.canonical.isEmpty() && resolved.canonical != location)
            pass->m_resolutions.insert(resolved.canonical, resolved);
        if (status && !resolved.canonical.isEmpty())
            resolved.status.giveTo(status);
        return resolved.canonical;
    }
    if (status && !resolution.canonical.isEmpty())
        resolution.status.giveTo(status);
    return resolution.canonical;
}

QString QRVFileSystemLookupPass::resolveInPlainFolder(const QString &location, const QString &folderLocation,
                                                      Resolution &folder, struct stat *status)
{
    ++folder.lookupsInside;
    Listing *listing = folder.lookupsInside >= LookupsBeforeReading ? listingOf(folderLocation) : nullptr;
    QVarLengthArray<char, 256> encoded;
    if (!listing || !PathUtilities::plainLastComponent(location, &encoded))
        return PathUtilities::canonicalPathInPlainFolder(location, status);
    const QByteArrayView name(encoded.constData(), encoded.size() - 1);
    DirectoryListing &entries = listing->entries;
    const DirectoryListing::Entry *entry = entries.find(name);
    const qsizetype allowed = EntriesReadPerLookup * qsizetype(folder.lookupsInside);
    while (!entry && !entries.isComplete() && entries.count() < allowed
           && entries.readMore(std::clamp<qsizetype>((allowed - entries.count()) * BytesPerEntry, 4096, 65536)))
        entry = entries.find(name);
    if (entries.isComplete() && entries.isOpen()) {
        entries.close();
        --m_openListings;
    }
    // A name the reading did not hold gets one look of its own before it counts as missing: the
    // folder may have got it since it was read, and a folder that ignores case holds it under
    // another spelling. Missing names are rare, so this costs little.
    if (!entry && entries.isComplete())
        return PathUtilities::canonicalPathInPlainFolder(location, status);
    const bool isMountPoint = !listing->mountPoints.isEmpty() && listing->mountPoints.contains(name.toByteArray());
    if (entry && entry->type == DT_DIR && listing->hasPlainFolderEntries && !isMountPoint) {
        *status = {};
        status->st_dev = entries.status().st_dev;
        status->st_ino = ino_t(entry->inode);
        status->st_mode = S_IFDIR;
        return location;
    }
    // Of unknown type, not a folder, not read yet or a mount point: one look at it by its name.
    if (!entries.isOpen())
        return PathUtilities::canonicalPathInPlainFolder(location, status);
    return PathUtilities::canonicalPathInPlainFolder(location, entries.descriptor(), encoded.constData(), status);
}

QRVFileSystemLookupPass::Listing *QRVFileSystemLookupPass::listingOf(const QString &folderLocation)
{
    const auto kept = m_listings.constFind(folderLocation);
    if (kept != m_listings.cend())
        return kept->get();
    // Asked again once another listing has let go of its folder.
    if (m_openListings >= MaximumOpenListings)
        return nullptr;
    auto listing = std::make_shared<Listing>(folderLocation);
    // Only the entries of a folder that can also be searched are reached by a lookup.
    const struct stat &opened = listing->entries.status();
    if (!listing->entries.isOpen() || ::faccessat(listing->entries.descriptor(), ".", X_OK, AT_EACCESS) != 0) {
        m_listings.insert(folderLocation, nullptr);
        return nullptr;
    }
    const QString prefix = folderLocation.endsWith(u'/') ? folderLocation : folderLocation + u'/';
    for (const QRVKernelMountTable::Entry &mount : kernelMounts(nullptr)) {
        if (makedev(mount.major, mount.minor) == opened.st_dev)
            listing->hasPlainFolderEntries = entriesShareTheFolderDevice(mount.type);
        if (mount.mountPoint.size() > prefix.size() && mount.mountPoint.startsWith(prefix)
            && mount.mountPoint.indexOf(u'/', prefix.size()) < 0)
            listing->mountPoints.insert(QFile::encodeName(mount.mountPoint.sliced(prefix.size())));
    }
    m_listings.insert(folderLocation, listing);
    ++m_openListings;
    return listing.get();
}

const QList<QRVKernelMountTable::Entry> &QRVFileSystemLookupPass::kernelMounts(quint64 *generation)
{
    if (!m_kernelMounts)
        m_kernelMounts = QRVKernelMountTable::current(&m_kernelGeneration);
    if (generation)
        *generation = m_kernelGeneration;
    return *m_kernelMounts;
}

const QList<SimulatedMountTable::Mount> &QRVFileSystemLookupPass::simulatedMounts()
{
    if (!m_simulatedMounts)
        m_simulatedMounts = SimulatedMountTable::read();
    return *m_simulatedMounts;
}

bool QRVFileSystemLookupPass::keptFileSystem(int mountID, const QString &systemMountPoint,
                                             std::optional<QRVActiveFileSystem> *fileSystem) const
{
    const auto found = m_fileSystems.constFind(FileSystemKey{mountID, systemMountPoint});
    if (found == m_fileSystems.cend())
        return false;
    *fileSystem = *found;
    return true;
}

void QRVFileSystemLookupPass::keepFileSystem(int mountID, const QString &systemMountPoint,
                                             const std::optional<QRVActiveFileSystem> &fileSystem)
{
    m_fileSystems.insert(FileSystemKey{mountID, systemMountPoint}, fileSystem);
}
