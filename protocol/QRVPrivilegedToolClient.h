#pragma once

#include "platform/Error.h"
#include "protocol/QRVPrivilegedToolProtocol.h"

#include <QHash>
#include <QMutex>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/types.h>

class MessageConnection;

// The client's end of the connection to the privileged helper: it sends each call of the
// helper's protocol as a message and runs the reply, matched by sequence number, on the thread
// that reads it when the answer comes (answers may come in any order). That is the client's
// reader thread, unless a caller waits in waitForReplies: such a caller reads the connection
// itself while the reader thread stands aside, so that a reply comes straight to the thread that
// waits for it, and runs whatever other reply it reads meanwhile, except those of calls that asked
// for the reader thread alone, which it hands to that thread. An operation's feedback receiver
// gets a socket pair of its own, whose far end travels with the request; its messages are handed
// to the receiver on a thread of that pair, in the order they arrive.
//
// The connection is made only to a service whose listening end belongs to root: the salt, the
// tokens and the password sent here are for the real helper only.
class QRVPrivilegedToolClient : public QRVPrivilegedToolProtocol
{
public:
    // How long connecting waits for the helper's greeting, which a supervisor delays while it
    // starts the helper.
    static constexpr int GreetingTimeoutMs = 30000;

    // Connects to the Mach service's socket under the system root.
    static std::unique_ptr<QRVPrivilegedToolClient> connectToService(const QString &serviceName, Error *error = nullptr);
    // Connects to a socket location (already mapped under the system root).
    static std::unique_ptr<QRVPrivilegedToolClient> connectToSocket(const QString &socketLocation,
                                                                   Error *error = nullptr);
    // Ends the connection; replies not yet come are dropped.
    ~QRVPrivilegedToolClient() override;

    QRVPrivilegedToolClient(const QRVPrivilegedToolClient &) = delete;
    QRVPrivilegedToolClient &operator=(const QRVPrivilegedToolClient &) = delete;

    // The helper's process identifier from its greeting; 0 once the connection has ended.
    pid_t processIdentifier() const { return m_helperPID.load(); }
    // Runs once on the reader thread when the connection ends, whichever end closed it.
    void setInvalidationHandler(std::function<void()> handler);
    // Ends the connection now.
    void invalidate();

    // Reads replies on the calling thread and runs each as the reader thread would (a reply for
    // the reader thread alone goes to that thread, and done() is asked again once it ran), until
    // done() holds, the connection has ended (its pending calls then have had their errors) or timeout
    // has passed; returns done(). The reader thread stands aside meanwhile; several threads may
    // wait at once, one of them reading for all. done() is asked with the client's lock held:
    // it may look at what a reply set, never call the client. A reply run on the waiting thread
    // must not end the client. On the reader thread (inside a reply's handler) it runs the
    // replies for that thread alone itself, and holds no turn at reading while they run.
    bool waitForReplies(const std::function<bool()> &done, std::chrono::milliseconds timeout);

    // Asks the helper to check the password of the user this process runs as; the reply is null
    // when the helper accepted it. Operations that need an administrator pass the helper's peer
    // check for a while afterwards.
    void authenticateClient(const QString &password, std::function<void(const Error &error)> reply,
                            std::function<void(const Error &error)> errorHandler = {});

    void getVersionStringUsingReply(std::function<void(const QString &version)> reply) override;
    // The same; errorHandler hears of a connection that ended before the reply came.
    void getVersionStringUsingReply(std::function<void(const QString &version)> reply,
                                    std::function<void(const Error &error)> errorHandler);
    void registerClientWithPID(int pid, std::function<void(const QByteArray &salt)> usingSaltReply) override;
    void unregisterClientWithPID(int pid) override;
    void performPrivilegedOperation(quint64 code, const QByteArray &withToken,
                                    std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedbackEndpoint,
                                    const std::optional<QVariantList> &arguments,
                                    std::function<void(const Error &error)> usingReply) override;
    // Who reads a call's reply off the connection. The reader thread does, unless the caller
    // says it goes on to wait for the reply in waitForReplies: then the reader thread is not woken
    // for that reply at all (it only watches for the connection's end), and whoever waits next
    // reads it; the reader thread still does when it reads for other calls meanwhile. A reply
    // whose handler may take a while (it waits for the operation's last feedback) is for the
    // reader thread alone, which runs it holding no turn at reading: a waiter that reads it hands
    // it over rather than hold up its own caller with it, and goes on reading meanwhile.
    enum class ReplyReading { ByReaderThread, ByWaitingCaller, ByReaderThreadOnly };

