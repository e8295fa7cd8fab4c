#pragma once

#include <QString>

// A reference to one generic-password item of the keychain: the service and account that name it.
// It is a plain value; nothing needs releasing.
struct QRVKeyChainItem
{
    QString serviceName;
    QString account;

    bool isValid() const { return !serviceName.isEmpty() && !account.isEmpty(); }
};
