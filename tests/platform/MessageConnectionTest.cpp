/*
 * Exercises property-list messages sent as length-prefixed frames over local sockets: round trips,
 * passed descriptors, bad and split frames, time-outs and shutdown, and then how a listener treats
 * its path. Most tests build a ConnectedPair with both ends in this process, so one thread can
 * send and then receive, the socket's buffer holding the bytes in between. Where a call has to
 * block or overlap with another, a second thread makes it. Raw writes to a descriptor stand in for
 * a peer that does not use the class, with the frame helper adding the length.
 */
#include "platform/Error.h"
#include "platform/MessageConnection.h"
#include "platform/MessageListener.h"
#include "platform/PropertyList.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A listener in a temporary folder and one client connected to it.
struct ConnectedPair
{
    // Declared first and so destroyed last: the socket file's folder outlives the listener and
    // both connections.
    QTemporaryDir folder;
    std::unique_ptr<MessageListener> listener;
    std::unique_ptr<MessageConnection> client;
    std::unique_ptr<MessageConnection> server;

    explicit ConnectedPair(const QString &name = QStringLiteral("service.socket"))
    {
        const QString path = folder.path() + QLatin1Char('/') + name;
        listener = MessageListener::listenOnPath(path);
        // Leaves client and server null, which isValid reports; the tests assert it before they
        // use the pair.
        if (!listener)
            return;
        // Connecting before accepting works on one thread because the kernel queues the connection
        // until accept takes it.
        client = MessageConnection::connectToPath(path);
        server = listener->accept();
    }
    bool isValid() const { return client && server; }
};

// Puts a four-byte big-endian length before the body; 300 becomes 00 00 01 2c. The length is a
// parameter of its own so that a test can announce one that does not match the body.
QByteArray frame(const QByteArray &body, quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    bytes[0] = char(length >> 24);
    bytes[1] = char(length >> 16);
    bytes[2] = char(length >> 8);
    bytes[3] = char(length);
    return bytes + body;
}

} // namespace

TEST(MessageConnection, CarriesDictionariesBothWaysWithKernelCredentials)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.isValid());
    const QVariantMap request{{QStringLiteral("Msg"), QStringLiteral("getVersionString")}, {QStringLiteral("Seq"), 7}};
    ASSERT_TRUE(pair.client->send(request));
    QVariantMap received;
    ASSERT_TRUE(pair.server->receive(&received));
    EXPECT_TRUE(PropertyList::valuesEqual(received, request));

    const MessageConnection::PeerCredentials peer = pair.server->peerCredentials();
    ASSERT_TRUE(peer.valid);
    // Both ends belong to this process, so its own ids are the expected ones.
    EXPECT_EQ(peer.pid, ::getpid());
    EXPECT_EQ(peer.uid, ::geteuid());

    ASSERT_TRUE(pair.server->send({{QStringLiteral("Msg"), QStringLiteral("reply")}, {QStringLiteral("Seq"), 7}}));
    ASSERT_TRUE(pair.client->receive(&received));
    EXPECT_EQ(received.value(QStringLiteral("Msg")).toString(), QStringLiteral("reply"));

    // Every descriptor is close-on-exec.
    EXPECT_TRUE(::fcntl(pair.client->descriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(pair.server->descriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(pair.listener->descriptor(), F_GETFD) & FD_CLOEXEC);
}

// The peer's process descriptor names the process that connected, and is the caller's to close.
TEST(MessageConnection, OffersADescriptorOfThePeersProcess)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.isValid());
    const int descriptor = pair.server->peerProcessDescriptor();
    if (descriptor < 0)
        GTEST_SKIP() << "this kernel offers no process descriptor of a socket's peer: " << std::strerror(errno);
    QFile information(QStringLiteral("/proc/self/fdinfo/%1").arg(descriptor));
    ASSERT_TRUE(information.open(QIODevice::ReadOnly));
    // The newlines on both sides make the whole line match, so that process 12 is not found in a
    // line for 123.
    EXPECT_TRUE(information.readAll().contains(QByteArray("\nPid:\t") + QByteArray::number(::getpid()) + '\n'));
    EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::close(descriptor), 0);
}