    // The same, with a handler that runs instead of the reply when the connection ends first or
    // the request cannot be sent.
    void performPrivilegedOperation(quint64 code, const QByteArray &withToken,
                                    std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedbackEndpoint,
                                    const std::optional<QVariantList> &arguments,
                                    std::function<void(const Error &error)> usingReply,
                                    std::function<void(const Error &error)> errorHandler,
                                    ReplyReading reading = ReplyReading::ByReaderThread);
    void cancelPrivilegedOperation(quint64 code, const QByteArray &previouslyAuthorizedWithToken,
                                   const std::optional<QVariantList> &arguments) override;

private:
    struct Pending
    {
        // Gets the reply dictionary; false when it has the wrong types.
        std::function<bool(const QVariantMap &reply)> onReply;
        std::function<void(const Error &error)> onError;
        ReplyReading reading = ReplyReading::ByReaderThread;
    };
    struct FeedbackReader
    {
        std::shared_ptr<MessageConnection> connection;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    explicit QRVPrivilegedToolClient(std::shared_ptr<MessageConnection> connection, pid_t helperPID);

    // Who reads the connection now: the socket has one reader at a time, which takes frames
    // whole. Waiting to read is no turn.
    enum class ReadSide { Nobody, ReaderThread, Waiter };

    void sendRequest(QVariantMap message, Pending pending, int descriptorToPass = -1);
    void readReplies();
    // Whether the reader thread is to look out for the reply of a call read this way.
    static bool readsOnReaderThread(ReplyReading reading) { return reading != ReplyReading::ByWaitingCaller; }
    // Reads the next frame, which the connection has shown readable, and runs its reply; false
    // when the connection is over (ended, or a frame this protocol does not speak).
    bool readReply();
    // Runs the first reply handed to the reader thread, with m_readMutex unlocked meanwhile; false
    // when there was none.
    bool runHandedReply(std::unique_lock<std::mutex> &lock);
    // A waiter on the thread that reads now, from a reply it runs: it goes on reading itself.
    // On the reader thread it runs the replies handed to it meanwhile, holding no turn then.
    bool waitForRepliesWhileReading(const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline);
    // Runs the replies handed to the reader thread, from a wait on it that holds the turn:
    // gives the turn up meanwhile and takes it back; with m_readMutex held.
    void runHandedRepliesAside(std::unique_lock<std::mutex> &lock);
    // What a waiter that is about to read waits on beside the socket: the descriptor the reader
    // thread writes once it has run a reply handed to it, while any such reply is unfinished;
    // -1 otherwise. With m_readMutex held.
    int waiterWakeDescriptor() const;
    void endConnection();
    // Makes the reader thread leave its wait for the connection; with m_readMutex held.
    void wakeReader();
    void failPending(const Error &error);
    void startFeedbackReader(std::shared_ptr<MessageConnection> connection,
                             std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> receiver);

    std::shared_ptr<MessageConnection> m_connection;
    std::atomic<pid_t> m_helperPID{0};
    std::atomic<qint64> m_nextSequence{1};
    QMutex m_mutex;
    QHash<qint64, Pending> m_pending;
    std::function<void()> m_invalidationHandler;
    bool m_invalidated = false;
    std::list<FeedbackReader> m_feedbackReaders;

    // The turns at reading, apart from m_mutex, which the replies' handlers may take.
    std::mutex m_readMutex;
    std::condition_variable m_readerTurn;
    std::condition_variable m_waiterTurn;
    ReadSide m_readSide = ReadSide::Nobody;
    // The reader thread waits to take back the turn it gave up inside a reply's handler.
    bool m_turnWanted = false;
    int m_waiters = 0;
    // How often a waiter took its turn: what the reader thread saw ready before one did may be
    // gone.
    quint64 m_waiterReads = 0;
    // What the reader thread waits for: frames only while replies it is to read are due.
    enum class ReaderWait { None, Frames, End };
    ReaderWait m_readerWait = ReaderWait::None;
    bool m_readerParked = false;
    // The calls whose replies the reader thread is to read that have not had them.
    std::atomic<int> m_readerDue{0};
    // Replies for the reader thread alone, read and not yet run, in the order they came.
    std::deque<std::pair<Pending, QVariantMap>> m_handedToReader;
    // Those, and the one the reader thread runs now, if any.
    int m_unfinishedHandedReplies = 0;
    // Written by a waiter to move the reader thread out of its wait for the connection.
    int m_wakeDescriptor = -1;
    // Written by the reader thread when it ran a reply a waiter handed it: the waiter that reads
    // looks at its condition again.
    int m_waiterWakeDescriptor = -1;
    bool m_wakePending = false;
    // Someone read the end; the reader thread then fails what is pending and tells of the end.
    bool m_ending = false;
    bool m_ended = false;
    std::thread m_reader;
};
