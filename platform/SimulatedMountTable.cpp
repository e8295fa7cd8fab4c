/*
 * Turns the mount property list into Mount records and back. read() parses the array and keeps its
 * last good result, shared by the process's threads, beside the location and bytes it came from.
 * write() builds the array anew and swaps the file in whole. update() joins the two under an
 * exclusive lock file, so a change to the existing table belongs inside its callback; plain
 * readers take no lock, because the rename shows them either the old or the new file.
 */
#include "platform/SimulatedMountTable.h"

#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The keys that have a field of their own in Mount. read() copies the others into otherProperties,
// so a key that gains a field must be added here too, or it would be carried twice.
const QStringList KnownKeys{QStringLiteral("MountPoint"), QStringLiteral("Source"), QStringLiteral("Type"),
                            QStringLiteral("Flags"), QStringLiteral("Owner"), QStringLiteral("FileSystemID"),
                            QStringLiteral("BlockSize"), QStringLiteral("Blocks"), QStringLiteral("FreeBlocks"),
                            QStringLiteral("AvailableBlocks"), QStringLiteral("Files"), QStringLiteral("FreeFiles")};

// A missing, non-integer or negative value gives 0, the documented default, so a bad number never
// costs the whole entry.
quint64 unsignedValue(const QVariantMap &entry, const QString &key)
{
    const QVariant value = entry.value(key);
    if (!PropertyList::isInteger(value) || value.toLongLong() < 0)
        return 0;
    return quint64(value.toLongLong());
}