TEST(MessageConnection, PassesAFeedbackEndpointWithAMessage)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.isValid());
    std::unique_ptr<MessageConnection> near;
    std::unique_ptr<MessageConnection> far;
    ASSERT_TRUE(MessageConnection::makePair(&near, &far));
    // The descriptor travels beside the bytes. The kernel holds its own reference from the send
    // on, so the sender may close its copy before the server has read the message.
    ASSERT_TRUE(pair.client->send({{QStringLiteral("HasFeedbackEndpoint"), true}}, far->descriptor()));
    far.reset(); // the sender's copy is not needed any more

    QVariantMap received;
    int endpoint = -1;
    ASSERT_TRUE(pair.server->receive(&received, &endpoint));
    ASSERT_GE(endpoint, 0);
    EXPECT_TRUE(::fcntl(endpoint, F_GETFD) & FD_CLOEXEC);
    // The received endpoint is a new descriptor for the same socket as far, so what is sent
    // through it arrives at near.
    MessageConnection feedback(endpoint);
    ASSERT_TRUE(feedback.send({{QStringLiteral("ProgressFraction"), 0.5}}));
    ASSERT_TRUE(near->receive(&received));
    EXPECT_EQ(received.value(QStringLiteral("ProgressFraction")).toDouble(), 0.5);

    // A message without a descriptor gives none.
    ASSERT_TRUE(pair.client->send({{QStringLiteral("Msg"), QStringLiteral("plain")}}));
    // A value that receive has to overwrite, which shows that it reports -1 itself.
    int none = 42;
    ASSERT_TRUE(pair.server->receive(&received, &none));
    EXPECT_EQ(none, -1);
}

TEST(MessageConnection, BadFramesEndTheConnection)
{
    // A well-formed property list whose root is an array, so that only the check for a dictionary
    // can refuse it.
    const QByteArray arrayList = PropertyList::toData(QVariantList{1}, PropertyList::Format::Binary);
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"too long", frame(QByteArray(), MessageConnection::MaximumFrameLength + 1)},
        {"zero length", frame(QByteArray(), 0)},
        {"truncated", frame("bplist00", 100)},
        {"not a property list", frame("garbage!", 8)},
        {"not a dictionary", frame(arrayList, quint32(arrayList.size()))},
    };
    for (const auto &c : cases) {
        ConnectedPair pair;
        ASSERT_TRUE(pair.isValid());
        // Written past send, which would only make good frames. Closing the sending side
        // afterwards matters for the truncated case: it announces 100 bytes and brings 8, and the
        // reader meets the end instead of waiting for the other 92.
        ASSERT_EQ(::write(pair.client->descriptor(), c.bytes.constData(), size_t(c.bytes.size())), c.bytes.size());
        ::shutdown(pair.client->descriptor(), SHUT_WR);
        QVariantMap received;
        Error error;
        EXPECT_FALSE(pair.server->receive(&received, nullptr, &error)) << c.name;
        EXPECT_EQ(error.domain(), Error::POSIXDomain) << c.name;
    }
}

