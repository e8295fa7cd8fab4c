#pragma once

#include "helper/QRVPeerProcess.h"
#include "platform/Error.h"
#include "platform/LogThrottle.h"
#include "platform/MessageConnection.h"

#include <QMutex>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

class BlockOperation;
class OperationQueue;
class QRVPrivilegedTool;
class QueuedMessageSender;

// One accepted client connection of the helper: it greets the client, reads its messages on a
// thread of its own and calls the service object with them (one message at a time, in order;
// the thread that reads a request may hand the reading on to another thread and go on to run
// the request itself, or run one that returns at once and read on), and sends replies through a
// queue so that no operation thread waits for the client. A frame that is too long, does not
// parse, or holds values of the wrong types ends this connection and no other. At most the
// settings' number of its operations are unanswered at once; a request beyond it is refused with
// EAGAIN.
//
// The peer is who the kernel says connected; that identity, never a number the client sends,
// is what the service checks.
class QRVPrivilegedToolServiceConnection : public std::enable_shared_from_this<QRVPrivilegedToolServiceConnection>
{
public:
    using Clock = std::chrono::steady_clock;

    // process: the peer as it was admitted; every message is checked against it. None only for a
    // peer the kernel could not name, which the helper never admits.
    QRVPrivilegedToolServiceConnection(QRVPrivilegedTool *tool, std::shared_ptr<MessageConnection> connection,
                                       const MessageConnection::PeerCredentials &peer,
                                       std::optional<QRVPeerProcess> process = std::nullopt);
    ~QRVPrivilegedToolServiceConnection();

    QRVPrivilegedToolServiceConnection(const QRVPrivilegedToolServiceConnection &) = delete;
    QRVPrivilegedToolServiceConnection &operator=(const QRVPrivilegedToolServiceConnection &) = delete;

    // The connection whose message the calling thread is handling; null elsewhere.
    static QRVPrivilegedToolServiceConnection *current();

    const MessageConnection::PeerCredentials &peer() const { return m_peer; }

    // Starts reading, and sends the greeting before anything else; false when the threads of the
    // connection cannot be made: nothing was sent, and the connection ends with this object.
    bool start();
    // Ends the connection and waits for its first reader.
    void stop();

    // Called on the thread that read the message being handled: a thread of the queue reads the
    // connection's next messages from now on, and this one reads no more once the message has
    // been handled, free to run it. False, and this thread still the reader, when the queue had
    // no thread for it.
    [[nodiscard]] bool handOverReading(OperationQueue &queue);
    // Called on the thread that read the message being handled, for an operation that returns
    // at once: runs it here, before the connection's next message is read, and as the handling of
    // no message, as an operation on a thread of its own runs.
    void runBeforeNextMessage(BlockOperation &operation);

    // Queues a reply to the request with that sequence number.
    void postReply(qint64 sequence, const QVariantMap &values = {});
    // A reply that carries one error; a null error, success, is left out.
    void postErrorReply(qint64 sequence, const Error &error);

    // Writes the line of a refused request at the error level: at most a burst a second, the
    // others counted (see LogThrottle); what was left out is told at the latest when the
    // connection's reading ends, or when the helper ends.
    void logRefusal(const QString &line);
    // Tells of the refusals left out so far, if any.
    void flushRefusals();

    // The peer confirmed its password now.
    void recordAuthentication(Clock::time_point now = Clock::now());
    // Whether that was less than the grace period ago.
    bool hasRecentAuthentication(Clock::time_point now = Clock::now()) const;

private:
    void readMessages();
    // Reads and handles messages until the connection ends or the reading is handed over.
    void readFrames();
    // False for a message that breaks the protocol; the connection then ends.
    bool dispatch(const QVariantMap &message, int passedDescriptor);
    // Counts one more request as unanswered; false, counting nothing, when the connection has as
    // many as it may.
    bool reserveOperation();
    void releaseOperation();

    QRVPrivilegedTool *m_tool;
    std::shared_ptr<MessageConnection> m_connection;
    MessageConnection::PeerCredentials m_peer;
    std::optional<QRVPeerProcess> m_process;
    std::unique_ptr<QueuedMessageSender> m_sender;
    LogThrottle m_refusals;
    mutable QMutex m_authenticationMutex;
    std::optional<Clock::time_point> m_lastAuthentication;
    // Requests to perform an operation that were taken and not yet answered.
    std::atomic<int> m_unansweredOperations{0};
    std::thread m_reader;
};
