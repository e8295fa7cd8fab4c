#pragma once

#include "foundation/QRVTaskExecutorDelegate.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QRVApplicationDelegate;

// Runs "/bin/launchctl", either as the user or as root through the helper's execute-utility
// operation with live output, and keeps what it printed.
class QRVLaunchControlManager : public QRVTaskExecutorDelegate
{
public:
    static inline const QString LaunchControlPath = QStringLiteral("/bin/launchctl");
    static constexpr quint64 ExecuteUtilityOperation = 5;

    // None without a delegate.
    static std::unique_ptr<QRVLaunchControlManager> initForUseWithApplicationDelegate(QRVApplicationDelegate *delegate);

    // launchctl's exit status, or -1 when it could not run (an unsafe launchctl among the reasons).
    int runUnprivilegedLaunchControlWithArguments(const QStringList &arguments);
    // A null error (or one of code 0) for success; EINVAL without arguments, EINTR when the
    // helper died while the manager waited.
    Error runPrivilegedLaunchControlWithArguments(const QStringList &arguments);

    // Output of the unprivileged run, on the calling thread.
    void receiveTaskOutput(const QByteArray &data, bool isError) override;
    // Output of the privileged run, on the feedback connection's thread.
    void processOutputFeedback(const QVariantMap &feedback);

    QString lastStdOutString() const { return m_lastStdOutString; }
    QString lastStdErrString() const { return m_lastStdErrString; }
    QByteArray stdOutData() const;
    QByteArray stdErrData() const;

private:
    // The buffers are shared with the feedback block, which may still be called after the
    // manager has given up waiting; it holds them only weakly.
    struct Buffers
    {
        mutable QMutex mutex;
        QByteArray standardOutput;
        QByteArray standardError;
    };

    explicit QRVLaunchControlManager(QRVApplicationDelegate *delegate);
    static void appendOutputFeedback(Buffers &buffers, const QVariantMap &feedback);
    void emptyBuffers();
    void takeStringsFromBuffers();

    QPointer<QRVApplicationDelegate> m_appController;
    std::shared_ptr<Buffers> m_buffers = std::make_shared<Buffers>();
    QString m_lastStdOutString;
    QString m_lastStdErrString;
};
