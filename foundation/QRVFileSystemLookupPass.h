#pragma once

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVKernelMountTable.h"
#include "platform/SimulatedMountTable.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstring>
#include <memory>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

// One pass over many paths that belong together, such as reading an exports file or checking all
// its shares before they are written. While a pass lives, the file-system lookups of its thread
// resolve each location once, read the kernel's and the simulated mount tables once and ask for
// each file system's figures once, so that a file of many shares costs one lookup per device
// and share rather than a handful of system calls for each check. A folder that holds many of the
// locations looked up is read once (its entries' types), instead of a stat for each of them.
// Nothing is kept beyond the pass: the next one sees a folder replaced by a link, or a mount that
// appeared, at once.
//
// A pass begun while another runs on the same thread is part of the outer one.
class QRVFileSystemLookupPass
{
public:
    QRVFileSystemLookupPass();
    ~QRVFileSystemLookupPass();
    QRVFileSystemLookupPass(const QRVFileSystemLookupPass &) = delete;
    QRVFileSystemLookupPass &operator=(const QRVFileSystemLookupPass &) = delete;

    // The pass running on this thread, or null. A pass that finds the system root changed
    // forgets what it kept for the old one.
    static QRVFileSystemLookupPass *current();

    // PathUtilities::canonicalPath with the status of what the location leads to, once per
    // location in a pass (and at every call outside one). In a pass, the status holds the device,
    // the inode and the mode's type bits, the rest of it zero.
    static QString canonicalLocation(const QString &location, struct stat *status = nullptr);
    // The same for the location of a system path under the root (SystemLayout::path). In a pass,
    // a path written plainly that was looked up before is answered without its location being
    // made: the checks of a share look at its folder several times. isOwnLocation tells whether
    // the answer is the path's own location, which holds exactly where
    // SystemLayout::isSystemPathOfLocation(systemPath, answer) does: the path is written plainly
    // and no link leads it elsewhere.
    static QString canonicalLocationOfSystemPath(const QString &systemPath, struct stat *status = nullptr,
                                                 bool *isOwnLocation = nullptr);
    // The same in this pass.
    QString resolve(const QString &location, struct stat *status = nullptr);
    QString resolveSystemPath(const QString &systemPath, struct stat *status = nullptr, bool *isOwnLocation = nullptr);
    // Makes room in the pass running on this thread, if any, for about that many more
    // locations, for a reader that knows how many it will look up: the table does not grow
    // step by step, hashing every location again each time.
    static void expectLocations(qsizetype count);
    // The system root the pass keeps its lookups for.
    const QString &root() const { return m_root; }

    // The tables as they were when the pass first asked for them.
    const QList<QRVKernelMountTable::Entry> &kernelMounts(quint64 *generation);
    const QList<SimulatedMountTable::Mount> &simulatedMounts();

    // The file system of locations on a device that the kernel's table mounts once, found for
    // the last such device asked about: every location of the root on that device below the
    // mount point lies on it. Null when none was kept, or for another device.
    struct DeviceFileSystem
    {
        dev_t device = 0;
        QString mountPoint;
        std::optional<QRVActiveFileSystem> fileSystem;
    };
    const DeviceFileSystem *keptDeviceFileSystem(dev_t device) const
    {
        return m_deviceFileSystem && m_deviceFileSystem->device == device ? &*m_deviceFileSystem : nullptr;
    }
    void keepDeviceFileSystem(const DeviceFileSystem &kept) { m_deviceFileSystem = kept; }

    // The file system found for a kernel mount as the root sees it; false when not asked yet.
    bool keptFileSystem(int mountID, const QString &systemMountPoint, std::optional<QRVActiveFileSystem> *fileSystem) const;
    void keepFileSystem(int mountID, const QString &systemMountPoint, const std::optional<QRVActiveFileSystem> &fileSystem);

private:
    // What a lookup needs of a stat: where it lies and what kind of file it is.
    struct Status
    {
        dev_t device = 0;
        ino_t inode = 0;
        mode_t type = 0;

