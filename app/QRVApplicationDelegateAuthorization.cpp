// Authorization of privileged requests on the client side, the request token, and the
// registration with the helper that gives the token its key.
#include "app/QRVApplicationDelegate.h"

#include "app/QRVPasswordPrompter.h"
#include "app/QRVReplyHandOver.h"
#include "app/QRVSimpleCustomerSiteLogger.h"
#include "platform/Log.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"
#include "protocol/QRVRequestToken.h"

#include <QMutexLocker>

#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr std::chrono::seconds AuthenticationAnswerTimeLimit{60};

const char *const ToolTable = "QRVPrivilegedTool";

// The time of the last confirmed password, written on the helper connection's thread and read on
// the main thread.
QMutex &graceMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QDateTime> &graceDate()
{
    static std::optional<QDateTime> date;
    return date;
}

QString toolText(const char *english)
{
    return StringTable::localizedString(english, ToolTable);
}

// The groups a user belongs to, as getgrouplist gives them: room for 16 first, then twice what
// the call says it needs, at most 10 calls. None when it never fits.
std::optional<std::vector<gid_t>> groupListOfUser(const char *name, gid_t primaryGroup)
{
    int room = 16;
    for (int call = 0; call < 10; ++call) {
        std::vector<gid_t> groups(static_cast<size_t>(room));
        int count = room;
        if (getgrouplist(name, primaryGroup, groups.data(), &count) >= 0) {
            groups.resize(size_t(count));
            return groups;
        }
        room = count > room ? 2 * count : 2 * room;
    }
    return std::nullopt;
}

QList<gid_t> administratorGroupIDs()
{
    QList<gid_t> groups{QRVApplicationDelegate::AdministratorGroupID};
    // This platform's group of users who may act as root, which the helper also admits.
    if (const struct group *sudo = getgrnam("sudo"))
        groups.append(sudo->gr_gid);
    return groups;
}

} // namespace

uid_t QRVApplicationDelegate::realUserID() const
{
    return getuid();
}

bool QRVApplicationDelegate::isUserAdministrator(uid_t uid)
{
    // Root needs no group here: the helper admits it as it is.
    if (uid == 0)
        return true;
    const struct passwd *entry = getpwuid(uid);
    if (!entry)
        return false;
    const QList<gid_t> administrators = administratorGroupIDs();
    if (administrators.contains(entry->pw_gid))
        return true;
    const QByteArray name(entry->pw_name);
    const gid_t primaryGroup = entry->pw_gid;
    const std::optional<std::vector<gid_t>> groups = groupListOfUser(name.constData(), primaryGroup);
    if (!groups)
        return false;
    for (gid_t group : *groups) {
        if (administrators.contains(group))
            return true;
    }
    return false;
}

std::optional<QDateTime> QRVApplicationDelegate::authorizationGraceDate()
{
    QMutexLocker locker(&graceMutex());
    return graceDate();
}

void QRVApplicationDelegate::setAuthorizationGraceDate(const std::optional<QDateTime> &date)
{
    QMutexLocker locker(&graceMutex());
    graceDate() = date;
}

bool QRVApplicationDelegate::_authorizePrivilegedOperation(quint64 code, const QVariantList &arguments, Error *error,
                                                           QByteArray *token)
{
    const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
    const QRVPrivilegedOperation *operation = set ? set->operationForCode(code) : nullptr;
    if (!operation) {
        setError(error, Error::posix(EINVAL));
        return false;
    }
    const QString rightName = operation->authenticationRightNameForImplementationIdentifier(set->implementationCode());
    const QVariant policy = operation->authenticationPolicy();
    auto authorized = [&] {
        if (token)
            *token = _authorizationTokenForPrivilegedOperation(code, arguments);
        return true;
    };
    if (policy.typeId() == QMetaType::QString && policy.toString() == QStringLiteral("allow")) {
        Log::defaultLog().notice(
            QStringLiteral("Authorized privileged operation '%1' because no special right is required.").arg(rightName));
        if (code == 9997) {
            setAuthorizationGraceDate(std::nullopt);
            Log::defaultLog().notice(QStringLiteral("Authorization grace period was explicitly discarded."));
        }
        return authorized();
    }
    const bool needsAdministrator =
        (policy.typeId() == QMetaType::QString && policy.toString() == QStringLiteral("authenticate-admin"))
        || (policy.typeId() == QMetaType::QVariantMap
            && policy.toMap().value(QStringLiteral("rule")).toString() == QStringLiteral("default"));
    if (!needsAdministrator) {
        // No such policy is in the table; a refusal that says why keeps it from reading as success.
        setError(error, Error(AuthorizationErrorDomain, UnknownPolicy,
                              {{Error::LocalizedDescriptionKey,
                                toolText("The operation cannot be authorized because its authorization policy is unknown.")}}));
        return false;
    }
    const uid_t uid = realUserID();
    if (!isUserAdministrator(uid)) {
        Log::defaultLog().notice(
            QStringLiteral("Denied privileged operation '%1' because user %2 is not admin.").arg(rightName).arg(uid));
        setError(error, Error(AuthorizationErrorDomain, NotAdministrator,
                              {{Error::LocalizedDescriptionKey, toolText("You have no permission to administer this computer.")},
                               {Error::LocalizedRecoverySuggestionKey,
                                toolText("This operation may only be performed by administrators. If you like to "
                                         "continue, please log in with the required user account and start the "
                                         "application from there.")}}));
        return false;
    }
    const std::optional<QDateTime> grace = authorizationGraceDate();
    if (grace && grace->msecsTo(now()) < qint64(AuthorizationGracePeriod * 1000) && grace->msecsTo(now()) >= 0) {
        Log::defaultLog().notice(
            QStringLiteral("Authorized privileged operation '%1' because the application is within the grace period.")
                .arg(rightName));
        return authorized();
    }
    if (!authenticateLocally(rightName, code, error))
        return false;
    return authorized();
}

