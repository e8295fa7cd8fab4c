#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// Certificates made with openssl when a test first needs them: a certificate authority, a server
// certificate for 127.0.0.1 that it signed, and a second authority with a server certificate of
// its own that no client trusts.
struct TestCertificates
{
    bool isValid = false;
    QString failure;
    QSslCertificate authority;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    QSslCertificate strangerCertificate;
    QSslKey strangerKey;

    static const TestCertificates &shared();
};

// A web server on the loopback interface, served by the test's own event loop, which answers
// GET requests from a table of paths. It speaks HTTPS with the trusted or the stranger's
// certificate, or plain HTTP.
class LoopbackHTTPServer : public QObject
{
    Q_OBJECT

public:
    enum class Transport { TrustedHTTPS, UntrustedHTTPS, PlainHTTP };

    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Sends nothing at all after the request.
        bool stall = false;
        // Sends the body without a length, ending it by closing the connection.
        bool withoutLength = false;
        // Sends the body one byte at a time, this many milliseconds apart.
        int trickleIntervalMs = 0;
    };

    explicit LoopbackHTTPServer(Transport transport);
    ~LoopbackHTTPServer() override;

    bool isListening() const { return m_server && m_server->isListening(); }
    QUrl baseURL() const;
    void setResponse(const QString &path, const Response &response) { m_responses.insert(path, response); }
    void setBody(const QString &path, const QByteArray &body);
    QStringList requestedPaths() const { return m_requestedPaths; }

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QString &path);

    Transport m_transport;
    std::unique_ptr<QTcpServer> m_server;
    QHash<QString, Response> m_responses;
    QStringList m_requestedPaths;
};