// Nothing is converted: an integer 5 under "Type" gives an empty text, not "5", and read() then
// skips the entry.
QString stringValue(const QVariantMap &entry, const QString &key)
{
    const QVariant value = entry.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

// The simulated identifier is added to the device base: 3 gives {0x7E000003, 0x6969}. Two mounts
// differ here only through their fileSystemID.
SimulatedMountTable::FileSystemID SimulatedMountTable::kernelFileSystemID(const Mount &mount)
{
    constexpr uint32_t SimulatedDeviceBase = 0x7E000000;
    constexpr uint32_t NFSSuperMagic = 0x6969;
    return {SimulatedDeviceBase + mount.fileSystemID, NFSSuperMagic};
}

QList<SimulatedMountTable::Mount> SimulatedMountTable::read(Error *error)
{
    const QString location = SystemLayout::path(Path);
    QFile file(location);
    if (!file.exists())
        return {};
    // Every file-system lookup asks for the table (each share of a long exports file does): the
    // file is small, so it is read each time, but parsed again only when its bytes changed.
    static std::mutex mutex;
    // The location is compared as well as the bytes, since the system root can be replaced while
    // the process runs.
    static QString keptLocation;
    static QByteArray keptData;
    static QList<Mount> kept;
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray data = opened ? file.readAll() : QByteArray();
    if (opened) {
        // The lock covers just the comparison and the copy. Two threads may therefore parse the
        // same new bytes at once, and the later one's result is kept.
        std::lock_guard lock(mutex);
        if (!keptLocation.isEmpty() && keptLocation == location && keptData == data)
            return kept;
    }
    Error readError;
    // After a failed open, readFile tries the location itself and reports through readError. A
    // table obtained that way is returned but not kept, as there are no bytes to compare next
    // time.
    const QVariant plist = opened ? PropertyList::fromData(data, &readError) : PropertyList::readFile(location, &readError);
    if (opened && !plist.isValid())
        readError.setUserInfoValue(Error::FilePathKey, location);
    if (plist.typeId() != QMetaType::QVariantList) {
        // A null readError here means the list was readable but its top level is no array, which
        // counts as a corrupt file.
        setError(error, readError.isNull() ? Error(Error::CocoaDomain, Error::FileReadCorruptFileError,
                                                   {{Error::FilePathKey, Path}})
                                           : readError);
        return {};
    }
    QList<Mount> mounts;
    const QVariantList entries = plist.toList();
    for (qsizetype index = 0; index < entries.size(); ++index) {
        if (entries.at(index).typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = entries.at(index).toMap();
        Mount mount;
        mount.mountPoint = stringValue(entry, QStringLiteral("MountPoint"));
        mount.source = stringValue(entry, QStringLiteral("Source"));
        mount.type = stringValue(entry, QStringLiteral("Type"));
        // A skipped entry still counts in index, so the default identifiers of the entries after
        // it do not shift.
        if (mount.mountPoint.isEmpty() || mount.source.isEmpty() || mount.type.isEmpty())
            continue;
        mount.flags = unsignedValue(entry, QStringLiteral("Flags"));
        mount.owner = quint32(unsignedValue(entry, QStringLiteral("Owner")));
        mount.fileSystemID = quint32(unsignedValue(entry, QStringLiteral("FileSystemID")));
        // The entry at index 2 gets 3. Once update() has written the table back, that number is
        // stored and stays with the mount even when earlier ones are removed.
        if (mount.fileSystemID == 0)
            mount.fileSystemID = quint32(index + 1);
        mount.blockSize = unsignedValue(entry, QStringLiteral("BlockSize"));
        mount.blocks = unsignedValue(entry, QStringLiteral("Blocks"));
        mount.freeBlocks = unsignedValue(entry, QStringLiteral("FreeBlocks"));
        mount.availableBlocks = unsignedValue(entry, QStringLiteral("AvailableBlocks"));
        mount.files = unsignedValue(entry, QStringLiteral("Files"));
        mount.freeFiles = unsignedValue(entry, QStringLiteral("FreeFiles"));
        for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
            if (!KnownKeys.contains(it.key()))
                mount.otherProperties.insert(it.key(), it.value());
        }
        mounts.append(mount);
    }
    // Reached only after a successful parse: a corrupt file leaves the kept table as it was and is
    // parsed again at each call.
    if (opened) {
        std::lock_guard lock(mutex);
        keptLocation = location;
        keptData = data;
        kept = mounts;
    }
    return mounts;
}

bool SimulatedMountTable::write(const QList<Mount> &mounts, Error *error)
{
    QVariantList entries;
    for (const Mount &mount : mounts) {
        QVariantMap entry = mount.otherProperties;
        // Inserted over the other properties, so the fields win should a key occur in both.
        entry.insert(QVariantMap{
            {QStringLiteral("MountPoint"), mount.mountPoint},
            {QStringLiteral("Source"), mount.source},
            {QStringLiteral("Type"), mount.type},
            {QStringLiteral("Flags"), qint64(mount.flags)},
            {QStringLiteral("Owner"), qint64(mount.owner)},
            {QStringLiteral("BlockSize"), qint64(mount.blockSize)},
            {QStringLiteral("Blocks"), qint64(mount.blocks)},
            {QStringLiteral("FreeBlocks"), qint64(mount.freeBlocks)},
            {QStringLiteral("AvailableBlocks"), qint64(mount.availableBlocks)},
            {QStringLiteral("Files"), qint64(mount.files)},
            {QStringLiteral("FreeFiles"), qint64(mount.freeFiles)},
        });
        // A mount added without an identifier is written without the key, and the next read()
        // numbers it by its position.
        if (mount.fileSystemID != 0)
            entry.insert(QStringLiteral("FileSystemID"), qint64(mount.fileSystemID));
        entries.append(entry);
    }
    const QString location = SystemLayout::path(Path);
    QDir().mkpath(QFileInfo(location).path());
    QSaveFile file(location);
    const QByteArray data = PropertyList::toData(entries, PropertyList::Format::XML, error);
    // The order matters: the old table stays in place until commit() renames the new file over it,
    // so a failure in an earlier step leaves it untouched.
    if (data.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        setError(error, Error(Error::CocoaDomain, Error::FileWriteUnknownError, {{Error::FilePathKey, Path}}));
        return false;
    }
    return true;
}

bool SimulatedMountTable::update(const std::function<bool(QList<Mount> &, Error *)> &change, Error *error)
{
    const QString location = SystemLayout::path(Path);
    QDir().mkpath(QFileInfo(location).path());
    // The table itself is replaced by renaming, so the lock lives in a file of its own.
    const int lock = ::open(QFile::encodeName(location + QStringLiteral(".lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock waits until the present holder is done. The error is made before the descriptor is
    // closed, because close may change errno.
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        setError(error, Error::posix(errno, {{Error::FilePathKey, Path}}));
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    // read() answers an empty list both for a missing file and for a damaged one; only the error
    // tells them apart. Without this check a damaged table would be overwritten with little more
    // than the new mount.
    Error readError;
    QList<Mount> mounts = read(&readError);
    bool done = false;
    if (!readError.isNull())
        setError(error, readError);
    else
        done = change(mounts, error) && write(mounts, error);
    ::close(lock);
    return done;
}

// One above the highest in use: 1, 2 and 5 give 6, and an empty table gives 1. Called inside
// update()'s change(), the lock keeps another program from picking the same number before the
// write.
quint32 SimulatedMountTable::unusedFileSystemID(const QList<Mount> &mounts)
{
    quint32 highest = 0;
    for (const Mount &mount : mounts)
        highest = qMax(highest, mount.fileSystemID);
    return highest + 1;
}
