#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <vector>

#include <sys/types.h>

class Error;

// One end of a connection to a service: a Unix stream socket carrying length-prefixed binary
// property lists, each holding one dictionary (a 4-byte big-endian length, then the list). A
// message may carry one open descriptor (SCM_RIGHTS), which is how an operation's feedback
// endpoint travels. This stands in for the platform's inter-process connections.
//
// Every descriptor made here is close-on-exec, and writes never raise SIGPIPE: a peer that goes
// away must not take the process with it.
class MessageConnection
{
public:
    // Frames longer than this close the connection: no message of the system comes near it, and a
    // hostile peer must not make the reader allocate without bound.
    static constexpr quint32 MaximumFrameLength = 16 * 1024 * 1024;
    // What one frame may expand to once parsed, however its bytes share objects: a frame is read
    // into memory whole, so these bound what each connection can make the reader build.
    static constexpr qint64 MaximumFrameNodes = 128 * 1024;
    static constexpr qint64 MaximumFrameExpandedSize = 2 * qint64(MaximumFrameLength);

    struct PeerCredentials
    {
        bool valid = false;
        pid_t pid = -1;
        uid_t uid = uid_t(-1);
        gid_t gid = gid_t(-1);
        // The supplementary groups the peer's process carried at connection time.
        QList<gid_t> groups;
    };

    // Takes over a connected socket.
    explicit MessageConnection(int descriptor);
    ~MessageConnection();

    MessageConnection(const MessageConnection &) = delete;
    MessageConnection &operator=(const MessageConnection &) = delete;

    static std::unique_ptr<MessageConnection> connectToPath(const QString &socketPath, Error *error = nullptr);
    // A connected pair, as for a feedback endpoint whose far end is passed to the peer.
    static bool makePair(std::unique_ptr<MessageConnection> *first, std::unique_ptr<MessageConnection> *second,
                         Error *error = nullptr);

    // Sends one message, with descriptorToPass (not taken over; -1 for none) attached. Safe to call
    // from several threads; messages never interleave. Fails when the peer is gone or does not
    // read for longer than the send time-out.
    bool send(const QVariantMap &message, int descriptorToPass = -1, Error *error = nullptr);

    // The body of the frame that carries message (the length goes in front of it when it is
    // sent); empty, with the error, for a message that cannot be encoded or is too long.
    static QByteArray encodeFrame(const QVariantMap &message, Error *error = nullptr);
    // Sends the rest of the frame of an encoded body: *sent counts the frame's bytes already
    // written, its length included, and grows. With wait, it returns once the whole frame is out
    // (false on an error or the send time-out); without, it writes what the socket takes now and
    // returns true with the rest left. The caller keeps frames from interleaving: nothing else
    // may be sent on the connection until this frame is out.
    bool sendFrame(const QByteArray &body, qsizetype *sent, bool wait, int descriptorToPass = -1, Error *error = nullptr);
    // The frame's whole length on the wire.
    static qsizetype frameLength(const QByteArray &body) { return body.size() + 4; }

    // Blocks until one message has arrived. A descriptor that came with it is returned in
    // *passedDescriptor (the caller owns it; -1 when none; extra ones are closed). False at the end
    // of the stream, on a read error, or for a frame that is too long, does not parse or holds no
    // dictionary: the connection is then of no further use.
    bool receive(QVariantMap *message, int *passedDescriptor = nullptr, Error *error = nullptr);
    // The same for a caller that has just seen the connection readable (waitUntilReadable), which
    // reads at once instead of asking poll again. Only for a caller that alone reads the
    // connection: bytes another reader took would leave it waiting for the next frame.
    bool receiveReadable(QVariantMap *message, int *passedDescriptor = nullptr, Error *error = nullptr);

