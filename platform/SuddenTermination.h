#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QString>

// The process's sudden-termination counter. While it is above zero the process is in the middle of
// something that must not be cut short, so the login manager is asked to hold off shutdown and
// sleep: the first disable takes a blocking inhibitor lock ("shutdown:sleep") over D-Bus, the
// enable that brings the counter back to zero releases it. Where no login manager answers on the
// bus, the counter still counts and nothing is held.
class SuddenTermination
{
public:
    static inline const QString LoginManagerService = QStringLiteral("org.freedesktop.login1");
    static inline const QString LoginManagerPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString LoginManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
    static inline const QString InhibitedOperations = QStringLiteral("shutdown:sleep");
    // A login manager that does not answer within this time counts as absent.
    static constexpr int LoginManagerTimeoutMs = 2000;

    // who: the name the login manager shows as the lock's holder.
    SuddenTermination(const QDBusConnection &bus, const QString &who);
    ~SuddenTermination();

    SuddenTermination(const SuddenTermination &) = delete;
    SuddenTermination &operator=(const SuddenTermination &) = delete;

    // The counter of this process, on the system bus, held in the name of the application.
    static SuddenTermination &processTermination();

    // reason: why the lock is held, shown by the login manager.
    void disable(const QString &reason);
    // An enable without a disable before it is ignored.
    void enable();

    int disableCount() const;
    bool holdsInhibitorLock() const;

private:
    mutable QMutex m_mutex;
    QDBusConnection m_bus;
    QString m_who;
    int m_disableCount = 0;
    QDBusUnixFileDescriptor m_lock;
};
