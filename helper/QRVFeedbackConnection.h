#pragma once

#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"

#include <QMutex>

#include <memory>

class MessageConnection;
class QueuedMessageSender;

// The helper's end of one request's feedback endpoint: the socket the client passed with the
// request. Messages are one-way and queued, so an operation never waits for the client to read
// them; a client that has closed its end just loses them.
class QRVFeedbackConnection : public QRVPrivilegedOperationFeedbackProtocol
{
public:
    // Takes over the passed descriptor.
    explicit QRVFeedbackConnection(int descriptor);
    // Dropping a connection that was not invalidated closes it at once, without its last messages.
    ~QRVFeedbackConnection() override;

    // Makes the thread that delivers what the operation's own thread cannot hand over at once;
    // false when no thread can be made, and then nothing is sent.
    bool start();

    void processPrivilegedOperationFeedback(const QVariantMap &feedbackMessage) override;
    // Delivers what was sent so far, then closes the connection; later messages are dropped.
    void invalidate();

private:
    std::shared_ptr<MessageConnection> m_connection;
    QMutex m_mutex;
    std::unique_ptr<QueuedMessageSender> m_sender;
    bool m_invalidated = false;
};
