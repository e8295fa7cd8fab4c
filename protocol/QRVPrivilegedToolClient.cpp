#include "protocol/QRVPrivilegedToolClient.h"

#include "platform/MessageConnection.h"
#include "platform/ServiceAddress.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedToolMessages.h"

#include <QMutexLocker>

#include <cerrno>

#include <sys/eventfd.h>
#include <unistd.h>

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

// The client whose connection the current thread reads now, if any: a reply run on that thread
// that waits for another one goes on reading rather than waiting for itself.
thread_local const QRVPrivilegedToolClient *t_readingClient = nullptr;

// The client whose reader thread the current thread is.
thread_local const QRVPrivilegedToolClient *t_readerThreadOf = nullptr;

// Takes what was written to an eventfd, so that it reads as not ready again.
void drain(int descriptor)
{
    eventfd_t count = 0;
    ::eventfd_read(descriptor, &count);
}

class ReadingOnThisThread
{
public:
    explicit ReadingOnThisThread(const QRVPrivilegedToolClient *client)
        : m_previous(t_readingClient)
    {
        t_readingClient = client;
    }
    ~ReadingOnThisThread() { t_readingClient = m_previous; }

private:
    const QRVPrivilegedToolClient *m_previous;
};

// What is left until deadline, in whole milliseconds rounded up, so that a wait never ends
// just short of it and turns into a spin.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    return int(qBound(qint64(0), qint64(std::chrono::ceil<std::chrono::milliseconds>(left).count()), qint64(24) * 3600 * 1000));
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
    , m_wakeDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_waiterWakeDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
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
    if (m_wakeDescriptor >= 0)
        ::close(m_wakeDescriptor);
    if (m_waiterWakeDescriptor >= 0)
        ::close(m_waiterWakeDescriptor);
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
    const bool readByReaderThread = readsOnReaderThread(pending.reading);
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
    if (readByReaderThread) {
        // Counted before the request goes out, so that the reader thread watches for the reply
        // before it can come.
        ++m_readerDue;
        std::lock_guard lock(m_readMutex);
        if (m_readerWait == ReaderWait::End && m_waiters == 0)
            wakeReader();
    }
    Error error;
    if (m_connection->send(message, descriptorToPass, &error))
        return;
    std::function<void(const Error &)> onError;
    {
        QMutexLocker locker(&m_mutex);
        // The reader may already have failed it when the connection ended meanwhile.
        if (m_pending.contains(sequence)) {
            onError = m_pending.take(sequence).onError;
            if (readByReaderThread)
                --m_readerDue;
        }
    }
    if (onError)
        onError(error);
}

void QRVPrivilegedToolClient::wakeReader()
{
    if (m_wakePending || m_wakeDescriptor < 0)
        return;
    m_wakePending = true;
    ::eventfd_write(m_wakeDescriptor, 1);
}

void QRVPrivilegedToolClient::readReplies()
{
    t_readerThreadOf = this;
    std::unique_lock lock(m_readMutex);
    for (;;) {
        // While callers wait, they read, and hand over the replies that are this thread's alone;
        // the end is told once nobody reads any more and those have run.
        m_readerParked = true;
        m_readerTurn.wait(lock, [this] {
            return !m_handedToReader.empty() || ((m_ending || m_waiters == 0) && m_readSide == ReadSide::Nobody);
        });
        m_readerParked = false;
        if (runHandedReply(lock))
            continue;
        if (m_ending)
            break;
        const quint64 waiterReads = m_waiterReads;
        // With no reply due to this thread it watches only for the end of the connection: the
        // replies that come meanwhile are for callers who read them themselves, and must not
        // wake it.
        const bool forFrames = m_readerDue.load() > 0;
        m_readerWait = forFrames ? ReaderWait::Frames : ReaderWait::End;
        lock.unlock();
        // Waiting for the connection holds no turn: a caller that comes to wait reads at once,
        // and only wakes this thread to move it aside.
        const MessageConnection::Readiness readiness = m_connection->waitUntilReadable(
            -1, m_wakeDescriptor, forFrames ? MessageConnection::Awaited::Frame : MessageConnection::Awaited::End);
        lock.lock();
        m_readerWait = ReaderWait::None;
        if (m_wakePending || readiness == MessageConnection::Readiness::Woken) {
            drain(m_wakeDescriptor);
            m_wakePending = false;
        }
        // A frame that came while callers wait is theirs; one they read meanwhile is gone.
        if (readiness == MessageConnection::Readiness::Woken || readiness == MessageConnection::Readiness::TimedOut
            || m_waiters > 0 || m_readSide != ReadSide::Nobody || m_waiterReads != waiterReads)
            continue;
        bool open = false;
        if (readiness == MessageConnection::Readiness::Readable) {
            m_readSide = ReadSide::ReaderThread;
            lock.unlock();
            {
                const ReadingOnThisThread reading(this);
                open = readReply();
            }
            lock.lock();
            m_readSide = ReadSide::Nobody;
        }
        if (!open)
            m_ending = true;
        if (m_waiters > 0)
            m_waiterTurn.notify_all();
    }
    lock.unlock();
    endConnection();
    lock.lock();
    m_ended = true;
    m_waiterTurn.notify_all();
}

