#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <limits>
#include <memory>
#include <vector>

#include <sys/types.h>

class MessageListener;

// One job of the supervisor, made from a job description in "/Library/LaunchDaemons".
class LaunchJob
{
public:
    // The exit status of a job that never ended.
    static constexpr qint64 NoExitStatus = std::numeric_limits<qint64>::max();

    // A job from its description; null (with the reason in *problem) when the description has no
    // label, no program or a service name that could make a path.
    static std::unique_ptr<LaunchJob> fromDescription(const QVariantMap &description, const QString &descriptionPath,
                                                      QString *problem);
    ~LaunchJob();

    const QString &label() const { return m_label; }
    const QString &descriptionPath() const { return m_descriptionPath; }
    // The program as a system path, and the arguments it starts with (the first is the program).
    const QString &program() const { return m_program; }
    const QStringList &arguments() const { return m_arguments; }
    const QStringList &serviceNames() const { return m_serviceNames; }

    // Listens on every service's socket under the root.
    bool listen(QString *problem);
    const std::vector<std::unique_ptr<MessageListener>> &listeners() const { return m_listeners; }
    void closeListeners();

    // Milliseconds until the job may start again: a program that ends at once is not restarted
    // more than once a second, whatever waits on its sockets.
    qint64 millisecondsUntilStartAllowed() const;

    pid_t pid() const { return m_pid; }
    bool isRunning() const { return m_pid > 0; }
    qint64 lastExitStatus() const { return m_lastExitStatus; }

    // Starts the program with the listening sockets at descriptors 3, 4 ... and LISTEN_FDS and
    // LISTEN_PID set, as services started on demand expect.
    bool start(QString *problem);
    // Records the end of the job's process, with its wait status.
    void processEnded(int waitStatus);
    // Ends the process: SIGTERM, and SIGKILL when it has not ended after graceMs.
    void stop(int graceMs = 5000);

private:
    LaunchJob() = default;

    QString m_label;
    QString m_descriptionPath;
    QString m_program;
    QStringList m_arguments;
    QStringList m_serviceNames;
    std::vector<std::unique_ptr<MessageListener>> m_listeners;
    pid_t m_pid = -1;
    qint64 m_lastExitStatus = NoExitStatus;
    QElapsedTimer m_sinceStart;
};
