#include "foundation/QRVFileSystemLookupPass.h"

#include "platform/DirectoryListing.h"
#include "platform/PathUtilities.h"
#include "platform/SystemLayout.h"

#include <QFile>

#include <algorithm>
#include <string_view>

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
// A folder that got most of the lookups so far, in a pass that expects many more, is read ahead
// for the share of them it may get, up to this many times what its lookups so far pay for: a
// file of shares side by side then finds nearly all of them read, and a file whose first lines
// lie in a huge folder that holds few of the rest reads no more of it than this.
constexpr qsizetype MostLookupsReadAheadFor = 8;
// What the kernel writes for an entry of a short name, to size the parts read.
constexpr qsizetype BytesPerEntry = 32;
// The folders a pass keeps open to read further or to look at entries relative to: a complete
// listing lets go of its folder when another needs the room, and beyond these a folder's locations
// are looked at one by one, so that a file of shares in thousands of folders leaves the process
// its descriptors.
constexpr int MaximumOpenListings = 16;

// File systems on which a folder that is no mount point lies on its folder's device, with the
// inode its entry names. Elsewhere (subvolumes of btrfs, the layers of an overlay) a folder can
// have a device or an inode of its own, and each is looked at.
bool entriesShareTheFolderDevice(const QString &type)
{
    return type == QLatin1String("ext4") || type == QLatin1String("ext3") || type == QLatin1String("ext2")
        || type == QLatin1String("xfs") || type == QLatin1String("tmpfs");
}

// The standard library's hash of the text's units: a pass hashes a location or two for each of
// thousands of shares, and this one takes a few instructions for each eight bytes, a fraction of
// what Qt's seeded hash takes.
size_t hashOf(QStringView text)
{
    return std::hash<std::u16string_view>{}(std::u16string_view(text.utf16(), size_t(text.size())));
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
    : m_resolutions(0, LocationHash{}, LocationEqual{&m_root}, &m_resolutionMemory)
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
    if (runningPass && !SystemLayout::isRoot(runningPass->m_root))
        runningPass->forgetUnlessRootIs(SystemLayout::root());
    return runningPass;
}

void QRVFileSystemLookupPass::forgetUnlessRootIs(const QString &root)
{
    if (root == m_root)
        return;
    m_root = root;
    m_resolutions.clear();
    m_lastFolder = {};
    m_lastFolderAbove = {};
    for (KeptSystemPath &kept : m_lastSystemPaths)
        kept = {};
    m_kernelMounts.reset();
    m_kernelGeneration = 0;
    m_simulatedMounts.reset();
    m_fileSystems.clear();
    m_deviceFileSystem.reset();
    m_listings.clear();
    m_openListings = 0;
    m_expectedLookups = 0;
    m_lookupsInPlainFolders = 0;
}

QString QRVFileSystemLookupPass::canonicalLocation(const QString &location, struct stat *status)
{
    QRVFileSystemLookupPass *pass = current();
    return pass ? pass->resolve(location, status) : PathUtilities::canonicalPath(location, status);
}

QString QRVFileSystemLookupPass::canonicalLocationOfSystemPath(const QString &systemPath, struct stat *status,
                                                              bool *isOwnLocation)
{
    if (QRVFileSystemLookupPass *pass = current())
        return pass->resolveSystemPath(systemPath, status, isOwnLocation);
    const QString canonical = PathUtilities::canonicalPath(SystemLayout::path(systemPath), status);
    if (isOwnLocation)
        *isOwnLocation = !canonical.isEmpty() && SystemLayout::isSystemPathOfLocation(systemPath, canonical);
    return canonical;
}

void QRVFileSystemLookupPass::expectLocations(qsizetype count)
{
    if (QRVFileSystemLookupPass *pass = current(); pass && count > 0) {
        pass->m_resolutions.reserve(pass->m_resolutions.size() + size_t(count));
        pass->m_expectedLookups += count;
    }
}

QRVFileSystemLookupPass::HashedLocation QRVFileSystemLookupPass::hashedLocation(QStringView location) const
{
    const qsizetype rootSize = m_root.size();
    if (rootSize > 1 && location.startsWith(m_root)) {
        if (location.size() == rootSize)
            return {location, hashOf(u"/"), LocationKind::Root};
        if (location.at(rootSize) == u'/')
            return {location, hashOf(location.sliced(rootSize)), LocationKind::BelowRoot};
    }
    return {location, hashOf(location), LocationKind::Whole};
}

