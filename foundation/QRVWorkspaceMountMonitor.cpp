#include "foundation/QRVWorkspaceMountMonitor.h"

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVKernelMountTable.h"
#include "platform/NotificationCenter.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

QRVWorkspaceMountMonitor &QRVWorkspaceMountMonitor::sharedMonitor()
{
    // Owned by the application object, so that its notifier goes before the event dispatcher.
    static QPointer<QRVWorkspaceMountMonitor> monitor;
    if (!monitor) {
        monitor = new QRVWorkspaceMountMonitor;
        monitor->setParent(QCoreApplication::instance());
    }
    if (monitor->m_watchedRoot != SystemLayout::root()) {
        monitor->watchSimulatedKernelState();
        monitor->m_mountPoints = currentMountPoints();
    }
    return *monitor;
}

QRVWorkspaceMountMonitor::QRVWorkspaceMountMonitor()
{
    m_mountTableFd = ::open(QFile::encodeName(QRVKernelMountTable::MountInfoPath).constData(), O_RDONLY | O_CLOEXEC);
    if (m_mountTableFd >= 0) {
        // The kernel marks the table exceptional once after every change; reading is not needed.
        m_mountTableNotifier = std::make_unique<QSocketNotifier>(m_mountTableFd, QSocketNotifier::Exception);
        connect(m_mountTableNotifier.get(), &QSocketNotifier::activated, this, &QRVWorkspaceMountMonitor::checkForChanges);
    }
    connect(&m_stateWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        watchSimulatedKernelState();
        checkForChanges();
    });
}

QRVWorkspaceMountMonitor::~QRVWorkspaceMountMonitor()
{
    m_mountTableNotifier.reset();
    if (m_mountTableFd >= 0)
        ::close(m_mountTableFd);
}

void QRVWorkspaceMountMonitor::watchSimulatedKernelState()
{
    m_watchedRoot = SystemLayout::root();
    const QString target = QFileInfo(SystemLayout::path(SimulatedMountTable::Path)).path();
    const auto nearestExisting = [&target] {
        QString folder = target;
        while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
            folder = QFileInfo(folder).path();
        return folder;
    };
    // A folder further down may appear between the look and the watch; the watch is moved down
    // until it stands on the deepest folder there is, whose changes it then sees.
    for (QString folder = nearestExisting();; folder = nearestExisting()) {
        const QStringList watched = m_stateWatcher.directories();
        if (watched == QStringList{folder})
            return;
        if (!watched.isEmpty())
            m_stateWatcher.removePaths(watched);
        m_stateWatcher.addPath(folder);
    }
}

QSet<QString> QRVWorkspaceMountMonitor::currentMountPoints()
{
    // A mount is its mount point with what is mounted there, so that another share mounted at
    // the same place counts as an unmount and a mount. The cached statistics: a listing must not
    // wait for a server that does not answer.
    QSet<QString> mounts;
    for (const QRVActiveFileSystem &fileSystem : QRVActiveFileSystem::mountedFileSystemsEnforcingUpdate(false))
        mounts.insert(fileSystem.mountPointPath() + QChar(0) + fileSystem.mountSourcePath() + QChar(0)
                      + fileSystem.fileSystemTypeName());
    return mounts;
}

void QRVWorkspaceMountMonitor::checkForChanges()
{
    const QSet<QString> now = currentMountPoints();
    const QSet<QString> gone = m_mountPoints - now;
    const QSet<QString> appeared = now - m_mountPoints;
    m_mountPoints = now;
    NotificationCenter &center = NotificationCenter::workspaceCenter();
    const auto pathOf = [](const QString &mount) { return mount.section(QChar(0), 0, 0); };
    for (const QString &mount : gone)
        center.post(DidUnmountNotification, nullptr, {{DevicePathKey, pathOf(mount)}});
    for (const QString &mount : appeared)
        center.post(DidMountNotification, nullptr, {{DevicePathKey, pathOf(mount)}});
}
