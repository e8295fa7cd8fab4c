/*
 * Drives the built launchd and launchctl against a temporary system root, which both find through
 * TARNWICK_SYSTEM_ROOT. start() leaves the supervisor running in m_process with its output in
 * supervisor.log, which log() reads back. Each launchctl() call is a separate short process, while
 * the two writing methods only put files into the root.
 */
#include "support/LaunchSupervisorProcess.h"

#include "platform/LaunchControlChannel.h"
#include "platform/PropertyList.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>
#include <QProcess>

// Only a reference is kept, so the root must outlive this object.
LaunchSupervisorProcess::LaunchSupervisorProcess(const TemporarySystemRoot &root)
    : m_root(root)
{
}

bool LaunchSupervisorProcess::start()
{
    if (!m_process.start(QStringLiteral(TARNWICK_BINARY_DIR "/programs/launchd"), {},
                         {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + m_root.location()},
                         m_root.location() + QStringLiteral("/supervisor.log")))
        return false;
    // The socket file appearing in the root is the sign that launchctl can be used.
    const QString control = m_root.path(LaunchControlChannel::SocketPath);
    return m_process.waitUntil([&] { return QFile::exists(control); });
}

LaunchSupervisorProcess::Result LaunchSupervisorProcess::launchctl(const QStringList &arguments) const
{
    QProcess process;
    // The given environment replaces the inherited one as a whole, so it starts as a copy and
    // gains one variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNWICK_SYSTEM_ROOT"), m_root.location());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TARNWICK_BINARY_DIR "/programs/launchctl"), arguments);
    process.waitForFinished(10000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QString LaunchSupervisorProcess::log() const
{
    // Read afresh on each call; a log that cannot be opened gives the same empty text as one with
    // nothing in it.
    QFile file(m_root.location() + QStringLiteral("/supervisor.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool LaunchSupervisorProcess::installProgram(const QString &relativeBuildPath, const QString &systemPath, int mode) const
{
    QFile program(QStringLiteral(TARNWICK_BINARY_DIR "/") + relativeBuildPath);
    return program.open(QIODevice::ReadOnly) && m_root.writeFile(systemPath, program.readAll(), mode);
}

bool LaunchSupervisorProcess::writeJobDescription(const QString &systemPath, const QString &label,
                                                  const QString &program, const QString &serviceName) const
{
    // MachServices is a dictionary from service name to true, here with a single entry.
    const QVariantMap description{{QStringLiteral("Label"), label},
                                  {QStringLiteral("Program"), program},
                                  {QStringLiteral("MachServices"), QVariantMap{{serviceName, true}}}};
    return m_root.writeFile(systemPath, PropertyList::toData(description, PropertyList::Format::XML));
}