QRVFileSystemLookupPass::HashedLocation QRVFileSystemLookupPass::hashedLocationOfCleanPath(QStringView location,
                                                                                          size_t pathHash) const
{
    // pathUnder gives the root itself for "/" and the root and the path otherwise; under "/" every
    // location is hashed whole, as its path.
    if (m_root.size() <= 1)
        return {location, pathHash, LocationKind::Whole};
    return {location, pathHash, location.size() == m_root.size() ? LocationKind::Root : LocationKind::BelowRoot};
}

bool QRVFileSystemLookupPass::LocationEqual::operator()(SystemPathKey key, const LocationKey &stored) const
{
    if (root->size() <= 1)
        return sameUnits(stored.location, key.path);
    if (key.path.size() == 1)
        return stored.kind == LocationKind::Root;
    // A location kept as below the root begins with the root and a slash.
    return stored.kind == LocationKind::BelowRoot && stored.location.size() == root->size() + key.path.size()
        && sameUnits(QStringView(stored.location).sliced(root->size()), key.path);
}

QRVFileSystemLookupPass::Resolution &QRVFileSystemLookupPass::resolutionOf(const QString &location,
                                                                           const HashedLocation &hashed)
{
    // The key shares the caller's text.
    return m_resolutions.try_emplace(LocationKey{location, hashed.hash, hashed.kind}).first->second;
}

QRVFileSystemLookupPass::Resolution &QRVFileSystemLookupPass::resolutionOf(QStringView location)
{
    const HashedLocation hashed = hashedLocation(location);
    if (const auto found = m_resolutions.find(hashed); found != m_resolutions.end())
        return found->second;
    return m_resolutions.try_emplace(LocationKey{location.toString(), hashed.hash, hashed.kind}).first->second;
}

QRVFileSystemLookupPass::Resolution *QRVFileSystemLookupPass::folderAt(QStringView location, KeptFolder &kept)
{
    if (kept.resolution && location == kept.location)
        return kept.resolution;
    const auto found = m_resolutions.find(hashedLocation(location));
    if (found == m_resolutions.end())
        return nullptr;
    kept = KeptFolder{found->first.location, &found->second};
    return &found->second;
}

QString QRVFileSystemLookupPass::resolveSystemPath(const QString &systemPath, struct stat *status, bool *isOwnLocation)
{
    const KeptSystemPath *kept = nullptr;
    for (const KeptSystemPath &candidate : m_lastSystemPaths) {
        // The kept copy holds the text it shares with the caller's, so that text cannot have
        // changed since (a copy of raw data owns no text, and is looked up).
        if (candidate.resolution && candidate.path.constData() == systemPath.constData()
            && candidate.path.size() == systemPath.size() && candidate.path.data_ptr().isMutable()) {
            kept = &candidate;
            break;
        }
    }
    const Resolution *resolution = nullptr;
    bool isClean = false;
    if (kept) {
        resolution = kept->resolution;
        isClean = kept->isClean;
    } else {
        // The location of a path written plainly is the root and the path: the table knows it by
        // the path alone. An entry that leads to itself is written plainly, and so is the path that
        // found it; another one is taken only for a path known to be plain. Only an absolute path is
        // a key by system path: the key's comparison takes the path to follow the root, so a
        // relative one could be taken for another location whose hash it shared.
        const bool isAbsolute = systemPath.startsWith(u'/');
        const size_t hash = isAbsolute ? hashOf(systemPath) : 0;
        const auto found = isAbsolute ? m_resolutions.find(SystemPathKey{systemPath, hash}) : m_resolutions.end();
        if (found != m_resolutions.end() && found->second.isResolved
            && (found->second.leadsToItself || SystemLayout::isCleanAbsolutePath(systemPath))) {
            resolution = &found->second;
            isClean = true;
        } else {
            isClean = SystemLayout::isCleanAbsolutePath(systemPath);
            // A clean path's location hashes as the path does.
            if (isClean) {
                const QString location = SystemLayout::pathUnder(m_root, systemPath);
                resolution = &resolved(location, hashedLocationOfCleanPath(location, hash));
            } else {
                const QString location = SystemLayout::path(systemPath);
                resolution = &resolved(location, hashedLocation(location));
            }
        }
        KeptSystemPath &slot = m_lastSystemPaths[m_nextKeptSystemPath];
        m_nextKeptSystemPath = (m_nextKeptSystemPath + 1) % int(std::size(m_lastSystemPaths));
        slot = KeptSystemPath{systemPath, resolution, isClean};
    }
    if (isOwnLocation)
        *isOwnLocation = isClean && resolution->leadsToItself;
    if (status && !resolution->canonical.isEmpty())
        resolution->status.giveTo(status);
    return resolution->canonical;
}

