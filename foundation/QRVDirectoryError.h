#pragma once

#include "platform/Error.h"

// The errors of the directory layer: one domain, the directory service's codes, a description
// and a failure reason that the presenter shows.
class QRVDirectoryError
{
public:
    static inline const QString Domain = QStringLiteral("com.apple.OpenDirectory");

    enum Code : qint64 {
        SessionProxyCommunicationError = 1100,
        SessionProxyIPUnreachable = 1102,
        SessionProxyUnknownHost = 1103,
        NodeUnknownName = 2000,
        NodeConnectionFailed = 2100,
        QueryTimeout = 3102,
        RecordReadOnlyNode = 4000,
        RecordPermissionError = 4001,
        RecordNoLongerExists = 4100,
        RecordTypeDisabled = 4101,
        RecordAlreadyExists = 4102,
        RecordParameterError = 4103,
        CredentialsInvalid = 5000,
        CredentialsMethodNotSupported = 5100,
        CredentialsNotAuthorized = 5101,
        CredentialsParameterError = 5102,
        CredentialsServerUnreachable = 5200,
        CredentialsServerTimeout = 5203,
        CredentialsTransportInsecure = 5400,
        PluginOperationNotSupported = 10000,
        PluginError = 10001,
    };

    // An error of the domain with the code, a description ("Unable to ...") and the reason.
    static Error error(Code code, const QString &description, const QString &failureReason);
    // The refusal to create a record whose name its type already holds.
    static Error recordAlreadyExists(const QString &recordName);
    // The refusal of a user name and password that the node could not verify.
    static Error credentialsInvalid();
};
