#pragma once

#include <QVariantMap>

#include <memory>

class MessageConnection;

// Sends messages on a connection so that whoever posts a message never waits for the peer to
// read: a message posted while nothing else is being sent goes out at once from the poster's
// thread, as far as the socket takes it without waiting; the rest, and whatever comes meanwhile,
// a thread of the sender's own writes in order. A peer that stops reading for longer than the send time-out, or
// lets more than the queue's bound pile up, has its connection shut down and the rest dropped:
// one stalled client must not hold the threads that serve everybody else.
//
// The thread is made by start(), which says whether one could be made: a process that has run
// out of threads refuses the one connection rather than ending.
class QueuedMessageSender
{
public:
    static constexpr int DefaultSendTimeoutMs = 10000;
    static constexpr qsizetype DefaultMaximumQueuedMessages = 4096;

    explicit QueuedMessageSender(std::shared_ptr<MessageConnection> connection,
                                 int sendTimeoutMs = DefaultSendTimeoutMs,
                                 qsizetype maximumQueuedMessages = DefaultMaximumQueuedMessages);
    // Never waits: after finish() the thread goes on until the queue is out (or the send time-out
    // ends it); otherwise what is still queued is dropped.
    ~QueuedMessageSender();

    QueuedMessageSender(const QueuedMessageSender &) = delete;
    QueuedMessageSender &operator=(const QueuedMessageSender &) = delete;

    // Makes the sender's thread; false when no thread can be made, and then every post is refused.
    bool start();
    // Queues the message; false when the sender was not started or was finished, or the peer is
    // no longer served.
    bool post(const QVariantMap &message);
    // Sends what is queued, then shuts the connection down; later posts are dropped. Returns at
    // once.
    void finish();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
