#pragma once

#include "platform/Notification.h"

// Told of every change of an authenticator's authentication; the notification is named
// "AuthenticationDidChangeNotification" and its object is the authenticator.
class QRVOpenDirectoryAuthenticatorDelegate
{
public:
    virtual ~QRVOpenDirectoryAuthenticatorDelegate() = default;
    virtual void authenticationDidChange(const Notification &notification) = 0;
};
