#pragma once

#include "support/DaemonProcess.h"

#include <QString>
#include <QStringList>

class TemporarySystemRoot;

// The launch supervisor of a temporary system root, run as its own process, and launchctl talking
// to it. Root only.
class LaunchSupervisorProcess
{
public:
    struct Result
    {
        int status = -1;
        QString output;
        QString errorOutput;
    };

    explicit LaunchSupervisorProcess(const TemporarySystemRoot &root);

    // Starts the supervisor and waits until its control channel is open.
    bool start();
    void stop() { m_process.stop(); }
    Result launchctl(const QStringList &arguments) const;
    QString log() const;

    // Installs a program of the build (build/<relativePath>) into the root with the given mode.
    bool installProgram(const QString &relativeBuildPath, const QString &systemPath, int mode) const;
    // Writes a job description with one Mach service.
    bool writeJobDescription(const QString &systemPath, const QString &label, const QString &program,
                             const QString &serviceName) const;

private:
    const TemporarySystemRoot &m_root;
    DaemonProcess m_process;
};
