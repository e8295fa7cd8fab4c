#include "helper/QRVPrivilegedToolServiceConnection.h"

#include "helper/QRVFeedbackConnection.h"
#include "helper/QRVPrivilegedTool.h"
#include "platform/BlockOperation.h"
#include "platform/Log.h"
#include "platform/OperationQueue.h"
#include "platform/QueuedMessageSender.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolMessages.h"

#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

using Messages = QRVPrivilegedToolMessages;

namespace {

thread_local QRVPrivilegedToolServiceConnection *currentConnection = nullptr;
// Set when the calling thread has handed the reading of its connection to another thread.
thread_local bool readingHandedOver = false;

// Only a stream socket can be a feedback endpoint; anything else the client passes is closed
// rather than written to.
bool isStreamSocket(int descriptor)
{
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// One request's place among its connection's unanswered operations, given back just before its
// reply is sent (a client that has the reply finds the place free) or, for a reply that is never
// sent, when the last copy of the reply block goes.
class OperationPlace
{
public:
    explicit OperationPlace(std::function<void()> release)
        : m_release(std::move(release))
    {
    }
    ~OperationPlace() { giveBack(); }
    OperationPlace(const OperationPlace &) = delete;
    OperationPlace &operator=(const OperationPlace &) = delete;

    void giveBack()
    {
        if (!m_givenBack.exchange(true))
            m_release();
    }

private:
    std::function<void()> m_release;
    std::atomic<bool> m_givenBack{false};
};

} // namespace

QRVPrivilegedToolServiceConnection::QRVPrivilegedToolServiceConnection(QRVPrivilegedTool *tool,
                                                                       std::shared_ptr<MessageConnection> connection,
                                                                       const MessageConnection::PeerCredentials &peer,
                                                                       std::optional<QRVPeerProcess> process)
    : m_tool(tool)
    , m_connection(std::move(connection))
    , m_peer(peer)
    , m_process(std::move(process))
    , m_sender(std::make_unique<QueuedMessageSender>(m_connection))
    , m_refusals(tool->sysLog(), QStringLiteral("refused requests of client %1").arg(peer.pid))
{
}

QRVPrivilegedToolServiceConnection::~QRVPrivilegedToolServiceConnection()
{
    m_connection->shutdown();
    if (m_reader.joinable()) {
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();
        else
            m_reader.join();
    }
}

QRVPrivilegedToolServiceConnection *QRVPrivilegedToolServiceConnection::current()
{
    return currentConnection;
}

bool QRVPrivilegedToolServiceConnection::start()
{
    m_connection->setReceiveTimeout(m_tool->settings().registrationTimeLimitMilliseconds);
    m_connection->setFrameTimeout(m_tool->settings().frameTimeLimitMilliseconds);
    if (m_sender->start()) {
        try {
            m_reader = std::thread([self = shared_from_this()] { self->readMessages(); });
            return true;
        } catch (const std::system_error &) {
        }
    }
    return false;
}

void QRVPrivilegedToolServiceConnection::stop()
{
    m_connection->shutdown();
    if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id())
        m_reader.join();
}

void QRVPrivilegedToolServiceConnection::postReply(qint64 sequence, const QVariantMap &values)
{
    QVariantMap reply = values;
    reply.insert(Messages::MessageKey, Messages::Reply);
    reply.insert(Messages::SequenceKey, sequence);
    m_sender->post(reply);
}

void QRVPrivilegedToolServiceConnection::postErrorReply(qint64 sequence, const Error &error)
{
    postReply(sequence, error.isNull() ? QVariantMap() : QVariantMap{{Messages::ErrorKey, error.toPropertyList()}});
}

void QRVPrivilegedToolServiceConnection::logRefusal(const QString &line)
{
    m_refusals.error(line);
}

void QRVPrivilegedToolServiceConnection::flushRefusals()
{
    m_refusals.flush();
}

void QRVPrivilegedToolServiceConnection::recordAuthentication(Clock::time_point now)
{
    QMutexLocker locker(&m_authenticationMutex);
    m_lastAuthentication = now;
}

bool QRVPrivilegedToolServiceConnection::hasRecentAuthentication(Clock::time_point now) const
{
    QMutexLocker locker(&m_authenticationMutex);
    return m_lastAuthentication && now >= *m_lastAuthentication
           && now - *m_lastAuthentication < std::chrono::seconds(QRVPrivilegedError::AuthenticationGracePeriodSeconds);
}

void QRVPrivilegedToolServiceConnection::readMessages()
{
    // Greeted from here, so that the greeting goes before any reply however soon the client asks.
    m_sender->post({{Messages::MessageKey, Messages::Hello}, {Messages::ProcessIdentifierKey, qint64(::getpid())}});
    readFrames();
}

void QRVPrivilegedToolServiceConnection::readFrames()
{
    currentConnection = this;
    readingHandedOver = false;
    QVariantMap message;
    int descriptor = -1;
    while (m_connection->receive(&message, &descriptor)) {
        const bool understood = dispatch(message, descriptor);
        descriptor = -1;
        // Another thread reads now; this one has run what it read.
        if (readingHandedOver) {
            readingHandedOver = false;
            return;
        }
        // The message is handled (an operation run here has been answered): the look at the peer
        // made for it is let go only now.
        if (m_process)
            m_process->endLook();
        if (!understood)
            break;
    }
    currentConnection = nullptr;
    m_connection->shutdown();
    flushRefusals();
}

