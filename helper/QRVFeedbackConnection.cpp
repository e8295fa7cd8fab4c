/*
 * Hands an operation's feedback to a queued sender on the client's socket, with one mutex ordering
 * start, posts and invalidation.
 */
#include "helper/QRVFeedbackConnection.h"

#include "platform/MessageConnection.h"
#include "platform/QueuedMessageSender.h"
#include "protocol/QRVPrivilegedToolMessages.h"

#include <QMutexLocker>

QRVFeedbackConnection::QRVFeedbackConnection(int descriptor)
    : m_connection(std::make_shared<MessageConnection>(descriptor))
    , m_sender(std::make_unique<QueuedMessageSender>(m_connection))
{
}

bool QRVFeedbackConnection::start()
{
    QMutexLocker locker(&m_mutex);
    return m_sender->start();
}

QRVFeedbackConnection::~QRVFeedbackConnection()
{
    // After invalidate the connection is not shut down here, so that messages still queued are not
    // cut off.
    if (!m_invalidated)
        m_connection->shutdown();
}

void QRVFeedbackConnection::processPrivilegedOperationFeedback(const QVariantMap &feedbackMessage)
{
    QMutexLocker locker(&m_mutex);
    if (m_invalidated)
        return;
    m_sender->post({{QRVPrivilegedToolMessages::MessageKey, QRVPrivilegedToolMessages::Feedback},
                    {QRVPrivilegedToolMessages::FeedbackMessageKey, feedbackMessage}});
}

void QRVFeedbackConnection::invalidate()
{
    QMutexLocker locker(&m_mutex);
    if (m_invalidated)
        return;
    // Set under the same lock that posting checks it under, so no message is posted after finish.
    m_invalidated = true;
    m_sender->finish();
}
