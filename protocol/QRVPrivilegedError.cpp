/*
 * Builds the errors and results of privileged operations, keeping fixed English texts apart from
 * the string parameters that belong in them. Rejections of a request mostly pass through
 * toolError, and failures tied to one path mostly through pathError; both end in withTexts, which
 * fills the user info. Results travel as errors too, with code 0 in the operation domain, so
 * callers ask isSuccess instead of testing for null. Codes repeat between the two domains, so a
 * code has meaning only with its domain: 11 is UnsafeLaunchControl in one and
 * PrivacyDatabaseUnavailable in the other.
 */
#include "protocol/QRVPrivilegedError.h"

namespace {

// Default description of toolError. A rejection that passes no description of its own shows this
// sentence, and its recovery text alone tells what went wrong.
const QString CommunicationFailed = QStringLiteral("Communication with the security component failed.");

// Keeps a gap visible in the finished sentence: an empty exception name would otherwise read as ''
// between its quotes.
QString orNil(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("<nil>") : text;
}

// Fixes the domain to ToolDomain, so the rejections below supply just a code, a template and
// parameters. The parameters must stand in the order of the template's numbers, the first one
// belonging to $1$.
Error toolError(QRVPrivilegedError::ToolCode code, const QString &recoveryTemplate, const QStringList &parameters,
                const QString &description = CommunicationFailed)
{
    return QRVPrivilegedError::withTexts(QRVPrivilegedError::ToolDomain, code, description, recoveryTemplate,
                                         parameters);
}

// The path is used twice: as $1$ of the recovery template and under FilePathKey, where a receiver
// can read it without parsing any text. A template passed here can therefore refer to no parameter
// beyond $1$.
Error pathError(QRVPrivilegedError::OperationCode code, const QString &description, const QString &recoveryTemplate,
                const QString &path, const Error &underlying = Error())
{
    Error error = QRVPrivilegedError::withTexts(QRVPrivilegedError::OperationDomain, code, description,
                                                recoveryTemplate, {path}, {{Error::FilePathKey, path}});
    // A null cause is not attached, so callers may pass one through without testing it first.
    if (!underlying.isNull())
        error.setUnderlyingError(underlying);
    return error;
}

} // namespace

Error QRVPrivilegedError::withTexts(const QString &domain, qint64 code, const QString &description,
                                    const QString &recoveryTemplate, const QStringList &parameters,
                                    const QVariantMap &furtherUserInfo)
{
    // The caller's entries are copied first and the three standard ones inserted afterwards.
    // QVariantMap::insert replaces an existing key, so further user info can add entries but
    // cannot displace the description, template or parameters.
    QVariantMap userInfo = furtherUserInfo;
    userInfo.insert(Error::LocalizedDescriptionKey, description);
    // The template is stored unfilled. operationFailed(5), for example, yields a text that still
    // contains "$1$" and a parameter list holding "5"; joining them is left to the receiver.
    userInfo.insert(LocalizedRecoverySuggestionTemplateKey, recoveryTemplate);
    userInfo.insert(LocalizedRecoverySuggestionParametersKey, parameters);
    return Error(domain, code, userInfo);
}

Error QRVPrivilegedError::invalidOperation(quint64 code)
{
    // The code is sent as a decimal string because the parameters form a string list, which is
    // also why the numbers in the functions below are converted.
    return toolError(InvalidOperation,
                     QStringLiteral("Internal error: The operation with code $1$ is invalid or the arguments are missing."),
                     {QString::number(code)});
}

// The error code stays TokenRejected (2) and checkCode travels as text in $1$, so a check code of
// 5 gives code 2 with the parameter "5". The peer refusals further down share code 2, and their
// first parameter is what tells them apart.
Error QRVPrivilegedError::tokenRejected(int checkCode)
{
    return toolError(TokenRejected,
                     QStringLiteral("An authorization or trust issue of type $1$ was detected. The operation was "
                                    "rejected to avoid a security breach. Uninstall the security component and try "
                                    "again."),
                     {QString::number(checkCode)});
}

