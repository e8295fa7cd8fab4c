#pragma once

#include <QString>

// How the layer reaches the directory server behind a node "/LDAPv3/<host>": the server's
// address, the base of its entries (empty: the first naming context the server announces), the
// time every call may take, and whether the node takes writes.
struct QRVLDAPServerConfiguration
{
    QString uri;
    QString searchBase;
    int timeLimitSeconds = 10;
    bool readOnly = false;

    // The configuration for a host as typed: an LDAP address ("ldap://h:389", "ldaps://h",
    // "ldapi://%2Frun%2Fsock") stays as it is, "h" or "h:port" becomes "ldap://h" or "ldap://h:port".
    static QRVLDAPServerConfiguration forHost(const QString &host);
};