bool QRVApplicationDelegate::authenticateLocally(const QString &rightName, quint64 code, Error *error)
{
    // The password is checked by the helper, which alone can trust the answer; this side only
    // asks for it. It lives in this function and in the message that carries it, nowhere else.
    QRVPasswordPrompter &prompter = QRVPasswordPrompter::sharedPrompter();
    Error policyError;
    if (!prompter.canPrompt(&policyError)) {
        Log::defaultLog().notice(QStringLiteral("Privileged operation '%1' could not be authorized due to policy error: %2")
                                     .arg(rightName, policyError.localizedDescription()));
        setError(error, _localizedErrorForLocalAuthenticationError(policyError));
        return false;
    }
    const struct passwd *entry = getpwuid(realUserID());
    const QString userName = entry ? QString::fromUtf8(entry->pw_name) : QString::number(realUserID());
    std::optional<QString> password =
        prompter.passwordForReason(userName, localizedPresentationForPrivilegedOperation(code));

    Error failure;
    if (!password) {
        failure = Error(LocalAuthenticationErrorDomain, UserCancel,
                        {{Error::LocalizedDescriptionKey, QStringLiteral("Canceled by user.")}});
    } else {
        auto answer = std::make_shared<QRVReplyHandOver>();
        auto deliver = [answer](const Error &result) { answer->finish(result); };
        _executePrivilegedCommandViaBlock([&](const Error &dispatchError) {
            if (!dispatchError.isNull()) {
                deliver(dispatchError);
                return;
            }
            m_privilegedHelperConnection->authenticateClient(
                *password,
                [deliver](const Error &result) {
                    // The grace begins when the helper accepted the password.
                    if (result.isNull())
                        setAuthorizationGraceDate(now());
                    deliver(result);
                },
                deliver);
        });
        password->fill(QLatin1Char('\0'));
        password.reset();
        // The helper's answer decides; a helper that goes away ends the wait through the error
        // handler, and one that neither answers nor goes away (its PAM stack stuck) through the
        // time limit, which allows for PAM's delays after failed attempts.
        failure = answer->waitFor(AuthenticationAnswerTimeLimit)
                      .value_or(Error::posix(ETIMEDOUT, {{Error::LocalizedDescriptionKey,
                                                          QStringLiteral("The privileged helper did not answer the "
                                                                         "password check in time.")}}));
        // The helper refuses a wrong password as a trust issue of its own type; the user reads
        // it as the failed authentication it is.
        if (failure.domain() == QRVPrivilegedError::ToolDomain && failure.code() == QRVPrivilegedError::TokenRejected
            && failure.userInfoValue(QRVPrivilegedError::LocalizedRecoverySuggestionParametersKey).toStringList().value(0)
                   == QString::number(QRVPrivilegedError::PeerAuthenticationFailed))
            failure = Error(LocalAuthenticationErrorDomain, AuthenticationFailed,
                            {{Error::LocalizedDescriptionKey, QStringLiteral("Authentication failed.")}});
    }
    Log::defaultLog().notice(QStringLiteral("Privileged operation '%1' was %2 via local authentication%3")
                                 .arg(rightName, failure.isNull() ? QStringLiteral("authorized") : QStringLiteral("denied"),
                                      failure.isNull() ? QStringLiteral(".")
                                                       : QStringLiteral(": %1").arg(failure.localizedDescription())));
    if (failure.isNull())
        return true;
    setError(error, _localizedErrorForLocalAuthenticationError(failure));
    return false;
}

