#pragma once

#include "platform/Error.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The errors that cross the helper connection, in their two domains, with the English texts both
// programs agree on. The helper writes the English description and the recovery suggestion as a
// template with string parameters ("$1$", "$2$" ...), and only the application, which holds the
// string tables, turns them into localized sentences (QRVPrivilegedToolOperationSet's localizer).
// The helper therefore never formats a sentence the administrator reads.
class QRVPrivilegedError
{
public:
    // Rejections of a request by the helper's service.
    static inline const QString ToolDomain = QStringLiteral("com.quorvel.error.privileged-tool");
    // Failures of the operations themselves, and carriers of their results (code 0).
    static inline const QString OperationDomain = QStringLiteral("com.quorvel.error.privileged-operation");

    static inline const QString LocalizedDescriptionTemplateKey = QStringLiteral("QRVLocalizedDescriptionTemplate");
    static inline const QString LocalizedDescriptionParametersKey = QStringLiteral("QRVLocalizedDescriptionParameters");
    static inline const QString LocalizedRecoverySuggestionTemplateKey =
        QStringLiteral("QRVLocalizedRecoverySuggestionTemplate");
    static inline const QString LocalizedRecoverySuggestionParametersKey =
        QStringLiteral("QRVLocalizedRecoverySuggestionParameters");
    static inline const QString ResultArrayKey = QStringLiteral("ResultArray");
    static inline const QString SecurityPolicyCheckResultKey = QStringLiteral("QRVSecurityPolicyCheckResult");

    enum ToolCode : qint64 {
        InvalidOperation = 1,
        TokenRejected = 2,
        WrongArgumentCount = 3,
        ContradictoryTypeCodes = 4,
        InvalidTypeCode = 5,
        WrongArgumentClass = 6,
        NonStringArgument = 7,
        UnhandledException = 8,
        NotImplemented = 9,
        HelperBusy = 10,
        UnsafeLaunchControl = 11,
    };

    enum OperationCode : qint64 {
        Result = 0,
        MissingComponent = 1,
        UnsafeUtilityPermissions = 2,
        OperationFailed = 3,
        CannotCreateObject = 4,
        BackupLocationBlocked = 5,
        WhiteoutDeletion = 6,
        ProtectionFlagsUnchanged = 7,
        SingleUserModeRequired = 8,
        ObjectProtected = 9,
        SystemIntegrityProtection = 10,
        PrivacyDatabaseUnavailable = 11,
    };

    // Check codes of a trust failure (error 2) that the helper finds in the peer itself, beside the
    // token's codes (QRVRequestToken) and the record's (1 to 8).
    enum PeerCheck : int {
        PeerNotAdministrator = 201,
        PeerNotAuthenticated = 202,
        PeerAuthenticationFailed = 203,
        TooManyRequests = 204,
    };
    // How long one password confirmation serves a peer for operations that need an administrator.
    static constexpr int AuthenticationGracePeriodSeconds = 300;

    // Results of the security-policy probe carried under SecurityPolicyCheckResultKey.
    enum SecurityPolicyCheckResult : qint64 { PolicyUndetermined = 0, PolicyDenied = 1, PolicyGranted = 2 };

    // An error with an English description and a recovery template with its parameters.
    static Error withTexts(const QString &domain, qint64 code, const QString &description,
                           const QString &recoveryTemplate, const QStringList &parameters,
                           const QVariantMap &furtherUserInfo = {});

    // The helper's rejections ("com.quorvel.error.privileged-tool").
    static Error invalidOperation(quint64 code);
    static Error tokenRejected(int checkCode);
    static Error wrongArgumentCount(const QString &identifier, quint64 expected, quint64 received);
    static Error contradictoryTypeCodes(const QString &identifier);
    static Error invalidTypeCode(QChar typeCode, const QString &identifier);
    static Error wrongArgumentClass(const QString &identifier, quint64 index, const QString &className, QChar typeCode);
    static Error nonStringArgument(const QString &identifier, const QString &className);
    static Error unhandledException(const QString &identifier, const QString &name, const QString &reason);
    static Error notImplemented(const QString &identifier);
    // Error 2 for a refusal of the peer: each check code has its own text naming what was refused.
    static Error peerNotAdministrator(const QString &identifier, uint uid);
    static Error peerNotAuthenticated(const QString &identifier, uint uid);
    static Error peerAuthenticationFailed(uint uid);
    static Error tooManyRequests(const QString &identifier);
    static Error helperBusy(int requestingPID, const QString &otherProcessName, int otherPID);
    static Error unsafeLaunchControl();

    // The operations' failures and results ("com.quorvel.error.privileged-operation").
    static Error result(const QVariantMap &results);
    static Error resultArray(const QVariantList &results);
    static Error securityPolicyCheckResult(SecurityPolicyCheckResult value);
    static Error missingComponent(const QString &utilityName, const QString &utilityPath);
    static Error unsafeUtilityPermissions(const QString &utilityPath);
    static Error operationFailed(int exitStatus);
    static Error cannotCreateObject(const QString &path);
    static Error backupLocationBlocked(const QString &backupPath);
    static Error whiteoutDeletion(const QString &path);
    static Error protectionFlagsUnchanged(const QString &path);
    static Error singleUserModeRequired(const QString &path);
    static Error objectProtected(const QString &path, const Error &failedMove);
    // The underlying error may be null when there was none to refine.
    static Error systemIntegrityProtection(const QString &path, const Error &underlying);
    static Error privacyDatabaseUnavailable();

    // True for nil and for any error of code 0 in the operation domain: both mean success.
    static bool isSuccess(const Error &error);
};
