#pragma once

#include "support/DaemonProcess.h"

#include <QString>
#include <QTemporaryDir>

class PrivateNetwork;

// A real slapd for tests, on ldap://127.0.0.1:389 of a private network and on an ldapi socket,
// from a temporary slapd.conf: the Mounts schema of resources/directory, an mdb database
// "dc=tarnwick,dc=test" with ou=people (the administrator "admin" and the ordinary user "bob",
// hashed passwords), ou=groups (cn=admins: only the administrator) and ou=mounts, which only
// administrators may change (bob's searches end after two entries); and a second, read-only database "dc=readonly,dc=test" with the
// same people and one Mounts record. Started and stopped by its process id.
class SlapdServer
{
public:
    static inline const QString Base = QStringLiteral("dc=tarnwick,dc=test");
    static inline const QString ReadOnlyBase = QStringLiteral("dc=readonly,dc=test");
    static inline const QString Administrator = QStringLiteral("admin");
    static inline const QString AdministratorPassword = QStringLiteral("admin-ldap-secret");
    static inline const QString User = QStringLiteral("bob");
    static inline const QString UserPassword = QStringLiteral("bob-ldap-secret");
    // The record the read-only database holds.
    static inline const QString ReadOnlyRecordName = QStringLiteral("archive:/frozen");

    // Lays out and seeds the databases (extraLDIF is added to the writable one) and starts slapd
    // in the network. isRunning() tells whether that worked; problem() why not.
    explicit SlapdServer(PrivateNetwork &network, const QByteArray &extraLDIF = QByteArray());
    ~SlapdServer();

    bool isRunning() const { return m_running; }
    const QString &problem() const { return m_problem; }

    // The addresses to reach it by: TCP on loopback (inside the network) and the ldapi socket.
    QString uri() const { return QStringLiteral("ldap://127.0.0.1:389"); }
    QString ldapiURI() const;
    void stop();

private:
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);
    QString hashed(const QString &password);

    QTemporaryDir m_folder;
    DaemonProcess m_daemon;
    bool m_running = false;
    QString m_problem;
};