// For an operation that expects 2 arguments and received 1, the parameters are the identifier, "2"
// and "1". Swapping the last two would reverse the meaning of the message without any compile
// error.
Error QRVPrivilegedError::wrongArgumentCount(const QString &identifier, quint64 expected, quint64 received)
{
    return toolError(WrongArgumentCount,
                     QStringLiteral("Internal error: An invalid number of arguments has been sent for operation $1$ "
                                    "($2$ expected, $3$ received)."),
                     {identifier, QString::number(expected), QString::number(received)});
}

// Concerns the definition of the operation, not the arguments of one request, so the identifier is
// the single parameter.
Error QRVPrivilegedError::contradictoryTypeCodes(const QString &identifier)
{
    return toolError(ContradictoryTypeCodes,
                     QStringLiteral("Internal error: A contradiction in the definition of type codes for operation $1$ "
                                    "has been detected."),
                     {identifier});
}

// The type code is $1$ and the identifier $2$ here, the reverse of the usual order with the
// identifier first, so the list must keep this order.
Error QRVPrivilegedError::invalidTypeCode(QChar typeCode, const QString &identifier)
{
    return toolError(InvalidTypeCode,
                     QStringLiteral("Internal error: An invalid type code '$1$' has been detected in the definition of "
                                    "operation $2$."),
                     {QString(typeCode), identifier});
}

// Reports both sides of the mismatch: the class that arrived in $3$ and the expected type code in
// $4$. The index is passed on unchanged, so the caller decides where counting starts.
Error QRVPrivilegedError::wrongArgumentClass(const QString &identifier, quint64 index, const QString &className,
                                             QChar typeCode)
{
    return toolError(WrongArgumentClass,
                     QStringLiteral("Internal error: The operation $1$ was rejected because argument $2$ has class "
                                    "$3$, but type '$4$' was expected."),
                     {identifier, QString::number(index), className, QString(typeCode)});
}

// Unlike wrongArgumentClass, this names no position, since the text speaks of at least one
// argument.
Error QRVPrivilegedError::nonStringArgument(const QString &identifier, const QString &className)
{
    return toolError(NonStringArgument,
                     QStringLiteral("Internal error: The operation $1$ was rejected because at least one argument has "
                                    "class $2$, but a string list was expected."),
                     {identifier, className});
}

// All three texts go through orNil because an exception may leave any of them empty. The
// description is replaced as well, since the failure arose while the operation ran and not in the
// communication.
Error QRVPrivilegedError::unhandledException(const QString &identifier, const QString &name, const QString &reason)
{
    return toolError(UnhandledException,
                     QStringLiteral("While trying to execute the operation $1$, the exception '$2$' was detected: $3$"),
                     {orNil(identifier), orNil(name), orNil(reason)},
                     QStringLiteral("An unhandled error occurred during a privileged operation."));
}

Error QRVPrivilegedError::notImplemented(const QString &identifier)
{
    return toolError(NotImplemented,
                     QStringLiteral("Internal error: The privileged operation $1$ could not be executed because it is "
                                    "not implemented (yet)."),
                     {identifier});
}

// Check code 201 goes into $1$ while the error code remains 2. The identifier and the numeric user
// ID follow, so the message names both the refused operation and who asked for it.
Error QRVPrivilegedError::peerNotAdministrator(const QString &identifier, uint uid)
{
    return toolError(TokenRejected,
                     QStringLiteral("An authorization or trust issue of type $1$ was detected. The operation $2$ was "
                                    "rejected because it needs an administrator, and the requesting process runs as "
                                    "user $3$, who is not one."),
                     {QString::number(PeerNotAdministrator), identifier, QString::number(uid)});
}

