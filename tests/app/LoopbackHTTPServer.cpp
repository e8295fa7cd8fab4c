/*
 * Serves canned HTTP answers on the loopback address, plain or over TLS, for tests of a client.
 * Certificates are made once per process by running openssl, for two unrelated authorities, so
 * that a server can present a chain the client accepts or one it does not. A connection passes
 * from the listening server to a per-socket request buffer; once the request's head is complete,
 * its path selects the response, which is sent at once, in single bytes on a timer, or not at all.
 * Everything runs on Qt signals, so an event loop has to be running.
 */
#include "LoopbackHTTPServer.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace {

// Runs in the given folder, which lets callers pass bare file names. On failure the message holds
// the arguments and what openssl printed, with standard error merged in because openssl reports
// its errors there.
bool runOpenSSL(const QString &folder, const QStringList &arguments, QString *failure)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // The exit code means something only after a normal exit, hence the order. A missing openssl
    // program also ends here, as waitForFinished is then false.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure = QStringLiteral("openssl %1: %2").arg(arguments.join(' '), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// An unreadable file gives empty data, which becomes a null certificate or key and is caught by
// the isValid test in shared().
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An authority named name, and a server certificate for the loopback address that it signs.
bool makeAuthorityAndServer(const QString &folder, const QString &name, QString *failure)
{
    // The -nodes option leaves the private key without a passphrase, so QSslKey can read it later
    // without being given one.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before the last openssl command reads it.
    extensions.close();
    // Three commands, each needing the files of the one before: a self-signed authority, a server
    // key with its signing request, and the request signed by the authority. The first failure
    // stops the chain and leaves its message. The extensions are handed to the signing step,
    // because that is where they enter the certificate.
    return runOpenSSL(folder,
                      QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                          QStringList{QStringLiteral("-keyout"), name + QStringLiteral("-ca.key"), QStringLiteral("-out"),
                                      name + QStringLiteral("-ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=%1 Test Authority").arg(name),
                                      QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                      QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                      failure) &&
           runOpenSSL(folder,
                      QStringList{QStringLiteral("req")} + ecKey +
                          QStringList{QStringLiteral("-keyout"), name + QStringLiteral("-server.key"), QStringLiteral("-out"),
                                      name + QStringLiteral("-server.csr"), QStringLiteral("-subj"),
                                      QStringLiteral("/CN=127.0.0.1")},
                      failure) &&
           runOpenSSL(folder,
                      {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral("-server.csr"),
                       QStringLiteral("-CA"), name + QStringLiteral("-ca.pem"), QStringLiteral("-CAkey"),
                       name + QStringLiteral("-ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                       name + QStringLiteral("-server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                      failure);
}

} // namespace

const TestCertificates &TestCertificates::shared()
{
    // Made on first use and then kept, a failure included: after one failed attempt later callers
    // get the same invalid result with its message.
    static const TestCertificates certificates = [] {
        TestCertificates made;
        // The folder is deleted when this lambda returns, so all that is needed must be loaded
        // into memory before then.
        QTemporaryDir folder;
        if (!makeAuthorityAndServer(folder.path(), QStringLiteral("trusted"), &made.failure) ||
            !makeAuthorityAndServer(folder.path(), QStringLiteral("stranger"), &made.failure))
            return made;
        const QString path = folder.path() + QLatin1Char('/');
        made.authority = QSslCertificate(readFile(path + QStringLiteral("trusted-ca.pem")));
        made.serverCertificate = QSslCertificate(readFile(path + QStringLiteral("trusted-server.pem")));
        made.serverKey = QSslKey(readFile(path + QStringLiteral("trusted-server.key")), QSsl::Ec);
        // The stranger's authority is not kept. A client that trusts only the authority above
        // therefore has no way to verify this certificate, although it names the right address.
        made.strangerCertificate = QSslCertificate(readFile(path + QStringLiteral("stranger-server.pem")));
        made.strangerKey = QSslKey(readFile(path + QStringLiteral("stranger-server.key")), QSsl::Ec);
        made.isValid = !made.authority.isNull() && !made.serverCertificate.isNull() && !made.serverKey.isNull() &&
                       !made.strangerCertificate.isNull() && !made.strangerKey.isNull();
        if (!made.isValid)
            made.failure = QStringLiteral("the certificates openssl made could not be read");
        return made;
    }();
    return certificates;
}

LoopbackHTTPServer::LoopbackHTTPServer(Transport transport)
    : m_transport(transport)
{
    if (transport == Transport::PlainHTTP) {
        m_server = std::make_unique<QTcpServer>();
    } else {
        const TestCertificates &certificates = TestCertificates::shared();
        // Leaves m_server null and nothing listening; baseURL() then reports port 0.
        if (!certificates.isValid)
            return;
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        const bool trusted = transport == Transport::TrustedHTTPS;
        configuration.setLocalCertificate(trusted ? certificates.serverCertificate : certificates.strangerCertificate);
        configuration.setPrivateKey(trusted ? certificates.serverKey : certificates.strangerKey);
        // The server asks clients for no certificate. Whether the client accepts the server's is
        // decided on the client's side alone.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(configuration);
        m_server = std::move(server);
    }
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several queued connections, so the queue is emptied until it
        // returns null.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
    // No port is given, so the system picks a free one, which baseURL() reads back. Servers of
    // parallel test runs do not collide.
    m_server->listen(QHostAddress::LocalHost);
}

LoopbackHTTPServer::~LoopbackHTTPServer() = default;

QUrl LoopbackHTTPServer::baseURL() const
{
    const QString scheme = m_transport == Transport::PlainHTTP ? QStringLiteral("http") : QStringLiteral("https");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(m_server ? m_server->serverPort() : 0));
}

// Replaces the whole response for the path: status, headers and delays set earlier do not survive,
// as only the body is filled in here.
void LoopbackHTTPServer::setBody(const QString &path, const QByteArray &body)
{
    Response response;
    response.body = body;
    setResponse(path, response);
}

void LoopbackHTTPServer::serve(QTcpSocket *socket)
{
    // Takes the socket away from the listening server, which would otherwise be its parent and
    // delete it along with itself.
    socket->setParent(this);
    // Lives on the heap because a request's head may arrive over several readyRead signals and the
    // pieces must be joined.
    auto *request = new QByteArray;
    connect(socket, &QObject::destroyed, this, [request] { delete request; });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
        *request += socket->readAll();
        // The blank line ends the head. Until it has arrived, the data is only collected.
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (end < 0 || request->isEmpty())
            return;
        // "GET /a?b=1 HTTP/1.1" splits into three parts and the second, "/a?b=1", is the key for
        // the lookup, query included. A line with fewer than two parts is answered as an empty
        // path.
        const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
        request->clear();
        answer(socket, line.size() >= 2 ? QString::fromLatin1(line.at(1)) : QString());
    });
}

