#pragma once

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVKernelMountTable.h"
#include "platform/SimulatedMountTable.h"

#include <QHash>
#include <QString>

#include <optional>

#include <sys/stat.h>

// One pass over many paths that belong together, such as reading an exports file or checking all
// its shares before they are written. While a pass lives, the file-system lookups of its thread
// resolve each location once, read the kernel's and the simulated mount tables once and ask for
// each file system's figures once, so that a file of many shares costs one lookup per device
// and share rather than a handful of system calls for each check. Nothing is kept beyond the
// pass: the next one sees a folder replaced by a link, or a mount that appeared, at once.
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
    // location in a pass (and at every call outside one).
    static QString canonicalLocation(const QString &location, struct stat *status = nullptr);
    // The same in this pass.
    QString resolve(const QString &location, struct stat *status = nullptr);
    // The system root the pass keeps its lookups for.
    const QString &root() const { return m_root; }

    // The tables as they were when the pass first asked for them.
    const QList<QRVKernelMountTable::Entry> &kernelMounts(quint64 *generation);
    const QList<SimulatedMountTable::Mount> &simulatedMounts();

    // The file system found for a kernel mount as the root sees it; false when not asked yet.
    bool keptFileSystem(int mountID, const QString &systemMountPoint, std::optional<QRVActiveFileSystem> *fileSystem) const;
    void keepFileSystem(int mountID, const QString &systemMountPoint, const std::optional<QRVActiveFileSystem> &fileSystem);

private:
    struct Resolution
    {
        QString canonical;
        struct stat status {};
        // False for a folder known only as one on the way to a location that was resolved.
        bool isResolved = false;
        // Written plainly and holding no link, itself and all its folders.
        bool isPlainFolder = false;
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

    bool m_isOuter = false;
    QString m_root;
    QHash<QString, Resolution> m_resolutions;
    std::optional<QList<QRVKernelMountTable::Entry>> m_kernelMounts;
    quint64 m_kernelGeneration = 0;
    std::optional<QList<SimulatedMountTable::Mount>> m_simulatedMounts;
    QHash<FileSystemKey, std::optional<QRVActiveFileSystem>> m_fileSystems;
};
