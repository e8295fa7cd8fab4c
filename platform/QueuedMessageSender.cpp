#include "platform/QueuedMessageSender.h"

#include "platform/MessageConnection.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <deque>
#include <system_error>
#include <thread>

// Shared by the sender and its thread, so that the thread can outlive the sender while it
// delivers the last messages.
struct QueuedMessageSender::State
{
    // An encoded message and how much of its frame has gone out.
    struct Frame
    {
        QByteArray body;
        qsizetype sent = 0;
    };

    std::shared_ptr<MessageConnection> connection;
    qsizetype maximumQueued = 0;
    QMutex mutex;
    QWaitCondition wake;
    std::deque<Frame> queue;
    bool started = false;
    // Someone, the poster or the thread, is writing a frame: nobody else may start one.
    bool writing = false;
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
            if (stopping && !finishing)
                return;
            if (broken)
                return;
            if (!writing && !queue.empty()) {
                Frame frame = std::move(queue.front());
                queue.pop_front();
                writing = true;
                locker.unlock();
                const bool sent = connection->sendFrame(frame.body, &frame.sent, true);
                locker.relock();
                writing = false;
                if (!sent) {
                    breakConnection();
                    return;
                }
                continue;
            }
            if (!writing && finishing) {
                connection->shutdown();
                return;
            }
            wake.wait(&mutex);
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
}

bool QueuedMessageSender::start()
{
    QMutexLocker locker(&m_state->mutex);
    if (m_state->started)
        return true;
    try {
        std::thread([state = m_state] { state->sendLoop(); }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    m_state->started = true;
    return true;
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
    // Encoded on the poster's thread, outside the lock.
    State *const state = m_state.get();
    State::Frame frame{MessageConnection::encodeFrame(message), 0};
    QMutexLocker locker(&state->mutex);
    if (!state->started || state->finishing || state->stopping || state->broken)
        return false;
    if (frame.body.isEmpty()) {
        state->breakConnection();
        return false;
    }
    if (!state->writing && state->queue.empty()) {
        // Nothing waits before it: the frame goes out from here at once, as far as the socket
        // takes it without waiting, and the thread is woken only for what is left.
        state->writing = true;
        locker.unlock();
        const bool sent = state->connection->sendFrame(frame.body, &frame.sent, false);
        locker.relock();
        state->writing = false;
        if (!sent) {
            state->breakConnection();
            state->wake.wakeOne();
            return false;
        }
        if (frame.sent < MessageConnection::frameLength(frame.body))
            state->queue.push_front(std::move(frame));
        if (!state->queue.empty() || state->finishing)
            state->wake.wakeOne();
        return true;
    }
    if (qsizetype(state->queue.size()) >= state->maximumQueued) {
        state->breakConnection();
        return false;
    }
    state->queue.push_back(std::move(frame));
    state->wake.wakeOne();
    return true;
}

void QueuedMessageSender::finish()
{
    QMutexLocker locker(&m_state->mutex);
    m_state->finishing = true;
    if (!m_state->started)
        m_state->connection->shutdown();
    m_state->wake.wakeOne();
}