// $4$ is taken from AuthenticationGracePeriodSeconds, currently 300, so the text follows the
// constant when it changes.
Error QRVPrivilegedError::peerNotAuthenticated(const QString &identifier, uint uid)
{
    return toolError(TokenRejected,
                     QStringLiteral("An authorization or trust issue of type $1$ was detected. The operation $2$ was "
                                    "rejected because user $3$ has not confirmed the password within the last $4$ "
                                    "seconds."),
                     {QString::number(PeerNotAuthenticated), identifier, QString::number(uid),
                      QString::number(AuthenticationGracePeriodSeconds)});
}

// No operation is named, so the user ID is $2$ here, not $3$ as in the two refusals above.
Error QRVPrivilegedError::peerAuthenticationFailed(uint uid)
{
    return toolError(TokenRejected,
                     QStringLiteral("An authorization or trust issue of type $1$ was detected. The password of user "
                                    "$2$ was not accepted."),
                     {QString::number(PeerAuthenticationFailed), QString::number(uid)});
}

Error QRVPrivilegedError::tooManyRequests(const QString &identifier)
{
    return toolError(TokenRejected,
                     QStringLiteral("An authorization or trust issue of type $1$ was detected. The operation $2$ was "
                                    "rejected because too many requests arrived within the lifetime of a request."),
                     {QString::number(TooManyRequests), identifier});
}

// $1$ is the process that asked for the removal; $2$ and $3$ are the name and ID of the one still
// using the helper. The description is replaced because being busy is no communication failure.
Error QRVPrivilegedError::helperBusy(int requestingPID, const QString &otherProcessName, int otherPID)
{
    return toolError(HelperBusy,
                     QStringLiteral("The request to remove the privileged helper was rejected (your process $1$). "
                                    "Process $2$ ($3$) is still using it."),
                     {QString::number(requestingPID), otherProcessName, QString::number(otherPID)},
                     QStringLiteral("The security component is currently busy. It may be working for another user "
                                    "session."));
}

// Built directly instead of through toolError, which would store the suggestion as a template with
// parameters.
Error QRVPrivilegedError::unsafeLaunchControl()
{
    // The one rejection with a plain suggestion: it names no parameter.
    return Error(ToolDomain, UnsafeLaunchControl,
                 {{Error::LocalizedDescriptionKey,
                   QStringLiteral("A security issue was detected with the launch control subsystem of this operating "
                                  "system.")},
                  {Error::LocalizedRecoverySuggestionKey,
                   QStringLiteral("The request to remove the privileged helper was rejected to avoid a possible "
                                  "security breach. Required permission settings in your system installation are "
                                  "unsafe and may have been manipulated.")},
                  {Error::FilePathKey, QStringLiteral("/bin/launchctl")}});
}

// The map becomes the user info as it stands, without description or recovery text. Although the
// returned error is not null, isSuccess reports true for it because of its domain and code.
Error QRVPrivilegedError::result(const QVariantMap &results)
{
    return Error(OperationDomain, Result, results);
}

Error QRVPrivilegedError::resultArray(const QVariantList &results)
{
    return result({{ResultArrayKey, results}});
}

// The cast stores a plain 64-bit integer in the variant instead of the enum type. PolicyDenied (1)
// is still a successful result, because the probe itself worked; the answer has to be read from
// the key.
Error QRVPrivilegedError::securityPolicyCheckResult(SecurityPolicyCheckResult value)
{
    return result({{SecurityPolicyCheckResultKey, qint64(value)}});
}

// Calls withTexts directly because the template needs two parameters, while pathError passes just
// the path.
Error QRVPrivilegedError::missingComponent(const QString &utilityName, const QString &utilityPath)
{
    return withTexts(OperationDomain, MissingComponent,
                     QStringLiteral("A required component of the operating system is missing in your installation."),
                     QStringLiteral("Please verify that the UNIX program $1$ is present at its standard path '$2$'."),
                     {utilityName, utilityPath}, {{Error::FilePathKey, utilityPath}});
}

Error QRVPrivilegedError::unsafeUtilityPermissions(const QString &utilityPath)
{
    return pathError(UnsafeUtilityPermissions,
                     QStringLiteral("Permission settings for a system utility at the Unix level are unsafe. The "
                                    "command cannot be executed for security reasons."),
                     QStringLiteral("Please verify that the executable '$1$' and its parent folder are owned by the "
                                    "operating system and cannot be modified by any user."),
                     utilityPath);
}