void LoopbackHTTPServer::answer(QTcpSocket *socket, const QString &path)
{
    // Recorded before the lookup, so paths that get a 404 or a stalled answer count as requested
    // too.
    m_requestedPaths.append(path);
    const auto found = m_responses.constFind(path);
    Response response;
    if (found == m_responses.cend()) {
        response.status = 404;
        response.body = "not here";
    } else {
        response = *found;
    }
    // Sends nothing and leaves the connection open, which lets a test run into the client's
    // timeout.
    if (response.stall)
        return;
    // Announcing the close matters most when the length is left out: the end of the connection is
    // then the only sign that the body is complete.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Answer\r\nConnection: close\r\n";
    if (!response.withoutLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    socket->write(head);
    if (response.trickleIntervalMs > 0) {
        // Owned by the socket, so a client that hangs up midway also ends the timer.
        auto *timer = new QTimer(socket);
        // The count is shared because the lambda's own captures are constant and it must advance
        // from tick to tick.
        auto sent = std::make_shared<qsizetype>(0);
        const QByteArray body = response.body;
        // One byte per tick, then one more tick to close: a body of "abc" sends a, b and c on the
        // first three and disconnects on the fourth.
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body] {
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(response.trickleIntervalMs);
        return;
    }
    socket->write(response.body);
    // Qt closes the socket only after the pending bytes are written, so the body is not cut off.
    socket->disconnectFromHost();
}
