#pragma once

#include "LaunchJob.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class MessageConnection;
class MessageListener;

// The supervisor of one system root: it keeps the jobs described in "/Library/LaunchDaemons",
// listens on their services' sockets and starts a job's program when a client connects while it
// is not running. It answers launchctl on the control channel.
class LaunchSupervisor
{
public:
    static inline const QString DaemonFolder = QStringLiteral("/Library/LaunchDaemons");
    static inline const QString DisabledListPath = QStringLiteral("/var/db/com.apple.xpc.launchd/disabled.plist");

    LaunchSupervisor();
    ~LaunchSupervisor();

    // Loads every description, opens the control channel and serves until SIGTERM or SIGINT.
    // Returns the process's exit status.
    int run();

private:
    struct Reply
    {
        int status = 0;
        QString output;
        QString errorOutput;
    };

    void loadAll();
    Reply load(const QString &descriptionPath, bool enable);
    Reply bootout(const QString &label);
    Reply print(const QString &target) const;
    Reply handle(const QStringList &arguments);
    void serveControlConnection(MessageConnection *connection);
    void startJob(LaunchJob *job);
    void reapChildren();
    bool isDisabled(const QString &label) const;
    void setDisabled(const QString &label, bool disabled);
    QString findLabelOfDescription(const QString &descriptionPath) const;

    std::map<QString, std::unique_ptr<LaunchJob>> m_jobs;
    std::unique_ptr<MessageListener> m_control;
};