bool QRVPrivilegedToolServiceConnection::handOverReading(OperationQueue &queue)
{
    if (currentConnection != this)
        return false;
    // The next reader makes the next look.
    if (m_process)
        m_process->endLook();
    auto reading = std::make_shared<BlockOperation>([self = shared_from_this()] { self->readFrames(); });
    if (!queue.addOperation(std::move(reading)))
        return false;
    // What runs on this thread from here on is no longer the handling of a message.
    currentConnection = nullptr;
    readingHandedOver = true;
    return true;
}

bool QRVPrivilegedToolServiceConnection::reserveOperation()
{
    // Only the connection's reader reserves, one message at a time; replies give back from any
    // thread.
    if (m_unansweredOperations.fetch_add(1) < m_tool->settings().maximumOperationsPerConnection)
        return true;
    m_unansweredOperations.fetch_sub(1);
    return false;
}

void QRVPrivilegedToolServiceConnection::releaseOperation()
{
    m_unansweredOperations.fetch_sub(1);
}

void QRVPrivilegedToolServiceConnection::runBeforeNextMessage(BlockOperation &operation)
{
    QRVPrivilegedToolServiceConnection *const handling = currentConnection;
    currentConnection = nullptr;
    operation.start();
    currentConnection = handling;
}

bool QRVPrivilegedToolServiceConnection::dispatch(const QVariantMap &message, int passedDescriptor)
{
    // The peer was checked when it connected; a process that exec'd something else since, got a
    // loader variable or a tracer, or ended and left its identifier to another, is not served.
    if (!m_process || !m_process->isUnchanged()) {
        m_tool->sysLog().error(QStringLiteral("Client %1 is no longer the process that connected. Ending its connection.")
                                   .arg(m_peer.pid));
        if (passedDescriptor >= 0)
            ::close(passedDescriptor);
        return false;
    }
    // A descriptor belongs to a request with a feedback endpoint; one that came with anything else
    // is closed unread.
    std::unique_ptr<QRVFeedbackConnection> endpoint;
    if (passedDescriptor >= 0) {
        if (isStreamSocket(passedDescriptor))
            endpoint = std::make_unique<QRVFeedbackConnection>(passedDescriptor);
        else
            ::close(passedDescriptor);
    }

    QString name;
    if (!Messages::text(message, Messages::MessageKey, &name))
        return false;
    const auto self = shared_from_this();
    qint64 sequence = 0;
    qint64 pid = 0;

    if (name == Messages::GetVersionString) {
        if (!Messages::integer(message, Messages::SequenceKey, &sequence))
            return false;
        m_tool->getVersionStringUsingReply(
            [self, sequence](const QString &version) { self->postReply(sequence, {{Messages::ValueKey, version}}); });
        return true;
    }
    if (name == Messages::RegisterClient) {
        if (!Messages::integer(message, Messages::SequenceKey, &sequence)
            || !Messages::integer(message, Messages::ProcessIdentifierKey, &pid, false))
            return false;
        // A registered client may stay idle as long as it wants.
        m_connection->setReceiveTimeout(0);
        m_tool->registerClientWithPID(int(pid), [self, sequence](const QByteArray &salt) {
            self->postReply(sequence, {{Messages::ValueKey, salt}});
        });
        return true;
    }
    if (name == Messages::UnregisterClient) {
        if (!Messages::integer(message, Messages::ProcessIdentifierKey, &pid, false))
            return false;
        m_tool->unregisterClientWithPID(int(pid));
        return true;
    }
    if (name == Messages::AuthenticateClient) {
        QString password;
        if (!Messages::integer(message, Messages::SequenceKey, &sequence)
            || !Messages::text(message, Messages::PasswordKey, &password))
            return false;
        m_tool->authenticateClient(password,
                                   [self, sequence](const Error &error) { self->postErrorReply(sequence, error); });
        return true;
    }

    qint64 code = 0;
    QByteArray token;
    std::optional<QVariantList> arguments;
    if (!Messages::integer(message, Messages::OperationCodeKey, &code)
        || !Messages::data(message, Messages::TokenKey, &token, false)
        || !Messages::list(message, Messages::ArgumentsKey, &arguments))
        return false;
    if (name == Messages::PerformOperation) {
        bool hasEndpoint = false;
        if (!Messages::integer(message, Messages::SequenceKey, &sequence)
            || !Messages::boolean(message, Messages::HasFeedbackEndpointKey, &hasEndpoint, false))
            return false;
        // The flag and the descriptor must agree, or the frame is not what the client meant.
        if (hasEndpoint && !endpoint)
            return false;
        // Every operation holds a thread until it is answered; beyond the bound the request is
        // refused as one for which no thread can be had, and the connection goes on.
        if (!reserveOperation()) {
            logRefusal(QStringLiteral("Privileged operation with code %1 of client %2 was refused: %3 "
                                      "operations of its connection are running.")
                           .arg(QString::number(code), QString::number(m_peer.pid),
                                QString::number(m_tool->settings().maximumOperationsPerConnection)));
            postErrorReply(sequence, Error::posix(EAGAIN));
            return true;
        }
        auto place = std::make_shared<OperationPlace>([self] { self->releaseOperation(); });
        std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedback;
        if (hasEndpoint)
            feedback = std::move(endpoint);
        m_tool->performPrivilegedOperation(quint64(code), token, feedback, arguments,
                                           [self, sequence, place](const Error &error) {
                                               place->giveBack();
                                               self->postErrorReply(sequence, error);
                                           });
        return true;
    }
    if (name == Messages::CancelOperation) {
        m_tool->cancelPrivilegedOperation(quint64(code), token, arguments);
        return true;
    }
    return false;
}
