/*
 * Lays out a fake system root in a temporary folder and makes it the process-wide root in
 * SystemLayout for as long as the object lives. The write and read methods take paths as the
 * system would name them, and path() maps these into the folder. The property-list writers build a
 * map and pass it to writeFile().
 */
#include "support/TemporarySystemRoot.h"

#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"
#include "platform/SystemRootProfile.h"
#include "platform/SystemVersionFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

TemporarySystemRoot::TemporarySystemRoot(const QString &productVersion)
{
    // The temporary folder is private (0700) by default; a system root is world-readable.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    // This can run before setRoot() because path() works from m_dir and not from SystemLayout.
    if (!productVersion.isEmpty())
        writeSystemVersion(productVersion);
    SystemLayout::setRoot(m_dir.path());
}

TemporarySystemRoot::~TemporarySystemRoot()
{
    SystemLayout::setRoot(QString());
}

QString TemporarySystemRoot::path(const QString &systemPath) const
{
    // A missing leading slash or a doubled one makes no difference: etc/fstab and /etc//fstab both
    // become etc/fstab inside the folder.
    return m_dir.path() + QDir::cleanPath(QStringLiteral("/") + systemPath);
}

bool TemporarySystemRoot::makeFolder(const QString &systemPath, int mode) const
{
    const QString target = path(systemPath);
    // The explicit chmod makes the mode exact whatever the umask. It applies to the last folder
    // only; parents created on the way keep their default mode.
    return QDir().mkpath(target) && ::chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0;
}

bool TemporarySystemRoot::writeFile(const QString &systemPath, const QByteArray &contents, int mode) const
{
    const QString target = path(systemPath);
    if (!QDir().mkpath(QFileInfo(target).path()))
        return false;
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return false;
    // Closing flushes QFile's buffer, so the contents are handed to the system before the mode
    // changes.
    file.close();
    return ::chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0;
}

QByteArray TemporarySystemRoot::readFile(const QString &systemPath) const
{
    QFile file(path(systemPath));
    // A file that cannot be opened and an empty one look the same to the caller.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TemporarySystemRoot::writeSystemVersion(const QString &productVersion) const
{
    const QVariantMap plist{{QStringLiteral("ProductName"), QStringLiteral("Mac OS X")},
                            {SystemVersionFile::ProductVersionKey, productVersion}};
    return writeFile(SystemVersionFile::Path, PropertyList::toData(plist, PropertyList::Format::XML));
}

// An empty argument leaves its key out of the file; with both empty, the file is still written,
// holding an empty dictionary.
bool TemporarySystemRoot::writeSystemRootProfile(const QString &dataVolumePrefix, const QString &automounterServerFolder) const
{
    QVariantMap plist;
    if (!dataVolumePrefix.isEmpty())
        plist.insert(SystemRootProfile::DataVolumePrefixKey, dataVolumePrefix);
    if (!automounterServerFolder.isEmpty())
        plist.insert(SystemRootProfile::AutomounterServerFolderKey, automounterServerFolder);
    return writeFile(SystemRootProfile::Path, PropertyList::toData(plist, PropertyList::Format::XML));
}
