#pragma once

#include <QByteArray>
#include <QString>

// Puts the helper copy of an application bundle in place as the system's launchd daemon: the
// program as "/Library/PrivilegedHelperTools/<name>" (0544), its description as
// "/Library/LaunchDaemons/<name>.plist" (0644), both root's, then has the launch supervisor load
// the job. Runs as root; the only input is the bundle it was started from.
class HelperInstallation
{
public:
    // The exit statuses of the installer, which the application maps to its installation errors.
    enum Status : int { Installed = 0, Failed = 1, JobDisabled = 9 };
    // The supervisor's status for a disabled job.
    static constexpr int SupervisorJobDisabledStatus = 119;

    static inline const QString HelperFolder = QStringLiteral("/Library/PrivilegedHelperTools");
    static inline const QString DaemonFolder = QStringLiteral("/Library/LaunchDaemons");

    HelperInstallation(const QString &bundlePath, const QString &helperName);

    // The system root a caller named, with every link resolved, when it and the folders the
    // installation writes into ("/Library", "/Library/LaunchDaemons" and, where it exists,
    // "/Library/PrivilegedHelperTools") are root's and writable by nobody else; otherwise empty,
    // with the reason in *problem.
    static QString acceptedSystemRoot(const QString &root, QString *problem);

    // Installs and loads; the status, and the reason of a failure in *problem.
    Status install(QString *problem) const;

    QString installedHelperPath() const { return HelperFolder + QLatin1Char('/') + m_helperName; }
    QString installedDescriptionPath() const { return DaemonFolder + QLatin1Char('/') + m_helperName + QStringLiteral(".plist"); }

private:
    bool writeReplacing(const QString &systemPath, const QByteArray &contents, int mode, QString *problem) const;
    Status loadJob(const QString &label, QString *problem) const;

    QString m_bundlePath;
    QString m_helperName;
};
