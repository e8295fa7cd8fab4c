#include "platform/MessageConnection.h"

#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "platform/UnixSocketAddress.h"

#include <QMutexLocker>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
// Linux 6.5 and later; the C library's headers may not name it yet.
#define SO_PEERPIDFD 77
#endif

namespace {

Error connectionError(int code, const QString &description)
{
    return Error::posix(code, {{Error::LocalizedDescriptionKey, description}});
}

qint64 steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a connection's read buffer starts with, and the most it keeps between frames.
constexpr size_t DefaultReadCapacity = 16 * 1024;
constexpr size_t KeptReadCapacity = 64 * 1024;

void closeDescriptor(int *descriptor)
{
    if (*descriptor >= 0) {
        ::close(*descriptor);
        *descriptor = -1;
    }
}

} // namespace

MessageConnection::MessageConnection(int descriptor)
    : m_descriptor(descriptor)
{
}

MessageConnection::~MessageConnection()
{
    closePassedDescriptors();
    closeDescriptor(&m_descriptor);
}

std::unique_ptr<MessageConnection> MessageConnection::connectToPath(const QString &socketPath, Error *error)
{
    const UnixSocketAddress address(socketPath);
    if (!address.isValid()) {
        setError(error, connectionError(ENAMETOOLONG, QStringLiteral("The service address is not usable.")));
        return nullptr;
    }
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        setError(error, connectionError(errno, QStringLiteral("No socket for the service connection.")));
        return nullptr;
    }
    int result = 0;
    do {
        result = ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address.address()), address.length());
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        ::close(descriptor);
        setError(error, connectionError(code, QStringLiteral("Could not connect to the service.")));
        return nullptr;
    }
    return std::make_unique<MessageConnection>(descriptor);
}

bool MessageConnection::makePair(std::unique_ptr<MessageConnection> *first, std::unique_ptr<MessageConnection> *second,
                                 Error *error)
{
    int descriptors[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors) != 0) {
        setError(error, connectionError(errno, QStringLiteral("No socket pair for the connection.")));
        return false;
    }
    *first = std::make_unique<MessageConnection>(descriptors[0]);
    *second = std::make_unique<MessageConnection>(descriptors[1]);
    return true;
}

QByteArray MessageConnection::encodeFrame(const QVariantMap &message, Error *error)
{
    Error encodeError;
    const QByteArray body = PropertyList::toData(message, PropertyList::Format::Binary, &encodeError);
    if (body.isEmpty() || quint64(body.size()) > MaximumFrameLength) {
        setError(error, body.isEmpty() ? encodeError : connectionError(EMSGSIZE, QStringLiteral("The message is too long.")));
        return QByteArray();
    }
    return body;
}

bool MessageConnection::send(const QVariantMap &message, int descriptorToPass, Error *error)
{
    const QByteArray body = encodeFrame(message, error);
    if (body.isEmpty())
        return false;
    qsizetype sent = 0;
    return sendFrame(body, &sent, true, descriptorToPass, error);
}

bool MessageConnection::sendFrame(const QByteArray &body, qsizetype *sent, bool wait, int descriptorToPass, Error *error)
{
    // The length and the body go out in one call from where they are, never copied into one
    // buffer first.
    const quint32 length = quint32(body.size());
    unsigned char prefix[4] = {uchar(length >> 24), uchar(length >> 16), uchar(length >> 8), uchar(length)};
    const qsizetype total = frameLength(body);

    QMutexLocker locker(&m_sendMutex);
    if (m_descriptor < 0) {
        setError(error, connectionError(ENOTCONN, QStringLiteral("The connection is closed.")));
        return false;
    }
    bool descriptorPending = descriptorToPass >= 0 && *sent == 0;
    while (*sent < total) {
        iovec vectors[2];
        size_t count = 0;
        if (*sent < qsizetype(sizeof prefix))
            vectors[count++] = {prefix + *sent, size_t(qsizetype(sizeof prefix) - *sent)};
        const qsizetype bodyOffset = qMax<qsizetype>(*sent - qsizetype(sizeof prefix), 0);
        if (bodyOffset < body.size())
            vectors[count++] = {const_cast<char *>(body.constData()) + bodyOffset, size_t(body.size() - bodyOffset)};
        msghdr header{};
        header.msg_iov = vectors;
        header.msg_iovlen = count;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (descriptorPending) {
            // The descriptor rides with the first bytes of the frame, so the receiver finds it
            // while reading that frame.
            std::memset(control, 0, sizeof control);
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr *item = CMSG_FIRSTHDR(&header);
            item->cmsg_level = SOL_SOCKET;
            item->cmsg_type = SCM_RIGHTS;
            item->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(item), &descriptorToPass, sizeof(int));
        }
        const ssize_t written = ::sendmsg(m_descriptor, &header, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            const int code = errno == EAGAIN ? ETIMEDOUT : errno;
            setError(error, connectionError(code, QStringLiteral("Could not send to the peer.")));
            return false;
        }
        descriptorPending = false;
        *sent += written;
    }
    return true;
}

