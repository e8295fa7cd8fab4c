/*
 * Pairs a nested count with the descriptor that stands for the inhibitor lock, both guarded by one
 * mutex. Each disable() needs its own enable(): after two disables and one enable the lock is
 * still held. The D-Bus call runs under the mutex, so other callers can wait for its whole
 * timeout.
 */
#include "platform/SuddenTermination.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMutexLocker>

SuddenTermination::SuddenTermination(const QDBusConnection &bus, const QString &who)
    : m_bus(bus)
    , m_who(who)
{
}

SuddenTermination::~SuddenTermination() = default;

SuddenTermination &SuddenTermination::processTermination()
{
    // Built at the first call, so the application name must be set before that.
    static SuddenTermination termination(QDBusConnection::systemBus(), QCoreApplication::applicationName());
    return termination;
}

void SuddenTermination::disable(const QString &reason)
{
    QMutexLocker locker(&m_mutex);
    // Counted before anything can fail. Nested calls do not ask again, even when the first got no
    // lock.
    if (m_disableCount++ > 0 || !m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(LoginManagerService, LoginManagerPath, LoginManagerInterface,
                                                       QStringLiteral("Inhibit"));
    call << InhibitedOperations << m_who << reason << QStringLiteral("block");
    // The lock lasts as long as the descriptor stays open; it is close-on-exec, so programs the
    // process starts do not keep it.
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call, QDBus::Block, LoginManagerTimeoutMs);
    if (reply.isValid() && reply.value().isValid())
        m_lock = reply.value();
}

void SuddenTermination::enable()
{
    QMutexLocker locker(&m_mutex);
    if (m_disableCount == 0)
        return;
    // Dropping the descriptor closes it, which releases the lock.
    if (--m_disableCount == 0)
        m_lock = QDBusUnixFileDescriptor();
}

int SuddenTermination::disableCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_disableCount;
}

bool SuddenTermination::holdsInhibitorLock() const
{
    QMutexLocker locker(&m_mutex);
    return m_lock.isValid();
}