Error QRVApplicationDelegate::_localizedErrorForLocalAuthenticationError(const Error &error)
{
    if (error.isNull() || error.domain() != LocalAuthenticationErrorDomain)
        return error;
    QString description;
    switch (error.code()) {
    case AuthenticationFailed:
        description = toolText("The authentication failed because you did not provide valid credentials.");
        break;
    case UserCancel: description = toolText("You canceled the operation."); break;
    case SystemCancel: description = toolText("The operating system canceled the operation."); break;
    case BiometryNotEnrolled: description = toolText("You are not enrolled in biometric authentication."); break;
    case BiometryLockout:
        description = toolText("The biometric device is locked because there have been too many failed attempts.");
        break;
    case AppCancel: description = toolText("The application canceled the operation."); break;
    case InvalidContext:
        description = toolText("The security policies changed while the authentication was in progress.");
        break;
    default:
        if (error.code() == -1000
            && error.localizedDescription().startsWith(QStringLiteral("ACMContextVerifyPolicyEx returned 0, still requesting")))
            description = toolText("Your user account appears to have an empty password which is not acceptable.");
        else
            description = error.userInfoValue(Error::LocalizedDescriptionKey).toString();
    }
    return Error(error.domain(), error.code(),
                 {{Error::LocalizedDescriptionKey, description},
                  {Error::LocalizedRecoverySuggestionKey, toolText("It was not possible to authorize the pending operation.")}});
}

QByteArray QRVApplicationDelegate::_authorizationTokenForPrivilegedOperation(quint64 code, const QVariantList &arguments)
{
    const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
    if (!set)
        return QByteArray();
    QByteArray key;
    {
        QMutexLocker locker(&m_stateMutex);
        if (m_saltData.isEmpty())
            return QByteArray();
        if (m_tokenKey.isEmpty()) {
            const QString name = set->fileNameForHelper();
            if (name.isEmpty())
                return QByteArray();
            const QByteArray prefix =
                set->keyPrefixBasedOnPath(SystemLayout::path(InstalledHelperFolder + QLatin1Char('/') + name));
            m_tokenKey = set->keyForPrefix(prefix, m_saltData);
        }
        key = m_tokenKey;
    }
    if (key.isEmpty())
        return QByteArray();
    return QRVRequestToken::sealRequest(*set, code, arguments, key);
}

QByteArray QRVApplicationDelegate::saltData() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_saltData;
}

void QRVApplicationDelegate::setSaltData(const QByteArray &salt)
{
    QMutexLocker locker(&m_stateMutex);
    m_saltData = salt;
}

void QRVApplicationDelegate::_identifyToPrivilegedHelperAsActiveClient(bool active, std::function<void()> registered)
{
    _executePrivilegedCommandViaBlock([&](const Error &dispatchError) {
        if (!dispatchError.isNull())
            return;
        if (!active) {
            m_privilegedHelperConnection->unregisterClientWithPID(int(getpid()));
            return;
        }
        m_privilegedHelperConnection->registerClientWithPID(int(getpid()), [this, registered](const QByteArray &salt) {
            setSaltData(salt);
            if (registered)
                QMetaObject::invokeMethod(this, registered, Qt::QueuedConnection);
        });
    });
}

void QRVApplicationDelegate::_declarePrivilegedHelperToBeReady()
{
    if (!m_terminationObservation) {
        m_terminationObservation = NotificationCenter::defaultCenter().addObserver(
            WillTerminateNotification, this, this, [this](const Notification &) {
                NotificationCenter::defaultCenter().removeObserver(m_terminationObservation);
                m_terminationObservation = 0;
                _identifyToPrivilegedHelperAsActiveClient(false);
            });
    }
    // The installation is over once its helper answered the version check. From now on the
    // launch poll counts again, so that a helper that never sends its salt ends in the blackout
    // alert rather than in a poll that goes on for ever.
    m_isHelperInstallationRunning = false;
    // Ready only with the salt: requests made before it would carry no token.
    _identifyToPrivilegedHelperAsActiveClient(true, [this] {
        m_isPrivilegedHelperReady = true;
        privilegedHelperHasBecomeReady();
    });
}

void QRVApplicationDelegate::privilegedHelperHasBecomeReady()
{
    logStartup(QStringLiteral("***Privileged helper has become ready.***"));
}
