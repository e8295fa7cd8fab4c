#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class QThread;

// A login manager of the tests' own on the private session bus: it answers Inhibit with one end
// of a pipe, as the real one answers with a descriptor whose closing releases the lock, and tells
// which of the locks it handed out are still held. It serves calls on a thread of its own, so a
// caller on the main thread may block on its answer.
class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Inhibition
    {
        QString what;
        QString who;
        QString why;
        QString mode;
    };

    // Registered as "org.freedesktop.login1" on the session bus; none (with the reason) when that
    // fails.
    static std::unique_ptr<FakeLoginManager> start(QString *problem);
    ~FakeLoginManager() override;

    QList<Inhibition> inhibitions() const;
    // Locks whose holder has not closed its descriptor yet.
    int heldLocks() const;

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode);

private:
    FakeLoginManager();

    QDBusConnection m_connection;
    QThread *m_thread = nullptr;
    mutable QMutex m_mutex;
    QList<Inhibition> m_inhibitions;
    mutable QList<int> m_heldEnds;
};
