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
    // password. Checks run one at a time, which also slows down guessing.
    static bool authenticateUser(const QString &service, const QString &user, QByteArray password);
};