// Frames whose bytes come in pieces, the length split too, read back whole, one after the other
// and with a descriptor that rode with the second frame's first bytes, under a frame time-out.
TEST(MessageConnection, AFrameWrittenInPiecesArrivesWhole)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.isValid());
    // Long enough for the slow writer below, which sends the first frame byte by byte.
    pair.server->setFrameTimeout(30000);
    const QVariantMap first{{QStringLiteral("Msg"), QStringLiteral("first")}, {QStringLiteral("Data"), QByteArray(300, 'f')}};
    const QVariantMap second{{QStringLiteral("Msg"), QStringLiteral("second")}};
    // encodeFrame gives the body alone: the raw write below adds the length with frame, while
    // sendFrame adds it by itself.
    const QByteArray firstBody = MessageConnection::encodeFrame(first);
    const QByteArray secondBody = MessageConnection::encodeFrame(second);
    ASSERT_FALSE(firstBody.isEmpty());
    ASSERT_FALSE(secondBody.isEmpty());
    std::unique_ptr<MessageConnection> feedback;
    std::unique_ptr<MessageConnection> far;
    ASSERT_TRUE(MessageConnection::makePair(&feedback, &far));

    QThread *writer = QThread::create([&] {
        // One byte at a time for the first frame; the second goes out whole with the descriptor.
        const QByteArray bytes = frame(firstBody, quint32(firstBody.size()));
        for (const char byte : bytes) {
            if (::write(pair.client->descriptor(), &byte, 1) != 1)
                return;
            // Lets the reader run between bytes, so that it can meet a frame, or its length, half
            // arrived.
            QThread::yieldCurrentThread();
        }
        qsizetype sent = 0;
        pair.client->sendFrame(secondBody, &sent, true, far->descriptor());
    });
    writer->start();
    QVariantMap received;
    int descriptor = -1;
    ASSERT_TRUE(pair.server->receive(&received, &descriptor));
    EXPECT_TRUE(PropertyList::valuesEqual(received, first));
    // The second frame may already be on its way, but its descriptor must not be given out with
    // the first.
    EXPECT_EQ(descriptor, -1);
    ASSERT_TRUE(pair.server->receive(&received, &descriptor));
    EXPECT_TRUE(PropertyList::valuesEqual(received, second));
    EXPECT_GE(descriptor, 0);
    if (descriptor >= 0)
        ::close(descriptor);
    EXPECT_TRUE(writer->wait(30000));
    delete writer;
}

// Frames that are all waiting when the reader comes are read together, yet each keeps the
// descriptor it was sent with, a long one among them included; a frame that came with the read
// of the one before it shows as readable, though the socket itself holds nothing more.
TEST(MessageConnection, FramesReadTogetherKeepTheirOwnDescriptors)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.isValid());
    struct Sent
    {
        bool withDescriptor;
        qsizetype dataSize;
    };
    // Frames with and without a descriptor alternate, so one handed out too early or too late
    // shows up at a neighbour. All six have to fit in the socket's buffer, because nothing reads
    // until the last is sent.
    const Sent sent[] = {{false, 10}, {true, 10}, {false, 10}, {true, 40 * 1024}, {false, 10}, {true, 10}};
    std::vector<std::unique_ptr<MessageConnection>> kept;
    // A passed descriptor gets a new number in the receiver, so the socket's inode is what
    // identifies it.
    std::vector<ino_t> inodes;
    for (int i = 0; i < int(std::size(sent)); ++i) {
        std::unique_ptr<MessageConnection> near;
        std::unique_ptr<MessageConnection> far;
        ASSERT_TRUE(MessageConnection::makePair(&near, &far));
        struct stat status{};
        ASSERT_EQ(::fstat(far->descriptor(), &status), 0);
        inodes.push_back(status.st_ino);
        const QVariantMap message{{QStringLiteral("Index"), i}, {QStringLiteral("Data"), QByteArray(sent[i].dataSize, 'd')}};
        ASSERT_TRUE(pair.client->send(message, sent[i].withDescriptor ? far->descriptor() : -1));
        // Keeps the socket open, so that its inode number cannot be given to a later pair.
        kept.push_back(std::move(far));
    }
    for (int i = 0; i < int(std::size(sent)); ++i) {
        QVariantMap received;
        // Neither "none" nor a possible descriptor, so a value left untouched fails both branches.
        int descriptor = -2;
        ASSERT_TRUE(pair.server->receive(&received, &descriptor)) << i;
        EXPECT_EQ(received.value(QStringLiteral("Index")).toInt(), i);
        EXPECT_EQ(received.value(QStringLiteral("Data")).toByteArray().size(), sent[i].dataSize) << i;
        if (!sent[i].withDescriptor) {
            EXPECT_EQ(descriptor, -1) << i;
            continue;
        }
        ASSERT_GE(descriptor, 0) << i;
        struct stat status{};
        EXPECT_EQ(::fstat(descriptor, &status), 0);
        EXPECT_EQ(status.st_ino, inodes[size_t(i)]) << i;
        ::close(descriptor);
    }

    const QByteArray one = MessageConnection::encodeFrame({{QStringLiteral("Msg"), QStringLiteral("one")}});
    const QByteArray two = MessageConnection::encodeFrame({{QStringLiteral("Msg"), QStringLiteral("two")}});
    const QByteArray both = frame(one, quint32(one.size())) + frame(two, quint32(two.size()));
    // One write puts both frames in the socket at once, so that the read for the first can bring
    // the second along.
    ASSERT_EQ(::write(pair.client->descriptor(), both.constData(), size_t(both.size())), both.size());
    QVariantMap received;
    ASSERT_TRUE(pair.server->receive(&received));
    EXPECT_EQ(received.value(QStringLiteral("Msg")).toString(), QStringLiteral("one"));
    // Waiting for the end must not take the buffered second frame for it: the peer is still
    // connected, so a wait of 0 ms times out.
    EXPECT_EQ(pair.server->waitUntilReadable(0, -1, MessageConnection::Awaited::End),
              MessageConnection::Readiness::TimedOut);
    EXPECT_EQ(pair.server->waitUntilReadable(0), MessageConnection::Readiness::Readable);
    // Takes the frame that is already in the connection's buffer; the wait after it finds nothing
    // left.
    ASSERT_TRUE(pair.server->receiveReadable(&received));
    EXPECT_EQ(received.value(QStringLiteral("Msg")).toString(), QStringLiteral("two"));
    EXPECT_EQ(pair.server->waitUntilReadable(0), MessageConnection::Readiness::TimedOut);
}