// The exit status is the sole detail, with no file path attached, so the receiver learns that the
// system refused but not which object was involved.
Error QRVPrivilegedError::operationFailed(int exitStatus)
{
    return withTexts(OperationDomain, OperationFailed,
                     QStringLiteral("It was not possible to complete the operation successfully."),
                     QStringLiteral("The operating system could not perform the requested operation. It returned "
                                    "error code $1$."),
                     {QString::number(exitStatus)});
}

Error QRVPrivilegedError::cannotCreateObject(const QString &path)
{
    return pathError(CannotCreateObject, QStringLiteral("It was not possible to create the specified file system object."),
                     QStringLiteral("Please verify that objects can be created at the location '$1$'."), path);
}

Error QRVPrivilegedError::backupLocationBlocked(const QString &backupPath)
{
    return pathError(BackupLocationBlocked, QStringLiteral("The location for the backup file is blocked by a folder."),
                     QStringLiteral("If possible, please remove the folder currently present at the location '$1$'."),
                     backupPath);
}

Error QRVPrivilegedError::whiteoutDeletion(const QString &path)
{
    return pathError(WhiteoutDeletion,
                     QStringLiteral("It is not possible to delete a file system object of type 'whiteout'."),
                     QStringLiteral("Please check the type of the object located at '$1$'. Whiteouts cannot really "
                                    "exist in current versions of the operating system."),
                     path);
}

Error QRVPrivilegedError::protectionFlagsUnchanged(const QString &path)
{
    return pathError(ProtectionFlagsUnchanged, QStringLiteral("The operating system could not change protection flags."),
                     QStringLiteral("Please check if the file system storing the object '$1$' is working properly."),
                     path);
}

Error QRVPrivilegedError::singleUserModeRequired(const QString &path)
{
    return pathError(SingleUserModeRequired, QStringLiteral("Single User Mode is required to remove this object."),
                     QStringLiteral("The object located at '$1$' uses special protection which should only be "
                                    "deactivated when the system is not in full operation. Please restart the "
                                    "operating system in Single User Mode and remove the protection attribute."),
                     path);
}

// The error of the failed move is kept as the underlying error, so the original cause stays
// available behind the more general explanation.
Error QRVPrivilegedError::objectProtected(const QString &path, const Error &failedMove)
{
    return pathError(ObjectProtected,
                     QStringLiteral("An object or its parent folder are explicitly protected against changes."),
                     QStringLiteral("The object has either been protected manually (not necessarily by permissions), "
                                    "or is located on a read-only volume. Please verify that the object at '$1$' and "
                                    "its parent folder can be modified."),
                     path, failedMove);
}

// Has the same shape as objectProtected but its own code, 10 instead of 9, so a receiver can
// distinguish system protection from a manual lock or a read-only volume.
Error QRVPrivilegedError::systemIntegrityProtection(const QString &path, const Error &underlying)
{
    return pathError(SystemIntegrityProtection, QStringLiteral("Your computer is protecting this file system object."),
                     QStringLiteral("The object at '$1$' cannot be modified because System Integrity Protection is "
                                    "active on this computer. It might be possible to deactivate this feature by "
                                    "changing a hardware setting via the recovery operating system. Please see the "
                                    "reference manual for more information."),
                     path, underlying);
}

// Carries no texts at all: domain and code 11 are everything a receiver can go by, so any wording
// must come from there.
Error QRVPrivilegedError::privacyDatabaseUnavailable()
{
    return Error(OperationDomain, PrivacyDatabaseUnavailable);
}

bool QRVPrivilegedError::isSuccess(const Error &error)
{
    // The domain test is needed beside the code, since a code of 0 in another domain is not a
    // result.
    return error.isNull() || (error.domain() == OperationDomain && error.code() == Result);
}