QString QRVFileSystemLookupPass::resolve(const QString &location, struct stat *status)
{
    const Resolution &resolution = resolved(location, hashedLocation(location));
    if (status && !resolution.canonical.isEmpty())
        resolution.status.giveTo(status);
    return resolution.canonical;
}

QRVFileSystemLookupPass::Resolution &QRVFileSystemLookupPass::resolved(const QString &location,
                                                                       const HashedLocation &hashed)
{
    Resolution &resolution = resolutionOf(location, hashed);
    if (resolution.isResolved)
        return resolution;
    const qsizetype slash = PathUtilities::lastSlashBefore(location);
    Resolution *folder = slash >= 0 ? folderAt(QStringView(location).first(slash > 0 ? slash : 1), m_lastFolder)
                                    : nullptr;
    const bool inPlainFolder = folder && folder->isPlainFolder;
    // The shares of a file mostly lie side by side: once their folder is known to be
    // plain, each needs only a look at its own last component.
    struct stat found {};
    resolution.canonical = inPlainFolder ? resolveInPlainFolder(location, slash, *folder, &found)
                                         : PathUtilities::canonicalPath(location, &found);
    resolution.status = Status{found.st_dev, found.st_ino, mode_t(found.st_mode & S_IFMT)};
    resolution.isResolved = true;
    const bool leadsToItself = resolution.canonical == location;
    resolution.leadsToItself = leadsToItself;
    resolution.isPlainFolder = leadsToItself && S_ISDIR(found.st_mode);
    // A location that resolves to itself holds no link in any of its folders.
    if (leadsToItself && !inPlainFolder) {
        for (qsizetype end = slash; end >= 0; end = end > 0 ? PathUtilities::lastSlashBefore(location, end) : -1) {
            Resolution &ancestor = resolutionOf(end > 0 ? QStringView(location).first(end) : QStringView(u"/"));
            if (ancestor.isPlainFolder)
                break;
            ancestor.isPlainFolder = true;
        }
    }
    // A resolved location leads to itself.
    if (!resolution.canonical.isEmpty() && !leadsToItself) {
        Resolution &target = resolutionOf(resolution.canonical, hashedLocation(resolution.canonical));
        if (!target.isResolved) {
            target.canonical = resolution.canonical;
            target.status = resolution.status;
            target.isResolved = true;
            target.leadsToItself = true;
        }
    }
    return resolution;
}

QString QRVFileSystemLookupPass::resolveInPlainFolder(const QString &location, qsizetype slash, Resolution &folder,
                                                      struct stat *status)
{
    ++folder.lookupsInside;
    ++m_lookupsInPlainFolders;
    Listing *listing = folder.lookupsInside >= LookupsBeforeReading
        ? listingOf(folder, QStringView(location).first(slash > 0 ? slash : 1))
        : nullptr;
    if (!listing)
        return resolveBelowListedFolder(location, slash, status);
    QVarLengthArray<char, 256> encoded;
    if (!PathUtilities::plainLastComponent(location, &encoded))
        return PathUtilities::canonicalPathInPlainFolder(location, status);
    const QByteArrayView name(encoded.constData(), encoded.size() - 1);
    DirectoryListing &entries = listing->entries;
    const DirectoryListing::Entry *entry = entries.find(name);
    const qsizetype allowed = EntriesReadPerLookup * lookupsToReadFor(folder);
    while (!entry && !entries.isComplete() && entries.count() < allowed
           && entries.readMore(std::clamp<qsizetype>((allowed - entries.count()) * BytesPerEntry, 4096, 65536)))
        entry = entries.find(name);
    const bool isMountPoint = entry && !listing->mountPoints.isEmpty() && listing->mountPoints.contains(name.toByteArray());
    if (entry && entry->type == DT_DIR && listing->hasPlainFolderEntries && !isMountPoint) {
        *status = {};
        status->st_dev = entries.status().st_dev;
        status->st_ino = ino_t(entry->inode);
        status->st_mode = S_IFDIR;
        return location;
    }
    // Of unknown type, not a folder, not read yet or a mount point: one look at it by its name.
    // So is a name the reading did not hold before it counts as missing: the folder may have
    // got it since it was read, and a folder that ignores case holds it under another spelling.
    // Missing names are rare, so this costs little.
    if (!entries.isOpen())
        return PathUtilities::canonicalPathInPlainFolder(location, status);
    return PathUtilities::canonicalPathInPlainFolder(location, entries.descriptor(), encoded.constData(), status);
}

