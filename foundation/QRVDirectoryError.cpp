/*
 * Builds the directory layer's errors in one place, so that domain and user info keys are the same
 * for each; the named refusals only supply code and texts to error().
 */
#include "foundation/QRVDirectoryError.h"

Error QRVDirectoryError::error(Code code, const QString &description, const QString &failureReason)
{
    QVariantMap userInfo{{Error::LocalizedDescriptionKey, description}};
    // Without a reason the key is left out entirely, rather than stored with an empty text.
    if (!failureReason.isEmpty())
        userInfo.insert(Error::LocalizedFailureReasonKey, failureReason);
    return Error(Domain, code, userInfo);
}

Error QRVDirectoryError::recordAlreadyExists(const QString &recordName)
{
    return error(RecordAlreadyExists, QStringLiteral("Unable to create the record."),
                 QStringLiteral("A record named %1 already exists.").arg(recordName));
}

Error QRVDirectoryError::credentialsInvalid()
{
    return error(CredentialsInvalid, QStringLiteral("Unable to set the node's credentials."),
                 QStringLiteral("Credentials could not be verified, username or password is invalid."));
}