void MessageConnection::reserveBuffer(size_t limit)
{
    if (m_readStart + limit <= m_readCapacity)
        return;
    const size_t held = m_readEnd - m_readStart;
    if (limit > m_readCapacity) {
        auto grown = std::make_unique_for_overwrite<char[]>(limit);
        if (held > 0)
            std::memcpy(grown.get(), m_readBuffer.get() + m_readStart, held);
        m_readBuffer = std::move(grown);
        m_readCapacity = limit;
    } else {
        std::memmove(m_readBuffer.get(), m_readBuffer.get() + m_readStart, held);
    }
    for (PassedDescriptor &passed : m_passedDescriptors)
        passed.position -= m_readStart;
    m_readStart = 0;
    m_readEnd = held;
}

bool MessageConnection::fillBuffer(size_t minimum, size_t limit, Error *error, bool waitFirst, qint64 deadline,
                                   bool withinFrame)
{
    const auto timedOut = [&] {
        setError(error, connectionError(ETIMEDOUT, QStringLiteral("The peer took too long to send a message.")));
        return false;
    };
    bool wait = waitFirst;
    while (m_readEnd - m_readStart < minimum) {
        if (deadline > 0 && deadline - steadyMilliseconds() <= 0)
            return timedOut();
        if (wait) {
            // Waiting in poll for bytes to read, never in a blocking read: a blocked read is woken
            // as well each time the peer takes bytes this end sent, which here is every reply.
            const qint64 left = deadline > 0 ? deadline - steadyMilliseconds() : 0;
            const int timeout = deadline > 0 ? int(qBound<qint64>(1, left, qint64(1000 * 1000)))
                                             : (m_receiveTimeout > 0 ? m_receiveTimeout.load() : -1);
            pollfd ready{m_descriptor, POLLIN, 0};
            const int polled = ::poll(&ready, 1, timeout);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0) {
                setError(error, connectionError(errno, QStringLiteral("Could not read from the peer.")));
                return false;
            }
            if (polled == 0) {
                if (deadline > 0)
                    continue;
                // The receive time-out; callers are told of the time-out itself.
                setError(error, connectionError(ETIMEDOUT, QStringLiteral("Could not read from the peer.")));
                return false;
            }
        }
        reserveBuffer(limit);
        iovec vector{m_readBuffer.get() + m_readEnd, m_readStart + limit - m_readEnd};
        msghdr header{};
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t count = ::recvmsg(m_descriptor, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (count < 0 && errno == EINTR)
            continue;
        const int readError = errno;
        // A read that brings descriptors ends with the first bytes of what they were sent with:
        // the kernel stops a read after the bytes that carried them, and a sender passes a frame's
        // descriptor with the frame's first bytes. So they belong to the frame that holds the
        // last byte read.
        bool keptOne = withinFrame && !m_passedDescriptors.empty() && m_passedDescriptors.back().position >= m_readStart;
        for (cmsghdr *item = CMSG_FIRSTHDR(&header); count >= 0 && item; item = CMSG_NXTHDR(&header, item)) {
            if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t descriptors = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < descriptors; ++i) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
                if (keptOne || count == 0) {
                    ::close(passed);
                } else {
                    m_passedDescriptors.push_back({m_readEnd + size_t(count) - 1, passed});
                    keptOne = true;
                }
            }
        }
        if (count < 0 && (readError == EAGAIN || readError == EWOULDBLOCK)) {
            wait = true;
            continue;
        }
        if (count <= 0) {
            setError(error, count == 0 ? connectionError(ECONNRESET, QStringLiteral("The peer closed the connection."))
                                       : connectionError(readError, QStringLiteral("Could not read from the peer.")));
            return false;
        }
        m_readEnd += size_t(count);
        wait = false;
    }
    return true;
}