        void giveTo(struct stat *status) const
        {
            *status = {};
            status->st_dev = device;
            status->st_ino = inode;
            status->st_mode = type;
        }
    };
    // A folder read for the locations inside it, with what its entries' types can tell.
    struct Listing;
    struct Resolution
    {
        QString canonical;
        Status status;
        // False for a folder known only as one on the way to a location that was resolved.
        bool isResolved = false;
        // The location is its own resolution (so written plainly).
        bool leadsToItself = false;
        // Written plainly and holding no link, itself and all its folders.
        bool isPlainFolder = false;
        // Whether the folder's reading was asked for; the listing is null where it could not be
        // read.
        bool isListingAsked = false;
        // How many locations right inside this folder were looked up, for whether reading the
        // folder pays.
        quint32 lookupsInside = 0;
        Listing *listing = nullptr;
    };
    // The last folder found by its location, for the next lookup in the same folder: the
    // locations of a file mostly come in runs of one folder.
    struct KeptFolder
    {
        QString location;
        Resolution *resolution = nullptr;
    };
    // How the table hashes a location: by the part below the root, which is what a system path
    // names, as "/" for the root itself, or whole for one outside the root.
    enum class LocationKind : quint8 { Whole, BelowRoot, Root };
    // A location with its hash, computed once for the lookups and the insertion it takes: a
    // system path's hash is its location's, so a location made from a clean path needs no
    // hashing of its own.
    struct HashedLocation
    {
        QStringView location;
        size_t hash;
        LocationKind kind;
    };
    // A location asked for by its system path, written plainly: the root's own location for "/",
    // the root and the path otherwise.
    struct SystemPathKey
    {
        QStringView path;
        size_t hash;
    };
    // What the table keeps of a location: the text, its hash and how it was hashed.
    struct LocationKey
    {
        QString location;
        size_t hash;
        LocationKind kind;
    };
    // Locations below the root are hashed by their system path, so that a lookup by the system
    // path finds them without their location being made. (The table is emptied before the root
    // it hashes by changes.)
    struct LocationHash
    {
        using is_transparent = void;
        size_t operator()(const LocationKey &key) const { return key.hash; }
        size_t operator()(const HashedLocation &key) const { return key.hash; }
        size_t operator()(SystemPathKey key) const { return key.hash; }
    };
    struct LocationEqual
    {
        using is_transparent = void;
        const QString *root;
        static bool sameUnits(QStringView first, QStringView second)
        {
            return first.size() == second.size()
                && std::memcmp(first.utf16(), second.utf16(), size_t(first.size()) * sizeof(char16_t)) == 0;
        }
        bool operator()(const LocationKey &first, const LocationKey &second) const
        {
            return sameUnits(first.location, second.location);
        }
        bool operator()(const HashedLocation &key, const LocationKey &stored) const
        {
            return sameUnits(key.location, stored.location);
        }
        bool operator()(const LocationKey &stored, const HashedLocation &key) const { return (*this)(key, stored); }
        bool operator()(SystemPathKey key, const LocationKey &stored) const;
        bool operator()(const LocationKey &stored, SystemPathKey key) const { return (*this)(key, stored); }
    };
    using ResolutionTable = std::pmr::unordered_map<LocationKey, Resolution, LocationHash, LocationEqual>;
    // A system path looked up lately, with its answer: the checks of a share ask about its folder
    // by the same text several times, one after another.
    struct KeptSystemPath
    {
        QString path;
        const Resolution *resolution = nullptr;
        bool isClean = false;
    };

    struct FileSystemKey
    {
        int mountID;
        QString systemMountPoint;
        bool operator==(const FileSystemKey &other) const
        {
            return mountID == other.mountID && systemMountPoint == other.systemMountPoint;
        }
        friend size_t qHash(const FileSystemKey &key, size_t seed) { return qHashMulti(seed, key.mountID, key.systemMountPoint); }
    };

    void forgetUnlessRootIs(const QString &root);
    // The location with the hash the table keeps it by.
    HashedLocation hashedLocation(QStringView location) const;
    // The location of a clean system path (SystemLayout::pathUnder), hashed as the path was.
    HashedLocation hashedLocationOfCleanPath(QStringView location, size_t pathHash) const;
    Resolution &resolved(const QString &location, const HashedLocation &hashed);
    Resolution &resolutionOf(const QString &location, const HashedLocation &hashed);
    Resolution &resolutionOf(QStringView location);
    Resolution *folderAt(QStringView location, KeptFolder &kept);
    QString resolveInPlainFolder(const QString &location, qsizetype slash, Resolution &folder, struct stat *status);
    QString resolveBelowListedFolder(const QString &location, qsizetype slash, struct stat *status);
    // How many lookups inside the folder its reading is to pay for.
    qsizetype lookupsToReadFor(const Resolution &folder) const;
    Listing *listingOf(Resolution &folder, QStringView folderLocation);

    bool closeACompleteListing();

    bool m_isOuter = false;
    QString m_root;
    // The table's entries never move, so that a folder's resolution can be kept while others are
    // added. They are freed all at once with the pass.
    std::pmr::monotonic_buffer_resource m_resolutionMemory;
    ResolutionTable m_resolutions;
    KeptFolder m_lastFolder;
    KeptFolder m_lastFolderAbove;
    KeptSystemPath m_lastSystemPaths[2];
    int m_nextKeptSystemPath = 0;
    std::optional<QList<QRVKernelMountTable::Entry>> m_kernelMounts;
    quint64 m_kernelGeneration = 0;
    std::optional<QList<SimulatedMountTable::Mount>> m_simulatedMounts;
    QHash<FileSystemKey, std::optional<QRVActiveFileSystem>> m_fileSystems;
    std::optional<DeviceFileSystem> m_deviceFileSystem;
    // The lookups a reader said it would make, and those made so far in folders known plain.
    qsizetype m_expectedLookups = 0;
    qsizetype m_lookupsInPlainFolders = 0;
    // The folders read in this pass.
    std::vector<std::unique_ptr<Listing>> m_listings;
    // How many of them hold their folder open.
    int m_openListings = 0;
};
