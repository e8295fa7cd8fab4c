#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class QSocketNotifier;

// Tells the workspace's notification centre when file systems of the system root are mounted or
// unmounted, as the platform's workspace does: "NSWorkspaceDidMountNotification" for every mount
// point that appeared and "NSWorkspaceDidUnmountNotification" for every one that went, with the
// mount point's system path under "NSDevicePath".
//
// Two things change what is mounted here: the kernel's mount table, whose change the kernel
// announces on "/proc/self/mountinfo" (it polls as exceptional), and the simulated kernel state
// under the system root that the stand-in mount programs write. Either change makes the monitor
// list the mounts again and compare.
//
// Main thread only. The shared monitor lives as long as the application object.
class QRVWorkspaceMountMonitor : public QObject
{
    Q_OBJECT

public:
    static inline const QString DidMountNotification = QStringLiteral("NSWorkspaceDidMountNotification");
    static inline const QString DidUnmountNotification = QStringLiteral("NSWorkspaceDidUnmountNotification");
    static inline const QString DevicePathKey = QStringLiteral("NSDevicePath");

    // The process's monitor, watching from its first use on. Each call also follows a system root
    // that changed since the last one.
    static QRVWorkspaceMountMonitor &sharedMonitor();

    ~QRVWorkspaceMountMonitor() override;

    // Lists the mounts now and posts what changed since the last listing.
    void checkForChanges();

private:
    QRVWorkspaceMountMonitor();

    // Watches the folder of the simulated kernel state of the current root or, while it does not
    // exist, the nearest folder above it that does, so that its creation is seen too.
    void watchSimulatedKernelState();
    static QSet<QString> currentMountPoints();

    int m_mountTableFd = -1;
    std::unique_ptr<QSocketNotifier> m_mountTableNotifier;
    QFileSystemWatcher m_stateWatcher;
    QString m_watchedRoot;
    // Mount point, source and type of every mount of the last listing.
    QSet<QString> m_mountPoints;
};
