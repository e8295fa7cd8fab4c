#pragma once

#include "foundation/QRVKeyChainItem.h"

#include <QString>

// Generic passwords in the user's default keychain, which is the Secret Service of the desktop
// session (through libsecret), each item named by a service and an account. Every failure is NO
// or nothing, nothing is logged, and where no Secret Service can be reached the calls answer at
// once: passwords are never kept anywhere else.
class QRVKeyChainManager
{
public:
    // The schema of our items: the attributes "service" and "account".
    static inline const char *SchemaName = "com.quorvel.tarnwick.GenericPassword";

    // Adds a new item. NO for an empty argument, when such an item exists (it is not replaced), or
    // when the keychain refuses.
    bool storePassword(const QString &password, const QString &account, const QString &serviceName) const;
    // Replaces the password of an existing item; NO for a missing item or an empty password.
    bool updatePassword(const QString &password, const QRVKeyChainItem &item) const;
    // The password of the item, or nothing; the found item through the pointer when given.
    QString passwordForAccount(const QString &account, const QString &serviceName, QRVKeyChainItem *item = nullptr) const;
    // The first item of the service: its password and its account, each when asked for.
    bool getAccountAndPassword(QString *account, QString *password, const QString &serviceName) const;
};