bool QRVPrivilegedToolClient::runHandedReply(std::unique_lock<std::mutex> &lock)
{
    if (m_handedToReader.empty())
        return false;
    auto [pending, message] = std::move(m_handedToReader.front());
    m_handedToReader.pop_front();
    lock.unlock();
    const bool understood = pending.onReply(message);
    lock.lock();
    --m_unfinishedHandedReplies;
    if (!understood)
        m_ending = true;
    // What the reply set may be what a waiter waits for.
    if (m_waiters > 0) {
        if (m_waiterWakeDescriptor >= 0)
            ::eventfd_write(m_waiterWakeDescriptor, 1);
        m_waiterTurn.notify_all();
    }
    return true;
}

bool QRVPrivilegedToolClient::readReply()
{
    QVariantMap message;
    if (!m_connection->receiveReadable(&message))
        return false;
    QString name;
    qint64 sequence = 0;
    if (!Messages::text(message, Messages::MessageKey, &name) || name != Messages::Reply
        || !Messages::integer(message, Messages::SequenceKey, &sequence))
        return false;
    Pending pending;
    {
        QMutexLocker locker(&m_mutex);
        pending = m_pending.take(sequence);
    }
    // A reply nobody waits for is a helper that does not speak this protocol.
    if (!pending.onReply)
        return false;
    if (readsOnReaderThread(pending.reading))
        --m_readerDue;
    // Run by the reader thread once it holds no turn at reading, even when it read the reply
    // itself, so that callers who wait go on reading meanwhile.
    if (pending.reading == ReplyReading::ByReaderThreadOnly) {
        std::lock_guard lock(m_readMutex);
        m_handedToReader.emplace_back(std::move(pending), std::move(message));
        ++m_unfinishedHandedReplies;
        // The reader thread looks for it before it waits again. Another thread's reply wakes it:
        // parked, at once; waiting for the connection, through its wake descriptor.
        if (t_readerThreadOf != this) {
            if (m_readerParked) {
                m_readerTurn.notify_one();
            } else if (m_wakeDescriptor >= 0) {
                m_wakePending = true;
                ::eventfd_write(m_wakeDescriptor, 1);
            }
        }
        return true;
    }
    return pending.onReply(message);
}

bool QRVPrivilegedToolClient::waitForReplies(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (t_readingClient == this)
        return waitForRepliesWhileReading(done, deadline);
    std::unique_lock lock(m_readMutex);
    ++m_waiters;
    // The reader thread leaves its wait for the connection now, while the helper works on the
    // request, so that the reply wakes this thread alone. Written without the lock, which the
    // reader thread wants as soon as it wakes.
    bool moveReaderAside = m_readerWait == ReaderWait::Frames && !m_wakePending && m_wakeDescriptor >= 0;
    if (moveReaderAside)
        m_wakePending = true;
    bool finished = false;
    for (;;) {
        finished = done();
        if (finished || m_ended || std::chrono::steady_clock::now() >= deadline)
            break;
        // The reader thread waits here inside a reply handed to it: the others handed to it run
        // here, holding no turn, as this wait may be for one of them.
        if (t_readerThreadOf == this && runHandedReply(lock))
            continue;
        // The reader thread that gave its turn up inside a reply's handler takes it back first.
        if (m_readSide != ReadSide::Nobody || m_ending || m_turnWanted) {
            m_waiterTurn.wait_until(lock, deadline);
            continue;
        }
        m_readSide = ReadSide::Waiter;
        ++m_waiterReads;
        const int wakeDescriptor = waiterWakeDescriptor();
        lock.unlock();
        if (moveReaderAside) {
            ::eventfd_write(m_wakeDescriptor, 1);
            moveReaderAside = false;
        }
        bool open = true;
        {
            const ReadingOnThisThread reading(this);
            const MessageConnection::Readiness readiness =
                m_connection->waitUntilReadable(millisecondsUntil(deadline), wakeDescriptor);
            if (readiness == MessageConnection::Readiness::Readable)
                open = readReply();
            else if (readiness == MessageConnection::Readiness::Woken)
                drain(m_waiterWakeDescriptor);
            else
                open = readiness != MessageConnection::Readiness::Failed;
        }
        lock.lock();
        m_readSide = ReadSide::Nobody;
        // The end may also have been found by the reader thread, in a reply handed to it.
        if (!open || m_ending) {
            m_ending = true;
            m_readerTurn.notify_one();
        } else if (m_turnWanted) {
            m_readerTurn.notify_one();
        }
        if (m_waiters > 1)
            m_waiterTurn.notify_all();
    }
    // A wait that never read leaves the reader thread where it is.
    if (moveReaderAside)
        m_wakePending = false;
    // The reader thread goes back to the connection if it stood aside, or if it watches only
    // for the end while replies due to it are left.
    const bool lastWaiter = --m_waiters == 0;
    if (lastWaiter && m_readerWait == ReaderWait::End && m_readerDue.load() > 0)
        wakeReader();
    const bool resumeReader = lastWaiter && m_readerParked;
    lock.unlock();
    if (resumeReader)
        m_readerTurn.notify_one();
    return finished;
}

