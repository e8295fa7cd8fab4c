#include "protocol/QRVPrivilegedToolClient.h"

#include "platform/MessageConnection.h"
#include "platform/ServiceAddress.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedToolMessages.h"

#include <QMutexLocker>

#include <cerrno>

using Messages = QRVPrivilegedToolMessages;

namespace {

Error clientError(int code, const QString &description)
{
    return Error::posix(code, {{Error::LocalizedDescriptionKey, description}});
}

Error connectionEnded()
{
    return clientError(ECONNRESET, QStringLiteral("The connection to the privileged helper has ended."));
}

// The reply's error: absent means success. False for an "Error" of the wrong form.
bool replyError(const QVariantMap &reply, Error *error)
{
    const auto found = reply.constFind(Messages::ErrorKey);
    if (found == reply.constEnd()) {
        *error = Error();
        return true;
    }
    return Error::fromPropertyList(*found, error);
}

// Reads a reply that carries one error, absent for success, and hands it on.
std::function<bool(const QVariantMap &)> errorReply(std::function<void(const Error &)> handler)
{
    return [handler](const QVariantMap &message) {
        Error error;
        if (!replyError(message, &error))
            return false;
        if (handler)
            handler(error);
        return true;
    };
}

} // namespace

std::unique_ptr<QRVPrivilegedToolClient> QRVPrivilegedToolClient::connectToService(const QString &serviceName,
                                                                                   Error *error)
{
    return connectToSocket(SystemLayout::path(ServiceAddress::socketPathForService(serviceName)), error);
}

std::unique_ptr<QRVPrivilegedToolClient> QRVPrivilegedToolClient::connectToSocket(const QString &socketLocation,
                                                                                  Error *error)
{
    std::shared_ptr<MessageConnection> connection = MessageConnection::connectToPath(socketLocation, error);
    if (!connection)
        return nullptr;
    // The listening end is the helper's or its supervisor's: either way it must be root's, or
    // someone else has put a socket in the helper's place to collect salts, tokens and passwords.
    const MessageConnection::PeerCredentials peer = connection->peerCredentials();
    if (!peer.valid || peer.uid != 0) {
        setError(error, clientError(EPERM, QStringLiteral("The privileged helper's socket does not belong to the "
                                                          "system administrator.")));
        return nullptr;
    }
    connection->setReceiveTimeout(GreetingTimeoutMs);
    QVariantMap hello;
    QString name;
    qint64 pid = 0;
    if (!connection->receive(&hello, nullptr, error))
        return nullptr;
    if (!Messages::text(hello, Messages::MessageKey, &name) || name != Messages::Hello
        || !Messages::integer(hello, Messages::ProcessIdentifierKey, &pid) || pid <= 0) {
        setError(error, clientError(EBADMSG, QStringLiteral("The privileged helper did not greet as expected.")));
        return nullptr;
    }
    connection->setReceiveTimeout(0);
    return std::unique_ptr<QRVPrivilegedToolClient>(new QRVPrivilegedToolClient(std::move(connection), pid_t(pid)));
}

QRVPrivilegedToolClient::QRVPrivilegedToolClient(std::shared_ptr<MessageConnection> connection, pid_t helperPID)
    : m_connection(std::move(connection))
    , m_helperPID(helperPID)
{
    m_reader = std::thread([this] { readReplies(); });
}

QRVPrivilegedToolClient::~QRVPrivilegedToolClient()
{
    m_connection->shutdown();
    std::list<FeedbackReader> readers;
    {
        QMutexLocker locker(&m_mutex);
        readers.splice(readers.end(), m_feedbackReaders);
    }
    for (FeedbackReader &reader : readers) {
        reader.connection->shutdown();
        if (reader.thread.get_id() == std::this_thread::get_id())
            reader.thread.detach();
        else
            reader.thread.join();
    }
    // A reply handler may drop the client on the reader thread itself.
    if (m_reader.get_id() == std::this_thread::get_id())
        m_reader.detach();
    else
        m_reader.join();
}

