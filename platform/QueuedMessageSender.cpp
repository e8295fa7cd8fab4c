#include "platform/QueuedMessageSender.h"

#include "platform/MessageConnection.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <deque>
#include <thread>

// Shared by the sender and its thread, so that the thread can outlive the sender while it
// delivers the last messages.
struct QueuedMessageSender::State
{
    std::shared_ptr<MessageConnection> connection;
    qsizetype maximumQueued = 0;
    QMutex mutex;
    QWaitCondition wake;
    std::deque<QVariantMap> queue;
    bool finishing = false;
    bool stopping = false;
    bool broken = false;

    void breakConnection()
    {
        broken = true;
        queue.clear();
        connection->shutdown();
    }

    void sendLoop()
    {
        QMutexLocker locker(&mutex);
        for (;;) {
            while (queue.empty() && !finishing && !stopping)
                wake.wait(&mutex);
            if (stopping && !finishing)
                return;
            if (queue.empty()) {
                connection->shutdown();
                return;
            }
            const QVariantMap message = queue.front();
            queue.pop_front();
            locker.unlock();
            const bool sent = connection->send(message);
            locker.relock();
            if (!sent) {
                breakConnection();
                return;
            }
        }
    }
};

QueuedMessageSender::QueuedMessageSender(std::shared_ptr<MessageConnection> connection, int sendTimeoutMs,
                                         qsizetype maximumQueuedMessages)
    : m_state(std::make_shared<State>())
{
    m_state->connection = std::move(connection);
    m_state->maximumQueued = maximumQueuedMessages;
    m_state->connection->setSendTimeout(sendTimeoutMs);
    std::thread([state = m_state] { state->sendLoop(); }).detach();
}

QueuedMessageSender::~QueuedMessageSender()
{
    QMutexLocker locker(&m_state->mutex);
    m_state->stopping = true;
    if (!m_state->finishing)
        m_state->queue.clear();
    m_state->wake.wakeAll();
}

bool QueuedMessageSender::post(const QVariantMap &message)
{
    QMutexLocker locker(&m_state->mutex);
    if (m_state->finishing || m_state->stopping || m_state->broken)
        return false;
    if (qsizetype(m_state->queue.size()) >= m_state->maximumQueued) {
        m_state->breakConnection();
        return false;
    }
    m_state->queue.push_back(message);
    m_state->wake.wakeOne();
    return true;
}

void QueuedMessageSender::finish()
{
    QMutexLocker locker(&m_state->mutex);
    m_state->finishing = true;
    m_state->wake.wakeOne();
}