QString QRVFileSystemLookupPass::resolveBelowListedFolder(const QString &location, qsizetype slash,
                                                          struct stat *status)
{
    // A location in a folder of a listed folder, such as a sub-folder of a share among many, is
    // looked at from the listed folder's descriptor: the kernel walks two names instead of the
    // whole path. Its folder is plain, so that walk leads where the whole path leads.
    const qsizetype aboveSlash = slash > 0 ? PathUtilities::lastSlashBefore(location, slash) : -1;
    const Resolution *above
        = aboveSlash >= 0 ? folderAt(QStringView(location).first(aboveSlash > 0 ? aboveSlash : 1), m_lastFolderAbove)
                          : nullptr;
    if (!above || !above->listing || !above->listing->entries.isOpen())
        return PathUtilities::canonicalPathInPlainFolder(location, status);
    QVarLengthArray<char, 256> folderName;
    QVarLengthArray<char, 256> name;
    if (!PathUtilities::plainLastComponent(QStringView(location).first(slash), &folderName)
        || !PathUtilities::plainLastComponent(location, &name))
        return PathUtilities::canonicalPathInPlainFolder(location, status);
    // The folder's name, a slash, then the name with its NUL.
    folderName.back() = '/';
    folderName.append(name.constData(), name.size());
    return PathUtilities::canonicalPathInPlainFolder(location, above->listing->entries.descriptor(),
                                                     folderName.constData(), status);
}

qsizetype QRVFileSystemLookupPass::lookupsToReadFor(const Resolution &folder) const
{
    // Its lookups so far, and its share of those still expected.
    const qsizetype inside = qsizetype(folder.lookupsInside);
    const qsizetype expected = std::max<qsizetype>(m_expectedLookups - m_lookupsInPlainFolders, 0);
    return inside + std::min(inside * expected / m_lookupsInPlainFolders, inside * (MostLookupsReadAheadFor - 1));
}

QRVFileSystemLookupPass::Listing *QRVFileSystemLookupPass::listingOf(Resolution &folder, QStringView folderLocation)
{
    if (folder.isListingAsked)
        return folder.listing;
    // Asked again once another listing can let go of its folder.
    if (m_openListings >= MaximumOpenListings && !closeACompleteListing())
        return nullptr;
    folder.isListingAsked = true;
    auto listing = std::make_unique<Listing>(folderLocation.toString());
    // Only the entries of a folder that can also be searched are reached by a lookup.
    const struct stat &opened = listing->entries.status();
    if (!listing->entries.isOpen() || ::faccessat(listing->entries.descriptor(), ".", X_OK, AT_EACCESS) != 0)
        return nullptr;
    QString prefix = folderLocation.toString();
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    for (const QRVKernelMountTable::Entry &mount : kernelMounts(nullptr)) {
        if (makedev(mount.major, mount.minor) == opened.st_dev)
            listing->hasPlainFolderEntries = entriesShareTheFolderDevice(mount.type);
        if (mount.mountPoint.size() > prefix.size() && mount.mountPoint.startsWith(prefix)
            && mount.mountPoint.indexOf(u'/', prefix.size()) < 0)
            listing->mountPoints.insert(QFile::encodeName(mount.mountPoint.sliced(prefix.size())));
    }
    folder.listing = listing.get();
    m_listings.push_back(std::move(listing));
    ++m_openListings;
    return folder.listing;
}

bool QRVFileSystemLookupPass::closeACompleteListing()
{
    // A complete listing keeps its folder open for looking at entries by name, relative to it,
    // only while no other folder needs the room: its entries answer without it, and what they
    // cannot is looked at by the whole path.
    for (const std::unique_ptr<Listing> &listing : m_listings) {
        if (listing->entries.isOpen() && listing->entries.isComplete()) {
            listing->entries.close();
            --m_openListings;
            return true;
        }
    }
    return false;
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