// A frame is decoded where it lies in the connection's buffer: what it held stays whole once the
// next frame's bytes have taken its place in the buffer, or once a long frame's room was let go.
TEST(MessageConnection, ValuesReadFromAFrameOutliveTheBytesTheyCameIn)
{
    struct Case
    {
        const char *what;
        qsizetype dataSize;
    };
    const Case cases[] = {{"short frames", 300}, {"long frames", 100 * 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ConnectedPair pair;
        ASSERT_TRUE(pair.isValid());
        // Two messages of one layout, so that the second's bytes lie where the first's did.
        const auto message = [&](char fill, const QString &text) {
            // Both texts have 7 characters, 280 when repeated, and the fills have equal sizes,
            // which keeps the two layouts alike. The accented letter brings text outside ASCII
            // into the decoding as well.
            return QVariantMap{{QStringLiteral("Data"), QByteArray(c.dataSize, fill)},
                               {QStringLiteral("Text"), text.repeated(40)},
                               {QStringLiteral("List"), QVariantList{QVariantMap{{QStringLiteral("Inner"), QByteArray(20, fill)}},
                                                                     text}}};
        };
        const QVariantMap first = message('a', QStringLiteral("first \u00e9"));
        const QVariantMap second = message('b', QStringLiteral("other \u00e8"));
        QVariantMap firstReceived;
        QVariantMap secondReceived;
        ASSERT_TRUE(pair.client->send(first));
        ASSERT_TRUE(pair.server->receive(&firstReceived));
        ASSERT_TRUE(pair.client->send(second));
        ASSERT_TRUE(pair.server->receive(&secondReceived));
        // Compared only after the second message was read, since a value still pointing into the
        // buffer would look right until then.
        EXPECT_TRUE(PropertyList::valuesEqual(firstReceived, first));
        EXPECT_TRUE(PropertyList::valuesEqual(secondReceived, second));
    }
}

TEST(MessageConnection, APeerThatLeftOrNeverReadsCannotHurtTheSender)
{
    {
        ConnectedPair pair;
        ASSERT_TRUE(pair.isValid());
        pair.server.reset();
        // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
        Error error;
        bool sent = true;
        // One failure among up to three sends is enough; the loop stops at the first.
        for (int i = 0; i < 3 && sent; ++i)
            sent = pair.client->send({{QStringLiteral("Msg"), QStringLiteral("late")}}, -1, &error);
        EXPECT_FALSE(sent);
    }
    {
        ConnectedPair pair;
        ASSERT_TRUE(pair.isValid());
        pair.client->setSendTimeout(200);
        // 64 messages of 1 MiB are far more than the socket's buffer takes, so with nobody
        // reading, a send has to run into the time-out.
        const QVariantMap big{{QStringLiteral("Data"), QByteArray(1024 * 1024, 'x')}};
        QElapsedTimer timer;
        timer.start();
        Error error;
        bool sent = true;
        for (int i = 0; i < 64 && sent; ++i)
            sent = pair.client->send(big, -1, &error);
        EXPECT_FALSE(sent);
        EXPECT_EQ(error.code(), ETIMEDOUT);
        // A wide margin over the 200 ms time-out, so that a slow machine does not fail the test
        // while an endless wait would.
        EXPECT_LT(timer.elapsed(), 5000);
    }
}

TEST(MessageConnection, ShutdownWakesABlockedReader)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.isValid());
    // Starts as true, so that only a failed receive can make the last check pass.
    bool result = true;
    QThread *reader = QThread::create([&] {
        QVariantMap message;
        result = pair.server->receive(&message);
    });
    reader->start();
    // Gives the reader time to block inside receive before the connection is shut down under it.
    QThread::msleep(50);
    pair.server->shutdown();
    EXPECT_TRUE(reader->wait(5000));
    delete reader;
    EXPECT_FALSE(result);
}