int MessageConnection::takeDescriptorOfFrame(size_t start, size_t end)
{
    int taken = -1;
    auto passed = m_passedDescriptors.begin();
    for (; passed != m_passedDescriptors.end() && passed->position < end; ++passed) {
        if (taken < 0 && passed->position >= start)
            taken = passed->descriptor;
        else
            ::close(passed->descriptor);
    }
    m_passedDescriptors.erase(m_passedDescriptors.begin(), passed);
    return taken;
}

void MessageConnection::closePassedDescriptors()
{
    for (const PassedDescriptor &passed : m_passedDescriptors)
        ::close(passed.descriptor);
    m_passedDescriptors.clear();
}

bool MessageConnection::decodeFrame(const QByteArray &body, QVariantMap *message, Error *error)
{
    // The transport speaks binary lists only; the XML reader is not for bytes from a peer.
    if (!body.startsWith("bplist00")) {
        setError(error, connectionError(EBADMSG, QStringLiteral("The peer sent a malformed message.")));
        return false;
    }
    Error parseError;
    const QVariant value = PropertyList::fromData(
        body, PropertyList::Limits{PropertyList::MaximumDepth, MaximumFrameNodes, MaximumFrameExpandedSize}, &parseError);
    if (value.typeId() != QMetaType::QVariantMap) {
        setError(error, connectionError(EBADMSG, QStringLiteral("The peer sent a malformed message.")));
        return false;
    }
    *message = value.toMap();
    return true;
}

bool MessageConnection::receive(QVariantMap *message, int *passedDescriptor, Error *error)
{
    return receiveFrame(message, passedDescriptor, error, true);
}

bool MessageConnection::receiveReadable(QVariantMap *message, int *passedDescriptor, Error *error)
{
    return receiveFrame(message, passedDescriptor, error, false);
}

MessageConnection::Readiness MessageConnection::waitUntilReadable(int milliseconds, int wakeDescriptor,
                                                                  Awaited awaited) const
{
    if (m_descriptor < 0)
        return Readiness::Failed;
    const qint64 deadline = milliseconds > 0 ? steadyMilliseconds() + milliseconds : 0;
    // The peer's close shows as POLLRDHUP (and POLLHUP, POLLERR, which poll always reports).
    // The next frame may have come with the last read already.
    if (awaited == Awaited::Frame && m_bufferedBytes.load())
        return Readiness::Readable;
    const short events = awaited == Awaited::Frame ? short(POLLIN) : short(POLLRDHUP);
    for (;;) {
        pollfd ready[2] = {{m_descriptor, events, 0}, {wakeDescriptor, POLLIN, 0}};
        const int timeout = milliseconds > 0 ? int(qMax<qint64>(0, deadline - steadyMilliseconds())) : milliseconds;
        const int polled = ::poll(ready, wakeDescriptor >= 0 ? 2 : 1, timeout);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return Readiness::Failed;
        // An error or hang-up is for the read to find and report.
        if (ready[0].revents != 0)
            return Readiness::Readable;
        if (polled > 0)
            return Readiness::Woken;
        return Readiness::TimedOut;
    }
}