bool QRVPrivilegedToolClient::waitForRepliesWhileReading(const std::function<bool()> &done,
                                                         std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        int wakeDescriptor = -1;
        {
            std::unique_lock lock(m_readMutex);
            // The reader thread waits here inside a reply's handler: the replies handed to it
            // would otherwise run only after that handler, too late for this wait.
            if (t_readerThreadOf == this && !m_handedToReader.empty())
                runHandedRepliesAside(lock);
            if (done())
                return true;
            if (m_ending || m_ended || std::chrono::steady_clock::now() >= deadline)
                return false;
            wakeDescriptor = waiterWakeDescriptor();
        }
        const MessageConnection::Readiness readiness =
            m_connection->waitUntilReadable(millisecondsUntil(deadline), wakeDescriptor);
        if (readiness == MessageConnection::Readiness::Woken)
            drain(m_waiterWakeDescriptor);
        if (readiness == MessageConnection::Readiness::TimedOut || readiness == MessageConnection::Readiness::Woken)
            continue;
        if (readiness == MessageConnection::Readiness::Readable && readReply()) {
            // The reply may be what a caller that waits for the turn waits for.
            std::lock_guard lock(m_readMutex);
            if (m_waiters > 0)
                m_waiterTurn.notify_all();
            continue;
        }
        // The reading this one interrupts sees the end when it goes on, and the reader thread
        // tells of it.
        std::lock_guard lock(m_readMutex);
        m_ending = true;
        m_readerTurn.notify_one();
        return done();
    }
}

void QRVPrivilegedToolClient::runHandedRepliesAside(std::unique_lock<std::mutex> &lock)
{
    // Those replies may wait long (for an operation's last feedback): the turn is given up
    // meanwhile, so that a caller waiting on another thread reads its reply, as it would while
    // the reader thread runs them outside any handler. The socket stands between frames here.
    const ReadSide side = m_readSide;
    m_readSide = ReadSide::Nobody;
    if (m_waiters > 0)
        m_waiterTurn.notify_all();
    const ReadingOnThisThread notReading(nullptr);
    while (runHandedReply(lock)) {
    }
    // Taken back before the handler this wait runs in goes on. A waiter that reads leaves off
    // at once, and no other takes the turn meanwhile; replies it hands over still run here, as
    // it may wait for them.
    m_turnWanted = true;
    const bool parked = m_readerParked;
    m_readerParked = true;
    while (m_readSide != ReadSide::Nobody) {
        if (runHandedReply(lock))
            continue;
        if (m_readSide == ReadSide::Waiter && m_waiterWakeDescriptor >= 0)
            ::eventfd_write(m_waiterWakeDescriptor, 1);
        m_readerTurn.wait(lock, [this] { return m_readSide == ReadSide::Nobody || !m_handedToReader.empty(); });
    }
    m_readerParked = parked;
    m_turnWanted = false;
    m_readSide = side;
}

int QRVPrivilegedToolClient::waiterWakeDescriptor() const
{
    // The reader thread writes to it when it has run a reply handed to it, and when it wants the
    // turn back from a waiter that took it while the reader thread ran such replies aside. Such a
    // reply comes only from a frame read by whoever holds the turn, which the caller does from
    // now on until it waits again: with none of them unfinished, nothing writes to it during this
    // wait, and the wait needs the socket alone.
    return m_unfinishedHandedReplies > 0 ? m_waiterWakeDescriptor : -1;
}

void QRVPrivilegedToolClient::endConnection()
{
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
    std::function<void(const Error &)> errorHandler, ReplyReading reading)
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
    sendRequest(std::move(message), {errorReply(std::move(usingReply)), std::move(errorHandler), reading},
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