TEST(MessageListener, ServesSocketPathsLongerThanTheAddressHolds)
{
    // Deep folders, as temporary system roots have them.
    const QString name = QString(60, QLatin1Char('d')) + QLatin1Char('/') + QString(60, QLatin1Char('e'))
        + QStringLiteral("/service.socket");
    // The name alone has 136 characters, more than the 108 bytes of a Linux socket address. Its
    // folders do not exist yet either, so a valid pair also shows that listening creates them.
    ConnectedPair pair(name);
    ASSERT_TRUE(pair.isValid());
    ASSERT_TRUE(pair.client->send({{QStringLiteral("Msg"), QStringLiteral("hello")}}));
    QVariantMap received;
    EXPECT_TRUE(pair.server->receive(&received));
}

TEST(MessageListener, ReplacesAStaleSocketButNothingElse)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/run/service.socket");
    ASSERT_TRUE(MessageListener::listenOnPath(path)); // left behind when it closes
    // The first listener was a temporary and is gone by now, but its socket file still lies at the
    // path; listening again has to take its place.
    EXPECT_TRUE(MessageListener::listenOnPath(path));

    const QString file = folder.path() + QStringLiteral("/plain");
    // Creates an empty regular file, which the temporary QFile closes at the end of the statement.
    QFile(file).open(QIODevice::WriteOnly);
    Error error;
    EXPECT_FALSE(MessageListener::listenOnPath(file, 0666, &error));
    EXPECT_EQ(error.code(), EEXIST);
    // The refusal must leave the file where it was.
    EXPECT_TRUE(QFile::exists(file));
}

TEST(MessageListener, CloseWakesABlockedAccept)
{
    QTemporaryDir folder;
    auto listener = MessageListener::listenOnPath(folder.path() + QStringLiteral("/s.socket"));
    ASSERT_TRUE(listener);
    // Starts as true, so that the test passes only when accept has returned null.
    bool accepted = true;
    QThread *acceptor = QThread::create([&] { accepted = listener->accept() != nullptr; });
    acceptor->start();
    QThread::msleep(50);
    listener->close();
    // Waiting also orders the acceptor's write to accepted before the read below.
    EXPECT_TRUE(acceptor->wait(5000));
    delete acceptor;
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(MessageListener::inheritedListener()); // nothing was handed to this process
}