    enum class Readiness { Readable, Woken, TimedOut, Failed };
    // What a wait is for: the next frame, or only the end of the stream (the peer closed or
    // failed), which frames arriving meanwhile do not interrupt.
    enum class Awaited { Frame, End };
    // Waits until the next frame's first bytes or the end of the stream can be read (Readable),
    // wakeDescriptor (-1 for none) becomes readable (Woken: a thread that wants this one to stop
    // waiting writes to it), or milliseconds have passed (-1 waits for ever). Reads nothing.
    Readiness waitUntilReadable(int milliseconds, int wakeDescriptor = -1, Awaited awaited = Awaited::Frame) const;

    // The dictionary of one frame's body: a binary property list within the frame limits, holding
    // no string with NUL. Anything else, the XML form included, is refused with EBADMSG.
    static bool decodeFrame(const QByteArray &body, QVariantMap *message, Error *error = nullptr);

    // The peer's process, user and group as the kernel recorded them at connection time.
    PeerCredentials peerCredentials() const;
    // A process descriptor (pidfd) of the peer's process, the very process the kernel names in
    // peerCredentials(), whatever has its identifier by now; the caller owns it. -1 where there is
    // none, and then *failure (when asked for) tells why: ENOPROTOOPT where the kernel does not
    // offer one at all; anything else where it does, but the peer's process has ended and been
    // reaped (its identifier free for another process) or the connection is closed.
    int peerProcessDescriptor(int *failure = nullptr) const;

    // How long one send may wait for the peer to read; 0 waits for ever.
    void setSendTimeout(int milliseconds);
    // How long one receive may wait for the next bytes; 0 waits for ever.
    void setReceiveTimeout(int milliseconds);
    // How long a frame may take from its first byte to its last, however steadily its bytes
    // trickle in; 0 waits for ever.
    void setFrameTimeout(int milliseconds) { m_frameTimeout = milliseconds; }
    // Ends the connection in both directions; a receive blocked in another thread returns false.
    void shutdown();
    int descriptor() const { return m_descriptor; }

private:
    // A descriptor that came with a read, and where: at the last byte that read gave.
    struct PassedDescriptor
    {
        size_t position = 0;
        int descriptor = -1;
    };

    bool receiveFrame(QVariantMap *message, int *passedDescriptor, Error *error, bool waitFirst);
    // Reads into the buffer until it holds at least minimum bytes from m_readStart, each read
    // asking for at most up to limit (bytes from m_readStart). Waits only for bytes to read
    // (waitFirst: before the first try, as for the next frame), each wait at most the receive
    // time-out; with a deadline (milliseconds of the steady clock, 0 for none) fails with
    // ETIMEDOUT once it has passed.
    // withinFrame: limit is the end of the frame being read, so every descriptor this brings is
    // that frame's.
    bool fillBuffer(size_t minimum, size_t limit, Error *error, bool waitFirst, qint64 deadline = 0,
                    bool withinFrame = false);
    // Room in the buffer for limit bytes from m_readStart.
    void reserveBuffer(size_t limit);
    // Hands the frame at [start, end) of the buffer the descriptor that came with it, if any,
    // and closes the other descriptors that came within or before it.
    int takeDescriptorOfFrame(size_t start, size_t end);
    void closePassedDescriptors();

    int m_descriptor = -1;
    std::atomic<int> m_frameTimeout{0};
    std::atomic<int> m_receiveTimeout{0};
    QMutex m_sendMutex;

    // What was read and not yet handed out: [m_readStart, m_readEnd) of m_readBuffer. A read
    // takes what the socket holds, so one call usually brings a frame's length and body, and
    // often the frames after it. Only one thread reads at a time; m_bufferedBytes lets a wait on
    // another thread see that the next frame has begun to arrive already.
    std::unique_ptr<char[]> m_readBuffer;
    size_t m_readCapacity = 0;
    size_t m_readStart = 0;
    size_t m_readEnd = 0;
    std::vector<PassedDescriptor> m_passedDescriptors;
    std::atomic<bool> m_bufferedBytes{false};
};
