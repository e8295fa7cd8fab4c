#pragma once

#include <QString>
#include <QStringList>

class Log;

// What the helper is told by whoever installed and started it, never by a client: where it
// listens, who counts as an administrator, which PAM service checks passwords, and which
// executables may talk to it. The values come from a property list under the system root that
// belongs to root and that nobody else can write, and from the environment of the helper's
// launcher (root too, since the helper refuses to run otherwise), which wins over the file.
struct QRVPrivilegedToolSettings
{
    static inline const char *AdministratorsGroupVariable = "TARNWICK_HELPER_ADMINISTRATORS_GROUP";
    static inline const char *AuthenticationServiceVariable = "TARNWICK_HELPER_PAM_SERVICE";
    static inline const char *AuthorizedClientsVariable = "TARNWICK_HELPER_AUTHORIZED_CLIENTS";
    static inline const char *ServiceSocketVariable = "TARNWICK_HELPER_SOCKET";
    static inline const char *RegistrationTimeLimitVariable = "TARNWICK_HELPER_REGISTRATION_TIME_LIMIT_MS";
    static inline const char *ConnectionsPerUserVariable = "TARNWICK_HELPER_CONNECTIONS_PER_USER";
    static inline const char *ConnectionsVariable = "TARNWICK_HELPER_CONNECTIONS";
    static inline const char *FrameTimeLimitVariable = "TARNWICK_HELPER_FRAME_TIME_LIMIT_MS";
    static inline const char *OperationsPerConnectionVariable = "TARNWICK_HELPER_OPERATIONS_PER_CONNECTION";

    static inline const QString AdministratorsGroupKey = QStringLiteral("AdministratorsGroup");
    static inline const QString AuthenticationServiceKey = QStringLiteral("AuthenticationService");
    static inline const QString AuthorizedClientsKey = QStringLiteral("AuthorizedClients");
    static inline const QString ServiceSocketKey = QStringLiteral("ServiceSocket");

    // Debian's group of the users who may act as root.
    static inline const QString DefaultAdministratorsGroup = QStringLiteral("sudo");
    // The password check that administrative actions use on Debian.
    static inline const QString DefaultAuthenticationService = QStringLiteral("sudo");

    QString administratorsGroup = DefaultAdministratorsGroup;
    QString authenticationService = DefaultAuthenticationService;
    // System paths of the executables that may connect.
    QStringList authorizedClients;
    // The system path of the service socket the helper binds when it is not handed one.
    QString serviceSocket;
    // Each connection costs two threads and a descriptor: one that has not registered within this
    // time is ended, and connections beyond these numbers are refused at once, so that idle
    // connections of one user cannot crowd out another's.
    int registrationTimeLimitMilliseconds = 10000;
    int maximumConnectionsPerUser = 64;
    int maximumConnections = 256;
    // Each operation runs on a thread of its own until it replies: a request that finds this many
    // operations of its connection unanswered is refused at once (POSIX EAGAIN), so that one
    // client cannot make the helper hold threads without end. Tarnwick runs a few at a time.
    int maximumOperationsPerConnection = 16;
    // How long one frame may take from its first byte to its last.
    int frameTimeLimitMilliseconds = 10000;

    // "/Library/Preferences/<service identifier>.plist".
    static QString configurationPath(const QString &serviceIdentifier);
    // The settings for the service: the defaults given, then the configuration file, then the
    // environment. An unsafe or unreadable configuration file is logged and left out.
    static QRVPrivilegedToolSettings load(const QString &serviceIdentifier, const QStringList &defaultAuthorizedClients,
                                          const Log &log);
};
