/*
 * Answers Inhibit over D-Bus on a worker thread and follows each lock through a pipe: the caller
 * gets the write end, the read end stays here, and a hang-up on it shows that the lock was
 * released. start() sets up the connection, the thread and the registration in that order. The
 * lists of inhibitions and read ends are shared between the worker and the test's thread under one
 * mutex.
 */
#include "support/FakeLoginManager.h"

#include <QDBusConnectionInterface>
#include <QMutexLocker>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const QString ConnectionName = QStringLiteral("fake-login-manager");

} // namespace

FakeLoginManager::FakeLoginManager()
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, ConnectionName))
{
}

std::unique_ptr<FakeLoginManager> FakeLoginManager::start(QString *problem)
{
    std::unique_ptr<FakeLoginManager> manager(new FakeLoginManager);
    if (!manager->m_connection.isConnected()) {
        *problem = QStringLiteral("no session bus: %1").arg(manager->m_connection.lastError().message());
        return nullptr;
    }
    if (!(manager->m_connection.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        *problem = QStringLiteral("the bus passes no descriptors");
        return nullptr;
    }
    manager->m_thread = new QThread;
    manager->m_thread->start();
    // The move comes before the registration, so that the first call already runs on the worker
    // thread.
    manager->moveToThread(manager->m_thread);
    if (!manager->m_connection.registerObject(QStringLiteral("/org/freedesktop/login1"), manager.get(),
                                              QDBusConnection::ExportAllSlots)
        || !manager->m_connection.registerService(QStringLiteral("org.freedesktop.login1"))) {
        *problem = QStringLiteral("cannot register: %1").arg(manager->m_connection.lastError().message());
        // Returning destroys the manager, and its destructor ends the thread.
        return nullptr;
    }
    return manager;
}

FakeLoginManager::~FakeLoginManager()
{
    m_connection.unregisterService(QStringLiteral("org.freedesktop.login1"));
    m_connection.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    QDBusConnection::disconnectFromBus(ConnectionName);
    if (m_thread) {
        m_thread->quit();
        // Inhibit appends to m_heldEnds on this thread, so the thread must have ended before the
        // loop below walks the list without the lock.
        m_thread->wait();
        delete m_thread;
    }
    for (const int end : std::as_const(m_heldEnds))
        ::close(end);
}

QList<FakeLoginManager::Inhibition> FakeLoginManager::inhibitions() const
{
    QMutexLocker locker(&m_mutex);
    return m_inhibitions;
}

int FakeLoginManager::heldLocks() const
{
    QMutexLocker locker(&m_mutex);
    for (auto it = m_heldEnds.begin(); it != m_heldEnds.end();) {
        pollfd end{*it, POLLIN, 0};
        // Once the last copy of the write end is closed, poll reports POLLHUP without being asked
        // for it; the timeout of 0 keeps the check from blocking.
        if (::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP)) {
            ::close(*it);
            it = m_heldEnds.erase(it);
        } else {
            ++it;
        }
    }
    return int(m_heldEnds.size());
}

QDBusUnixFileDescriptor FakeLoginManager::Inhibit(const QString &what, const QString &who, const QString &why,
                                                  const QString &mode)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return QDBusUnixFileDescriptor();
    // The original must be closed as well, or the pipe would never hang up and the lock would
    // count as held forever.
    QDBusUnixFileDescriptor lock(ends[1]); // a copy of its own
    ::close(ends[1]);
    QMutexLocker locker(&m_mutex);
    m_inhibitions.append({what, who, why, mode});
    m_heldEnds.append(ends[0]);
    return lock;
}