bool MessageConnection::receiveFrame(QVariantMap *message, int *passedDescriptor, Error *error, bool waitFirst)
{
    if (m_descriptor < 0)
        return false;
    // The wait for a frame's first byte is the receive time-out's; the rest of the frame then has
    // to come within the frame time-out.
    qint64 deadline = 0;
    const auto startFrame = [&] {
        if (m_frameTimeout > 0)
            deadline = steadyMilliseconds() + m_frameTimeout;
        return true;
    };
    // A read before the length is known takes whatever the socket holds; one after it only the
    // rest of this frame.
    const size_t anyLimit = qMax(m_readCapacity, DefaultReadCapacity);
    const bool begun = m_readEnd > m_readStart;
    bool ok = false;
    int descriptor = -1;
    // The body is read where it lies in the buffer: the reader copies whatever it keeps (its
    // nodes own their bytes), so nothing refers to the buffer once the frame is decoded. Nobody
    // else writes to the buffer meanwhile (one thread reads at a time, and the next read is this
    // thread's next frame); a long frame's room is let go only after its decoding.
    std::unique_ptr<char[]> spentRoom;
    QByteArray body;
    if ((begun || fillBuffer(1, anyLimit, error, waitFirst)) && startFrame()
        && fillBuffer(4, anyLimit, error, false, deadline)) {
        const auto *prefix = reinterpret_cast<const unsigned char *>(m_readBuffer.get() + m_readStart);
        const quint32 length = (quint32(prefix[0]) << 24) | (quint32(prefix[1]) << 16) | (quint32(prefix[2]) << 8) | prefix[3];
        if (length == 0 || length > MaximumFrameLength) {
            setError(error, connectionError(EMSGSIZE, QStringLiteral("The peer sent a frame of a wrong length.")));
        } else if (const size_t frame = size_t(length) + 4; fillBuffer(frame, frame, error, false, deadline, true)) {
            body = QByteArray::fromRawData(m_readBuffer.get() + m_readStart + 4, qsizetype(length));
            descriptor = takeDescriptorOfFrame(m_readStart, m_readStart + frame);
            m_readStart += frame;
            if (m_readStart == m_readEnd) {
                m_readStart = m_readEnd = 0;
                // A long frame's room is given back once it is handled.
                if (m_readCapacity > KeptReadCapacity) {
                    spentRoom = std::move(m_readBuffer);
                    m_readCapacity = 0;
                }
            }
            ok = true;
        }
    }
    m_bufferedBytes.store(m_readEnd > m_readStart);
    if (ok)
        ok = decodeFrame(body, message, error);
    if (ok && passedDescriptor)
        *passedDescriptor = descriptor;
    else
        closeDescriptor(&descriptor);
    return ok;
}

int MessageConnection::peerProcessDescriptor(int *failure) const
{
    int descriptor = -1;
    socklen_t length = sizeof descriptor;
    int code = 0;
    if (m_descriptor < 0)
        code = EBADF;
    else if (::getsockopt(m_descriptor, SOL_SOCKET, SO_PEERPIDFD, &descriptor, &length) != 0)
        code = errno;
    else if (length != sizeof descriptor)
        code = EINVAL;
    if (failure)
        *failure = code;
    return code == 0 ? descriptor : -1;
}

MessageConnection::PeerCredentials MessageConnection::peerCredentials() const
{
    PeerCredentials credentials;
    ucred kernel{};
    socklen_t length = sizeof kernel;
    if (m_descriptor >= 0 && ::getsockopt(m_descriptor, SOL_SOCKET, SO_PEERCRED, &kernel, &length) == 0
        && length == sizeof kernel) {
        credentials.valid = true;
        credentials.pid = kernel.pid;
        credentials.uid = kernel.uid;
        credentials.gid = kernel.gid;
        // The kernel tells how much room the list needs when the first guess is too small.
        std::vector<gid_t> groups(32);
        for (int attempt = 0; attempt < 2; ++attempt) {
            socklen_t size = socklen_t(groups.size() * sizeof(gid_t));
            if (::getsockopt(m_descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
                for (size_t i = 0; i < size / sizeof(gid_t); ++i)
                    credentials.groups.append(groups[i]);
                break;
            }
            if (errno != ERANGE)
                break;
            groups.resize(size / sizeof(gid_t) + 1);
        }
    }
    return credentials;
}

void MessageConnection::setSendTimeout(int milliseconds)
{
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void MessageConnection::setReceiveTimeout(int milliseconds)
{
    m_receiveTimeout = milliseconds;
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void MessageConnection::shutdown()
{
    if (m_descriptor >= 0)
        ::shutdown(m_descriptor, SHUT_RDWR);
}