void QRVPrivilegedToolClient::setInvalidationHandler(std::function<void()> handler)
{
    QMutexLocker locker(&m_mutex);
    m_invalidationHandler = std::move(handler);
}

void QRVPrivilegedToolClient::invalidate()
{
    m_connection->shutdown();
}

void QRVPrivilegedToolClient::sendRequest(QVariantMap message, Pending pending, int descriptorToPass)
{
    const qint64 sequence = m_nextSequence.fetch_add(1);
    message.insert(Messages::SequenceKey, sequence);
    {
        QMutexLocker locker(&m_mutex);
        if (m_invalidated) {
            locker.unlock();
            if (pending.onError)
                pending.onError(connectionEnded());
            return;
        }
        m_pending.insert(sequence, std::move(pending));
    }
    Error error;
    if (m_connection->send(message, descriptorToPass, &error))
        return;
    std::function<void(const Error &)> onError;
    {
        QMutexLocker locker(&m_mutex);
        // The reader may already have failed it when the connection ended meanwhile.
        if (m_pending.contains(sequence))
            onError = m_pending.take(sequence).onError;
    }
    if (onError)
        onError(error);
}

void QRVPrivilegedToolClient::readReplies()
{
    QVariantMap message;
    while (m_connection->receive(&message)) {
        QString name;
        qint64 sequence = 0;
        if (!Messages::text(message, Messages::MessageKey, &name) || name != Messages::Reply
            || !Messages::integer(message, Messages::SequenceKey, &sequence))
            break;
        Pending pending;
        {
            QMutexLocker locker(&m_mutex);
            pending = m_pending.take(sequence);
        }
        // A reply nobody waits for is a helper that does not speak this protocol.
        if (!pending.onReply || !pending.onReply(message))
            break;
    }
    m_connection->shutdown();
    m_helperPID.store(0);
    std::function<void()> handler;
    {
        QMutexLocker locker(&m_mutex);
        m_invalidated = true;
        handler = std::move(m_invalidationHandler);
    }
    failPending(connectionEnded());
    if (handler)
        handler();
}

void QRVPrivilegedToolClient::failPending(const Error &error)
{
    QHash<qint64, Pending> pending;
    {
        QMutexLocker locker(&m_mutex);
        pending.swap(m_pending);
    }
    for (const Pending &call : std::as_const(pending)) {
        if (call.onError)
            call.onError(error);
    }
}

void QRVPrivilegedToolClient::authenticateClient(const QString &password, std::function<void(const Error &)> reply,
                                                 std::function<void(const Error &)> errorHandler)
{
    sendRequest({{Messages::MessageKey, Messages::AuthenticateClient}, {Messages::PasswordKey, password}},
                {errorReply(std::move(reply)), std::move(errorHandler)});
}

void QRVPrivilegedToolClient::getVersionStringUsingReply(std::function<void(const QString &)> reply)
{
    getVersionStringUsingReply(std::move(reply), {});
}

void QRVPrivilegedToolClient::getVersionStringUsingReply(std::function<void(const QString &)> reply,
                                                         std::function<void(const Error &)> errorHandler)
{
    sendRequest({{Messages::MessageKey, Messages::GetVersionString}},
                {[reply](const QVariantMap &message) {
                     QString version;
                     if (!Messages::text(message, Messages::ValueKey, &version))
                         return false;
                     if (reply)
                         reply(version);
                     return true;
                 },
                 std::move(errorHandler)});
}

void QRVPrivilegedToolClient::registerClientWithPID(int pid, std::function<void(const QByteArray &)> usingSaltReply)
{
    // The helper takes the identity from the connection; the number travels for its log only.
    sendRequest({{Messages::MessageKey, Messages::RegisterClient}, {Messages::ProcessIdentifierKey, qint64(pid)}},
                {[usingSaltReply](const QVariantMap &message) {
                     QByteArray salt;
                     if (!Messages::data(message, Messages::ValueKey, &salt))
                         return false;
                     if (usingSaltReply)
                         usingSaltReply(salt);
                     return true;
                 },
                 {}});
}

