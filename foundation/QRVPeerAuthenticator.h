#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Checks a user's password with PAM: the helper's confirmation that the administrator at the
// other end of a connection is present, and the credential check of the local directory node.
// The password lives only for the call and is wiped.
class QRVPeerAuthenticator
{
public:
    // The name of the user with that identifier; empty when there is none.
    static QString userNameForUID(uid_t uid);
    // True when the service's authentication and account checks accept the user with the
    // password. Each check has a PAM handle of its own, so checks of different callers (the
    // helper's connections) run at the same time: one user's failed attempts, with PAM's delay
    // after each, never hold up another's.
    static bool authenticateUser(const QString &service, const QString &user, QByteArray password);
};