void QRVPrivilegedToolClient::unregisterClientWithPID(int pid)
{
    m_connection->send({{Messages::MessageKey, Messages::UnregisterClient}, {Messages::ProcessIdentifierKey, qint64(pid)}});
}

void QRVPrivilegedToolClient::performPrivilegedOperation(
    quint64 code, const QByteArray &withToken, std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedbackEndpoint,
    const std::optional<QVariantList> &arguments, std::function<void(const Error &)> usingReply)
{
    performPrivilegedOperation(code, withToken, std::move(feedbackEndpoint), arguments, std::move(usingReply), {});
}

void QRVPrivilegedToolClient::performPrivilegedOperation(
    quint64 code, const QByteArray &withToken, std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedbackEndpoint,
    const std::optional<QVariantList> &arguments, std::function<void(const Error &)> usingReply,
    std::function<void(const Error &)> errorHandler)
{
    QVariantMap message{{Messages::MessageKey, Messages::PerformOperation},
                        {Messages::OperationCodeKey, quint64(code)},
                        {Messages::TokenKey, withToken},
                        {Messages::HasFeedbackEndpointKey, feedbackEndpoint != nullptr}};
    if (arguments)
        message.insert(Messages::ArgumentsKey, *arguments);
    std::unique_ptr<MessageConnection> ours;
    std::unique_ptr<MessageConnection> theirs;
    if (feedbackEndpoint) {
        Error error;
        if (!MessageConnection::makePair(&ours, &theirs, &error)) {
            if (errorHandler)
                errorHandler(error);
            return;
        }
        startFeedbackReader(std::move(ours), std::move(feedbackEndpoint));
    }
    // Our copy of the far end closes when this returns: from then on the helper holds the only one,
    // and the feedback reader sees the end when the helper closes it.
    sendRequest(std::move(message), {errorReply(std::move(usingReply)), std::move(errorHandler)},
                theirs ? theirs->descriptor() : -1);
}

void QRVPrivilegedToolClient::cancelPrivilegedOperation(quint64 code, const QByteArray &previouslyAuthorizedWithToken,
                                                        const std::optional<QVariantList> &arguments)
{
    QVariantMap message{{Messages::MessageKey, Messages::CancelOperation},
                        {Messages::OperationCodeKey, quint64(code)},
                        {Messages::TokenKey, previouslyAuthorizedWithToken}};
    if (arguments)
        message.insert(Messages::ArgumentsKey, *arguments);
    m_connection->send(message);
}

void QRVPrivilegedToolClient::startFeedbackReader(std::shared_ptr<MessageConnection> connection,
                                                  std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> receiver)
{
    QMutexLocker locker(&m_mutex);
    // Readers of finished operations are collected here rather than piling up.
    for (auto it = m_feedbackReaders.begin(); it != m_feedbackReaders.end();) {
        if (it->done.load()) {
            it->thread.join();
            it = m_feedbackReaders.erase(it);
        } else {
            ++it;
        }
    }
    FeedbackReader &reader = m_feedbackReaders.emplace_back();
    reader.connection = std::move(connection);
    reader.thread = std::thread([&reader, receiver] {
        QVariantMap message;
        while (reader.connection->receive(&message)) {
            QString name;
            QVariantMap feedback;
            if (!Messages::text(message, Messages::MessageKey, &name) || name != Messages::Feedback
                || !Messages::dictionary(message, Messages::FeedbackMessageKey, &feedback))
                break;
            receiver->processPrivilegedOperationFeedback(feedback);
        }
        reader.connection->shutdown();
        reader.done.store(true);
    });
}
