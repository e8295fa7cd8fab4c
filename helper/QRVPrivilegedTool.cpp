/*
 * Listens for local clients, decides which of them are served, and carries out the privileged
 * operations they ask for. A client registers to get the salt for its tokens, and a request must
 * then pass the token, peer, replay and argument checks before it becomes a block operation.
 * execute() leaves the result in a descriptor filed under the request's UUID; the completion block
 * takes it out and replies. Client keys, active operations and the connection list each have their
 * own mutex, because requests are handled on several threads. The helper ends when its last client
 * unregisters or after an uninstall.
 */
#include "helper/QRVPrivilegedTool.h"

#include "helper/ConcreteOperationDescriptor.h"
#include "foundation/NSProcessInfoQRVAdditions.h"
#include "foundation/QRVTaskExecutor.h"
#include "helper/QRVFeedbackConnection.h"
#include "foundation/QRVPeerAuthenticator.h"
#include "helper/QRVPeerProcess.h"
#include "helper/QRVPrivilegedOperationSetImplementor.h"
#include "helper/QRVPrivilegedToolServiceConnection.h"
#include "helper/QRVPrivilegedToolServices.h"
#include "platform/BlockOperation.h"
#include "platform/Log.h"
#include "platform/MessageConnection.h"
#include "platform/MessageListener.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "protocol/QRVRequestToken.h"
#include "protocol/QRVSecureRandom.h"

#include <QMutexLocker>
#include <QThread>

#include <QDir>

#include <cerrno>
#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <vector>

#include <grp.h>
#include <unistd.h>

namespace {

const QString ClassName = QStringLiteral("QRVPrivilegedTool");

// The helper digests the file it runs from, even when the installed one was replaced meanwhile.
const QString OwnExecutable = QStringLiteral("/proc/self/exe");

// A quarter of a second, spent by the thread that completes an operation with feedback; other
// operations do not wait.
constexpr unsigned long FinalFeedbackPauseMicroseconds = 250000;

QString uuidString(const Uuid &uuid)
{
    return uuid.UUIDString();
}

// Uses the reentrant lookup with a buffer of its own, so other threads' group lookups cannot
// overwrite the entry. An empty name, an unknown group and a failed lookup all give no value,
// which checkPeerForPolicy() reads as "no group makes an administrator".
std::optional<gid_t> groupNamed(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    // sysconf() answers -1 when the system states no size; 16384 bytes are taken then.
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    group entry{};
    group *found = nullptr;
    if (::getgrnam_r(name.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

// Turns a type name into readable form, such as "St13runtime_error" into "std::runtime_error". A
// name that cannot be demangled is returned as it is, and null gives an empty string, which the
// callers log as "<nil>".
QString demangled(const char *name)
{
    if (!name)
        return QString();
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString text = QString::fromLatin1(status == 0 && readable ? readable : name);
    // __cxa_demangle() allocates its result with malloc(), so it is released with free(), which
    // accepts the null of a failed call.
    std::free(readable);
    return text;
}

// The reason an operation was refused before it was enqueued: the error and the log line.
struct Rejection
{
    Error error;
    QString logLine;
};

// The arguments against the operation's definition, in the order the table's rules are checked.
std::optional<Rejection> checkArguments(const QRVPrivilegedOperation &operation, const QVariantList &arguments)
{
    const QString &identifier = operation.identifier();
    // NotFound as the count marks an operation with a variable number of arguments. Any number
    // passes then, none included, as long as each one is a string; type codes are not consulted.
    if (operation.argumentCount() == QRVPrivilegedOperation::NotFound) {
        for (const QVariant &argument : arguments) {
            if (argument.typeId() != QMetaType::QString) {
                const QString className = PropertyList::className(argument);
                return Rejection{QRVPrivilegedError::nonStringArgument(identifier, className),
                                 QStringLiteral("Operation %1 was rejected because at least one argument has class %2 "
                                                "(string expected).")
                                     .arg(identifier, className)};
            }
        }
        return std::nullopt;
    }
    if (quint64(arguments.size()) != operation.argumentCount()) {
        return Rejection{QRVPrivilegedError::wrongArgumentCount(identifier, operation.argumentCount(), arguments.size()),
                         QStringLiteral("Operation %1 was rejected because an invalid number of arguments was specified "
                                        "(%2 expected, %3 sent).")
                             .arg(identifier, QString::number(operation.argumentCount()),
                                  QString::number(arguments.size()))};
    }
    // One code letter is needed for each argument: a count of 3 with "SSN" goes on, with "SS" it
    // is refused as a contradiction in the definition. Since the number of arguments was compared
    // before, this also keeps typeCodes.at(index) within range in the loop below.
    const QString typeCodes = operation.argumentTypeCodes().value_or(QString());
    if (quint64(typeCodes.size()) != operation.argumentCount()) {
        return Rejection{QRVPrivilegedError::contradictoryTypeCodes(identifier),
                         QStringLiteral("Operation %1 was rejected because a contradiction in its definition has been "
                                        "detected (bad type codes).")
                             .arg(identifier)};
    }
    // Stops at the first argument that does not fit. With the codes "SN" and two strings sent,
    // index 0 matches and index 1 is refused as "argument 1", counted from zero, with 'N'
    // expected.
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QChar type = typeCodes.at(index);
        const QVariant &argument = arguments.at(index);
        bool matches = false;
        // The stored type has to be the very one the code asks for; a string is not converted to
        // bytes or the other way round.
        if (type == QLatin1Char('D'))
            matches = argument.typeId() == QMetaType::QByteArray;
        else if (type == QLatin1Char('S'))
            matches = argument.typeId() == QMetaType::QString;
        else if (type == QLatin1Char('N'))
            matches = PropertyList::isNumber(argument);
        else
            return Rejection{QRVPrivilegedError::invalidTypeCode(type, identifier),
                             QStringLiteral("Operation %1 was rejected because a contradiction in its definition has "
                                            "been detected (invalid type code '%2').")
                                 .arg(identifier, type)};
        if (!matches) {
            const QString className = PropertyList::className(argument);
            return Rejection{QRVPrivilegedError::wrongArgumentClass(identifier, quint64(index), className, type),
                             QStringLiteral("Operation %1 was rejected because argument %2 has class %3 (expected type "
                                            "'%4').")
                                 .arg(identifier, QString::number(index), className, type)};
        }
    }
    return std::nullopt;
}

} // namespace

// Returns a tool that is ready for run(), or null after logging why, except that a null set or log
// gives null silently. Set and log are kept as plain pointers and must outlive the tool.
std::unique_ptr<QRVPrivilegedTool> QRVPrivilegedTool::initForOperationSet(const QRVPrivilegedToolOperationSet *set,
                                                                          const Log *log,
                                                                          const QRVPrivilegedToolSettings &settings)
{
    if (!set || !log)
        return nullptr;
    std::unique_ptr<QRVPrivilegedTool> tool(new QRVPrivilegedTool(set, log, settings));
    // The probe only proves that the set's implementor exists and accepts the set; every request
    // gets a new one.
    if (!QRVPrivilegedOperationSetImplementor::initToImplementOperationSet(set->nameOfImplementationClass(), *set,
                                                                           tool.get())) {
        log->error(QStringLiteral("Fatal error in privileged tool: no implementor found for operation set (%1)!")
                       .arg(set->implementationCode()));
        return nullptr;
    }
    // An inherited listener is preferred. Null with a null error means that there was none to
    // inherit, and only then is the service path opened; null with an error ends the start instead
    // of falling back to the path.
    Error error;
    tool->m_listener = MessageListener::inheritedListener(&error);
    if (!tool->m_listener && error.isNull())
        tool->m_listener = MessageListener::listenOnPath(SystemLayout::path(settings.serviceSocket), 0666, &error);
    if (!tool->m_listener) {
        log->error(QStringLiteral("The privileged tool cannot listen on %1: %2")
                       .arg(settings.serviceSocket, error.localizedDescription()));
        return nullptr;
    }
    if (!tool->m_administratorsGroup)
        log->error(QStringLiteral("The administrators group %1 does not exist; only root counts as an administrator.")
                       .arg(settings.administratorsGroup));
    // Derived before the tool is handed out, so the first registration already finds the prefix
    // from which client keys are made.
    tool->setKeyPrefix(set->keyPrefixBasedOnPath(OwnExecutable));
    return tool;
}

// The administrators group is looked up once, here. A group created or renumbered later is not
// noticed until the helper starts again.
QRVPrivilegedTool::QRVPrivilegedTool(const QRVPrivilegedToolOperationSet *set, const Log *log,
                                     const QRVPrivilegedToolSettings &settings)
    : m_sysLog(log)
    , m_connectionRefusals(*log, QStringLiteral("refused connections"))
    , m_operationSet(set)
    , m_settings(settings)
    , m_requirement(settings.authorizedClients)
    , m_administratorsGroup(groupNamed(settings.administratorsGroup))
    , m_operationQueue(std::make_unique<OperationQueue>())
{
    // Room made in advance, not a limit; both tables grow beyond ten entries.
    m_keysByClientPIDs.reserve(10);
    m_activeOperationsByUUID.reserve(10);
}

// The order matters: first no new connections, then an end to the open ones, then the wait for the
// queue. The queued blocks hold a pointer to this tool, so its members have to last until they
// have finished.
QRVPrivilegedTool::~QRVPrivilegedTool()
{
    stopListening();
    // Strong references are collected under the lock and stopped after it is released, so the
    // mutex is not held while stop() runs, and no connection can vanish between the two steps.
    std::vector<std::shared_ptr<QRVPrivilegedToolServiceConnection>> connections;
    {
        QMutexLocker locker(&m_connectionsMutex);
        for (const auto &weak : m_connections) {
            if (auto connection = weak.lock())
                connections.push_back(connection);
        }
        m_connections.clear();
    }
    for (const auto &connection : connections)
        connection->stop();
    m_operationQueue->waitUntilAllOperationsAreFinished();
}

void QRVPrivilegedTool::run()
{
    if (!m_listener)
        return;
    for (;;) {
        Error error;
        std::unique_ptr<MessageConnection> connection = m_listener->accept(&error);
        if (!connection) {
            // A negative descriptor means that stopListening() closed the listener, the one
            // regular way out of this loop. Other failures to accept are taken as passing and
            // tried again after 50 milliseconds, which also keeps a lasting failure from spinning.
            if (m_listener->descriptor() < 0)
                return;
            // Out of descriptors, most likely: give the open connections a moment to end.
            QThread::msleep(50);
            continue;
        }
        listenerShouldAcceptNewConnection(m_listener.get(), connection);
    }
}

// Closing the listener is the signal run() looks for. Connections that are already open are not
// touched.
void QRVPrivilegedTool::stopListening()
{
    if (m_listener)
        m_listener->close();
}

bool QRVPrivilegedTool::listenerShouldAcceptNewConnection(const MessageListener *listener,
                                                          std::unique_ptr<MessageConnection> &connection)
{
    const MessageConnection::PeerCredentials peer = connection->peerCredentials();
    // The process first, then its executable, then again the process: an exec in between shows
    // as another executable. The process is the one that connected, not merely one that has its
    // identifier now, where the kernel offers a descriptor of the peer's process. A kernel that
    // offers them has none only for a peer that has ended and been reaped: its identifier may be
    // another process's by now, one that never connected, so such a peer is refused outright.
    int noPeerProcess = 0;
    const QRVFileDescriptor peerProcess(connection->peerProcessDescriptor(&noPeerProcess));
    // ENOPROTOOPT says that the kernel does not know the option at all; the check then goes on
    // with the process identifier alone. With any other error and no descriptor this is false, the
    // process stays unset, and the connection is refused below.
    const bool peerMayBeKnown = peerProcess.isValid() || noPeerProcess == ENOPROTOOPT;
    std::optional<QRVPeerProcess> process = peer.valid && peerMayBeKnown
        ? QRVPeerProcess::ofProcess(peer.pid, peerProcess.get(), peer.uid)
        : std::optional<QRVPeerProcess>();
    // isUnchanged() has to come last: it confirms that the process whose executable was just
    // checked is still the one recorded before that check.
    if (listener != m_listener.get() || !process || !m_requirement.isSatisfiedByProcess(peer.pid)
        || !process->isUnchanged()) {
        m_connectionRefusals.error(QStringLiteral("%1: received bad XPC connection request. Ignoring ...\n").arg(ClassName));
        connection.reset();
        return false;
    }
    {
        QMutexLocker locker(&m_connectionsMutex);
        // Connections that ended are forgotten here, so the list stays as long as the live ones.
        std::erase_if(m_connections, [](const auto &weak) { return weak.expired(); });
        // Two limits apply, one for everybody and one for each user. If a user may have 4
        // connections and has 4 live ones, the fifth is refused even while the total is far below
        // its maximum, so one user cannot take up all the places.
        qsizetype ofUser = 0;
        for (const auto &weak : m_connections) {
            if (const auto live = weak.lock(); live && live->peer().uid == peer.uid)
                ++ofUser;
        }
        if (qsizetype(m_connections.size()) >= m_settings.maximumConnections
            || ofUser >= m_settings.maximumConnectionsPerUser) {
            m_connectionRefusals.error(QStringLiteral("%1: refused a connection of user %2: too many connections are open.")
                                           .arg(ClassName, QString::number(peer.uid)));
            connection.reset();
            return false;
        }
    }
    // Takes over the connection and the process record; the caller's pointer is empty from here
    // on, as it also is after a refusal above.
    auto service = std::make_shared<QRVPrivilegedToolServiceConnection>(
        this, std::shared_ptr<MessageConnection>(std::move(connection)), peer, std::move(process));
    {
        // Listed before it starts, so that the destructor and flushRefusals() can reach it as soon
        // as it handles messages. The list holds weak pointers and does not keep a connection
        // alive.
        QMutexLocker locker(&m_connectionsMutex);
        m_connections.push_back(service);
    }
    // Out of threads, the one connection is closed; the others go on being served.
    if (!service->start()) {
        m_connectionRefusals.error(QStringLiteral("%1: refused a connection of client %2: no thread could be made for it.")
                                       .arg(ClassName, QString::number(peer.pid)));
        // The list entry left behind expires with the last reference to the service and is dropped
        // when a later connection is counted.
        return false;
    }
    return true;
}

void QRVPrivilegedTool::getVersionStringUsingReply(std::function<void(const QString &)> reply)
{
    reply(m_operationSet->implementationVersion());
}

// The PID the client sends is ignored; the key is filed under the PID of the connection's peer, so
// a client cannot register in another's name. Registering again replaces the earlier key.
void QRVPrivilegedTool::registerClientWithPID(int, std::function<void(const QByteArray &)> usingSaltReply)
{
    const QRVPrivilegedToolServiceConnection *connection = QRVPrivilegedToolServiceConnection::current();
    const pid_t client = connection ? connection->peer().pid : -1;
    m_sysLog->info(QStringLiteral("Beginning work for client %1.").arg(client));
    const QByteArray salt = QRVSecureRandom::bytes(QRVPrivilegedToolOperationSet::SaltLength);
    const QByteArray key = m_operationSet->keyForPrefix(keyPrefix(), salt);
    // Without a usable key or a known peer nothing is stored, though the salt is still sent. Later
    // token checks then find an empty key for that PID.
    if (!key.isEmpty() && client > 0) {
        QMutexLocker locker(&m_clientSetLock);
        m_keysByClientPIDs.insert(client, key);
    }
    // Sent after the key is in the table, so a client that makes a token at once finds its key
    // registered.
    usingSaltReply(salt);
}

void QRVPrivilegedTool::unregisterClientWithPID(int)
{
    const QRVPrivilegedToolServiceConnection *connection = QRVPrivilegedToolServiceConnection::current();
    const pid_t client = connection ? connection->peer().pid : -1;
    m_sysLog->info(QStringLiteral("Finishing work for client %1.").arg(client));
    // Counted under the same lock as the removal, so of two clients leaving together just one sees
    // zero. With two registered, the first to leave finds 1 remaining and the helper stays; the
    // second finds 0 and ends it.
    qsizetype remaining = 0;
    {
        QMutexLocker locker(&m_clientSetLock);
        m_keysByClientPIDs.remove(client);
        remaining = m_keysByClientPIDs.size();
    }
    // The client's connection is read on this thread, which kept its key for the token checks.
    QRVRequestToken::forgetKeptKey();
    m_sysLog->info(QStringLiteral("%1 clients remaining.").arg(remaining));
    if (remaining == 0)
        terminatePrivilegedHelper();
}

// The user name is derived from the peer's user ID and never taken from the request, so a client
// can confirm only the password of the user it runs as.
void QRVPrivilegedTool::authenticateClient(const QString &password, std::function<void(const Error &)> reply)
{
    QRVPrivilegedToolServiceConnection *connection = QRVPrivilegedToolServiceConnection::current();
    if (!connection) {
        reply(QRVPrivilegedError::peerAuthenticationFailed(uint(-1)));
        return;
    }
    const MessageConnection::PeerCredentials &peer = connection->peer();
    const QString user = QRVPeerAuthenticator::userNameForUID(peer.uid);
    if (QRVPeerAuthenticator::authenticateUser(m_settings.authenticationService, user, password.toUtf8())) {
        // The confirmation belongs to this connection, not to the user; another connection of the
        // same user needs its own. It is recorded before the reply, so a request sent on receiving
        // the reply already finds it.
        connection->recordAuthentication();
        m_sysLog->info(QStringLiteral("Client %1 confirmed the password of user %2.").arg(QString::number(peer.pid), QString::number(peer.uid)));
        reply(Error());
        return;
    }
    logRefusal(QStringLiteral("Client %1 did not confirm the password of user %2.")
                   .arg(QString::number(peer.pid), QString::number(peer.uid)));
    reply(QRVPrivilegedError::peerAuthenticationFailed(peer.uid));
}

// Returns 0 for an accepted token and a problem code otherwise. The token is checked against the
// code, the arguments and the PID of the connection it came through, not merely against a key.
// Replays are not looked for here, which is what lets a cancel present the token of the running
// operation.
int QRVPrivilegedTool::checkToken(const QByteArray &token, quint64 code, const std::optional<QVariantList> &arguments,
                                  Uuid *operationUUID)
{
    const QRVPrivilegedToolServiceConnection *connection = QRVPrivilegedToolServiceConnection::current();
    const qint64 peerPID = connection ? connection->peer().pid : -1;
    return QRVRequestToken::check(*m_operationSet, token, code, arguments, peerPID,
                                  [this](qint64 pid) {
                                      // The lock covers just the lookup, not the check of the
                                      // token. An unregistered PID gives an empty key.
                                      QMutexLocker locker(&m_clientSetLock);
                                      return m_keysByClientPIDs.value(pid_t(pid));
                                  },
                                  operationUUID);
}

// Goes through the connection's own throttled log where there is a connection, so a client that
// keeps being refused does not fill the log with its lines. Outside a connection's message the
// line is written directly.
void QRVPrivilegedTool::logRefusal(const QString &line) const
{
    if (QRVPrivilegedToolServiceConnection *connection = QRVPrivilegedToolServiceConnection::current())
        connection->logRefusal(line);
    else
        m_sysLog->error(line);
}

// Only the string "allow" lets a peer pass without conditions; a missing policy or one of another
// type falls to the strict path. There the peer must be an administrator and have confirmed its
// password recently. A member of the group who has not done so gets PeerNotAuthenticated, and a
// user outside it gets PeerNotAdministrator even with a confirmed password.
int QRVPrivilegedTool::checkPeerForPolicy(const QVariant &policy) const
{
    if (policy.typeId() == QMetaType::QString && policy.toString() == QLatin1String("allow"))
        return 0;
    const QRVPrivilegedToolServiceConnection *connection = QRVPrivilegedToolServiceConnection::current();
    if (!connection)
        return QRVPrivilegedError::PeerNotAdministrator;
    const MessageConnection::PeerCredentials &peer = connection->peer();
    // Both the primary and the supplementary groups count. They are those recorded for the
    // connection, so a user added to the group later needs a new connection. When the group does
    // not exist only user 0 passes, and it too needs the confirmation that follows.
    const bool administrator = peer.uid == 0
                               || (m_administratorsGroup
                                   && (peer.gid == *m_administratorsGroup || peer.groups.contains(*m_administratorsGroup)));
    if (!administrator)
        return QRVPrivilegedError::PeerNotAdministrator;
    if (!connection->hasRecentAuthentication())
        return QRVPrivilegedError::PeerNotAuthenticated;
    return 0;
}

// Finds the operations the tool carries out itself. An empty function sends the caller on to the
// set's implementor. returnsAtOnce is set just for the operations that do nothing, since those may
// hold up the reading of the connection's next message.
QRVPrivilegedTool::ServiceOperation QRVPrivilegedTool::serviceOperationForCode(quint64 code, bool *returnsAtOnce) const
{
    *returnsAtOnce = false;
    switch (code) {
    case QRVPrivilegedToolOperationSetNFS::DiscardAuthorization:
    case QRVPrivilegedToolOperationSetNFS::NoOperation:
        *returnsAtOnce = true;
        return [](QRVPrivilegedTool &tool, const QVariantList &arguments, pid_t) {
            return tool.doNothingWithArguments(arguments);
        };
    case QRVPrivilegedToolOperationSetNFS::CheckSecurityPolicy:
        return [](QRVPrivilegedTool &tool, const QVariantList &arguments, pid_t) {
            return tool.checkSecurityPolicyWithArguments(arguments);
        };
    case QRVPrivilegedToolOperationSetNFS::PerformUninstall:
        return [](QRVPrivilegedTool &tool, const QVariantList &arguments, pid_t requester) {
            return tool.performUninstallWithArguments(arguments, requester);
        };
    case QRVPrivilegedToolOperationSetNFS::DeleteFiles:
        return [](QRVPrivilegedTool &tool, const QVariantList &arguments, pid_t) {
            return tool.deleteFileSystemObjectsWithPaths(arguments);
        };
    default:
        return {};
    }
}

// Checks a request, files it under its UUID and starts it. Up to the point where the descriptor
// takes the reply over, each refusal answers the client itself and returns; after that, whoever
// moves the reply out of the descriptor under the lock sends it, so the client gets one answer.
void QRVPrivilegedTool::performPrivilegedOperation(quint64 code, const QByteArray &withToken,
                                                   std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedbackEndpoint,
                                                   const std::optional<QVariantList> &arguments,
                                                   std::function<void(const Error &)> usingReply)
{
    const QRVPrivilegedOperation *operation = m_operationSet->operationForCode(code);
    // Missing arguments differ from an empty list: the list goes on and is judged by
    // checkArguments().
    if (!arguments || !operation) {
        logRefusal(QStringLiteral("Received invalid operation with code %1 or arguments are missing.").arg(code));
        usingReply(QRVPrivilegedError::invalidOperation(code));
        return;
    }
    const QString &identifier = operation->identifier();
    // The lines of every request are debug lines, kept only where a logging rule asks for them:
    // writing five lines a request cost the round trip more than the checks and the operation.
    const bool debugging = m_sysLog->isWriting(LogLevel::Debug);
    if (debugging)
        m_sysLog->debug(QStringLiteral("About to perform privileged operation '%1' with %2 arguments.")
                            .arg(identifier, QString::number(arguments->size())));

    // The token, then the peer, then, in one step under the lock, the replay check with the
    // record of the identifier: two copies of one token that arrive together cannot both pass.
    Uuid uuid;
    int check = checkToken(withToken, code, arguments, &uuid);
    // Stays null where the check's code alone explains the refusal; tokenRejected() then makes the
    // error from that code.
    Error refusal;
    if (check == 0) {
        check = checkPeerForPolicy(operation->authenticationPolicy());
        if (check == QRVPrivilegedError::PeerNotAdministrator || check == QRVPrivilegedError::PeerNotAuthenticated) {
            const uid_t uid = QRVPrivilegedToolServiceConnection::current()
                                  ? QRVPrivilegedToolServiceConnection::current()->peer().uid
                                  : uid_t(-1);
            refusal = check == QRVPrivilegedError::PeerNotAdministrator
                          ? QRVPrivilegedError::peerNotAdministrator(identifier, uid)
                          : QRVPrivilegedError::peerNotAuthenticated(identifier, uid);
        }
    }
    if (check == 0) {
        // Only a request that passed the token and peer checks is recorded. One refused for want
        // of a confirmed password has therefore not used up its UUID, and the replay check does
        // not bar it when it comes again.
        QMutexLocker locker(&m_activeOperationsLock);
        switch (m_acceptedRequests.accept(uuid)) {
        case QRVAcceptedRequestRecord::Outcome::Accepted: break;
        case QRVAcceptedRequestRecord::Outcome::AlreadyAccepted:
            // A token that already ran is answered with the code of an unusable identifier.
            check = QRVPrivilegedToolOperationSet::RequestUUIDUnusable;
            break;
        case QRVAcceptedRequestRecord::Outcome::Full:
            check = QRVPrivilegedError::TooManyRequests;
            refusal = QRVPrivilegedError::tooManyRequests(identifier);
            break;
        }
    }
    if (check != 0) {
        logRefusal(QStringLiteral("Authorization problem code %1 detected. There may be a trust failure for the "
                                  "application requesting the privileged operation. Refusing connection, "
                                  "operation rejected.")
                       .arg(check));
        usingReply(refusal.isNull() ? QRVPrivilegedError::tokenRejected(check) : refusal);
        return;
    }

    // The UUID is already recorded here, so a request refused from this point on needs a fresh
    // token for its next attempt.
    if (const std::optional<Rejection> rejection = checkArguments(*operation, *arguments)) {
        logRefusal(rejection->logLine);
        usingReply(rejection->error);
        return;
    }

    const bool feedbackOption = operation->isSupportingProgressFeedback() || operation->isSupportingLiveOutput();
    std::shared_ptr<QRVFeedbackConnection> feedbackConnection;
    // Needs both an endpoint from the client and an operation that reports something.
    if (feedbackEndpoint && feedbackOption) {
        m_sysLog->debug(QStringLiteral("About to configure feedback protocol."));
        // An endpoint of another type leaves this null: it still receives the messages, but there
        // is no thread to start and no final message on completion.
        feedbackConnection = std::dynamic_pointer_cast<QRVFeedbackConnection>(feedbackEndpoint);
        if (feedbackConnection && !feedbackConnection->start()) {
            m_sysLog->error(QStringLiteral("Privileged operation %1 could not be started: no thread could be made for "
                                           "its feedback.")
                                .arg(identifier));
            usingReply(Error::posix(EAGAIN));
            return;
        }
        // The opening message shows the client which kind of feedback to expect: a fraction of
        // 0.0, or two empty blocks of output. An operation that supports both begins with the
        // fraction.
        const QVariantMap first = operation->isSupportingProgressFeedback()
                                      ? QVariantMap{{QRVPrivilegedOperationFeedbackProtocol::ProgressFractionKey, 0.0}}
                                      : QVariantMap{{QRVPrivilegedOperationFeedbackProtocol::OutputDataKey, QByteArray()},
                                                    {QRVPrivilegedOperationFeedbackProtocol::ErrorDataKey, QByteArray()}};
        m_sysLog->debug(QStringLiteral("About to open return connection for feedback (progress option %1).")
                           .arg(operation->isSupportingProgressFeedback() ? 1 : 0));
        feedbackEndpoint->processPrivilegedOperationFeedback(first);
    } else {
        // An endpoint for an operation without feedback is not used; dropping it closes it.
        feedbackEndpoint.reset();
    }

    std::function<Error(const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &)> method;
    std::shared_ptr<QRVPrivilegedOperationSetImplementor> implementor;
    // The block may run after this call's parameters are gone, so it gets a copy of the arguments.
    const QVariantList argumentList = *arguments;
    bool returnsAtOnce = false;
    if (const ServiceOperation serviceOperation = serviceOperationForCode(code, &returnsAtOnce)) {
        // The connection is known only here, while its message is handled; not while the
        // operation runs.
        const QRVPrivilegedToolServiceConnection *connection = QRVPrivilegedToolServiceConnection::current();
        const pid_t requester = connection ? connection->peer().pid : -1;
        method = [this, serviceOperation, argumentList, requester](const auto &) {
            return serviceOperation(*this, argumentList, requester);
        };
    } else {
        implementor = QRVPrivilegedOperationSetImplementor::initToImplementOperationSet(
            m_operationSet->nameOfImplementationClass(), *m_operationSet, this);
        // The selector depends on what the operation supports, not on what the client sent. An
        // operation with feedback has the longer selector even without an endpoint, and its method
        // then receives a null connection.
        const QString selector = m_operationSet->selectorForExecutionOfPrivilegedOperationWithCode(code, feedbackOption);
        if (implementor && !selector.isEmpty() && implementor->respondsToSelector(selector)) {
            // The captured shared pointer keeps the implementor alive for as long as the method
            // can be called.
            method = [implementor, selector, argumentList](const auto &feedback) {
                return implementor->performSelector(selector, argumentList, feedback);
            };
        }
    }
    // Reached when the implementor could not be made, the set gives no selector for the code, or
    // the implementor does not know that selector.
    if (!method) {
        m_sysLog->error(QStringLiteral("Privileged operation %1 could not be executed because no implementation found.")
                            .arg(identifier));
        usingReply(QRVPrivilegedError::notImplemented(identifier));
        return;
    }

    auto blockOperation = std::make_shared<BlockOperation>(
        [this, uuid, identifier, method, feedbackOption, feedbackEndpoint] {
            execute(uuid, identifier, method, feedbackOption, feedbackEndpoint);
        });
    // The completion block sends the reply; the block operation itself only leaves its result
    // behind.
    blockOperation->setCompletionBlock([this, uuid] { processCompletionOfOperationWithUUID(uuid); });
    if (implementor)
        implementor->setConcreteOperation(blockOperation);

    auto descriptor = std::make_shared<ConcreteOperationDescriptor>();
    descriptor->token = withToken;
    descriptor->concreteOperation = blockOperation;
    descriptor->feedbackConnection = feedbackConnection;
    // usingReply is empty after this move, so a later failure has to take the reply from the
    // descriptor.
    descriptor->operationReply = std::move(usingReply);
    {
        // Must come before the start: execute(), the completion and a cancel all find the
        // operation through this table. Started earlier, a fast operation could finish
        // unregistered and its client would get no reply.
        QMutexLocker locker(&m_activeOperationsLock);
        m_activeOperationsByUUID.insert(uuid, descriptor);
    }
    if (debugging)
        m_sysLog->debug(QStringLiteral("Operation %1 enqueued for execution, registered as %2.").arg(identifier, uuidString(uuid)));
    // The thread that read the request runs it and sends its reply, and first hands the reading
    // of the connection's next messages to a thread of the queue: waking that one is then no
    // part of this reply's way, where waking a thread to run the operation was. Long operations
    // hold up neither the next request nor its cancel, and run side by side as before. An
    // operation that returns at once (and sends no feedback, whose end waits a while) runs before
    // the connection's next message is read, on the thread that read it, which then reads on:
    // nothing has to wait for it, and no thread is woken, made or left to wait for the next
    // message. Without a connection (a direct call) the operation goes to the queue.
    QRVPrivilegedToolServiceConnection *connection = QRVPrivilegedToolServiceConnection::current();
    if (connection && returnsAtOnce && !feedbackConnection) {
        connection->runBeforeNextMessage(*blockOperation);
        return;
    }
    // With a connection this only hands over the reading, and the operation is then started on the
    // present thread. Without one, addOperation() is itself the start.
    const bool started =
        connection ? connection->handOverReading(*m_operationQueue) : m_operationQueue->addOperation(blockOperation);
    if (started && connection)
        blockOperation->start();
    // The entry is removed together with its reply, so a cancel no longer finds an operation that
    // will not run. The reply is called outside the lock.
    if (!started) {
        std::function<void(const Error &)> reply;
        {
            QMutexLocker locker(&m_activeOperationsLock);
            reply = std::move(descriptor->operationReply);
            m_activeOperationsByUUID.remove(uuid);
        }
        m_sysLog->error(QStringLiteral("Privileged operation %1 could not be started: no thread could be made for it.").arg(identifier));
        if (reply)
            reply(Error::posix(EAGAIN));
    }
}

// Runs the method and stores its result in the descriptor. The reply is left to the completion
// block, which has to close the feedback first.
void QRVPrivilegedTool::execute(
    const Uuid &uuid, const QString &identifier,
    const std::function<Error(const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &)> &method,
    bool feedbackOption, const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedback)
{
    const bool debugging = m_sysLog->isWriting(LogLevel::Debug);
    if (debugging)
        m_sysLog->debug(QStringLiteral("Operation %1 is about to be executed with feedback option %2.")
                            .arg(identifier, feedback ? QStringLiteral("enabled") : QStringLiteral("disabled")));
    Error result;
    // Whatever the method throws is turned into an error for the client. If it got past this
    // function, no result would be stored for the reply.
    try {
        result = method(feedbackOption ? feedback : nullptr);
    } catch (const std::exception &exception) {
        // Through the reference typeid gives the type actually thrown, so a std::runtime_error is
        // logged by that name and not as std::exception.
        const QString name = demangled(typeid(exception).name());
        const QString reason = QString::fromUtf8(exception.what());
        m_sysLog->error(QStringLiteral("The exception '%1' occurred while trying to execute the privileged operation: %2")
                            .arg(name.isEmpty() ? QStringLiteral("<nil>") : name,
                                 reason.isEmpty() ? QStringLiteral("<nil>") : reason));
        result = QRVPrivilegedError::unhandledException(identifier, name, reason);
    } catch (...) {
        // For exceptions not derived from std::exception the runtime still knows the type, but
        // there is no text: a thrown 5 is reported as "int" with the reason "<nil>".
        const std::type_info *type = abi::__cxa_current_exception_type();
        const QString name = demangled(type ? type->name() : nullptr);
        m_sysLog->error(QStringLiteral("The exception '%1' occurred while trying to execute the privileged operation: %2")
                            .arg(name.isEmpty() ? QStringLiteral("<nil>") : name, QStringLiteral("<nil>")));
        result = QRVPrivilegedError::unhandledException(identifier, name, QString());
    }
    if (debugging)
        m_sysLog->debug(QStringLiteral("Operation %1 was completed with return code %2.").arg(identifier, QString::number(result.code())));
    QMutexLocker locker(&m_activeOperationsLock);
    if (const auto descriptor = m_activeOperationsByUUID.value(uuid))
        descriptor->operationResult = result;
}

// Ends an operation in a fixed order: final feedback, pause, end of the feedback connection, then
// the reply. The lock is taken twice and released in between, because holding it through the pause
// would stop all other requests for that time.
void QRVPrivilegedTool::processCompletionOfOperationWithUUID(const Uuid &uuid)
{
    std::shared_ptr<ConcreteOperationDescriptor> descriptor;
    std::shared_ptr<QRVFeedbackConnection> feedbackConnection;
    {
        QMutexLocker locker(&m_activeOperationsLock);
        descriptor = m_activeOperationsByUUID.value(uuid);
        if (descriptor)
            feedbackConnection = descriptor->feedbackConnection;
    }
    // The reply is kept in the descriptor, so without one there is nobody to answer and the event
    // can only be logged.
    if (!descriptor) {
        m_sysLog->error(
            QStringLiteral("Privileged operation with UUID %1 completed but is no longer registered as being active.")
                .arg(uuidString(uuid)));
        return;
    }
    if (feedbackConnection) {
        m_sysLog->info(QStringLiteral("Sending final feedback message."));
        feedbackConnection->processPrivilegedOperationFeedback(
            {{QRVPrivilegedOperationFeedbackProtocol::FinalFeedbackMessageKey, true}});
        // The client takes the final message as the end of the feedback; the pause lets it arrive
        // before the reply does.
        ::usleep(FinalFeedbackPauseMicroseconds);
        m_sysLog->info(QStringLiteral("Suspending feedback connection %1.")
                           .arg(QString::asprintf("%p", static_cast<void *>(feedbackConnection.get()))));
        feedbackConnection->invalidate();
    }
    Error result;
    std::function<void(const Error &)> reply;
    {
        // The entry goes before the reply is sent: by the time the client has its answer, a cancel
        // for this UUID finds nothing. Sending outside the lock keeps a slow client from holding
        // up others.
        QMutexLocker locker(&m_activeOperationsLock);
        result = descriptor->operationResult;
        reply = std::move(descriptor->operationReply);
        m_activeOperationsByUUID.remove(uuid);
    }
    if (reply)
        reply(result);
    if (m_sysLog->isWriting(LogLevel::Debug))
        m_sysLog->debug(QStringLiteral("Results of privileged operation %1 have been sent.").arg(uuidString(uuid)));
}

// Expects the same token, code and arguments as the request to be cancelled, and finds the
// operation by the UUID in the token. There is no answer: a bad token, an unknown UUID and an
// operation that has already finished are all passed over silently.
void QRVPrivilegedTool::cancelPrivilegedOperation(quint64 code, const QByteArray &previouslyAuthorizedWithToken,
                                                  const std::optional<QVariantList> &arguments)
{
    Uuid uuid;
    if (checkToken(previouslyAuthorizedWithToken, code, arguments, &uuid) != 0 || !uuid.isValid())
        return;
    // The shared pointer keeps the operation alive if it completes between the lookup and the
    // cancel, which is called without the lock.
    std::shared_ptr<BlockOperation> operation;
    {
        QMutexLocker locker(&m_activeOperationsLock);
        if (const auto descriptor = m_activeOperationsByUUID.value(uuid))
            operation = descriptor->concreteOperation;
    }
    if (operation)
        operation->cancel();
}

Error QRVPrivilegedTool::doNothingWithArguments(const QVariantList &)
{
    return Error();
}

Error QRVPrivilegedTool::deleteFileSystemObjectsWithPaths(const QVariantList &paths)
{
    return QRVPrivilegedToolServices::deleteFileSystemObjectsWithPaths(paths, *m_sysLog);
}

bool QRVPrivilegedTool::enforceRemovalOfFileSystemObjectAtPath(const QString &path, Error *error)
{
    return QRVPrivilegedToolServices::enforceRemovalOfFileSystemObjectAtPath(path, error);
}

Error QRVPrivilegedTool::checkSecurityPolicyWithArguments(const QVariantList &arguments)
{
    return QRVPrivilegedToolServices::checkSecurityPolicyWithArguments(arguments);
}

// Refuses while anything can still be refused without loss: paths, other clients and the launch
// tool are checked before the first file is deleted. After the deletion there is no way back, and
// later failures are merely logged.
Error QRVPrivilegedTool::performUninstallWithArguments(const QVariantList &arguments, pid_t requester)
{
    // value() gives an empty variant for an index that is not there, so a short list ends in
    // EINVAL instead of reading past its end.
    const QString descriptionPath = arguments.value(1).toString();
    const QString executablePath = arguments.value(2).toString();
    if (descriptionPath.isEmpty() || executablePath.isEmpty())
        return Error::posix(EINVAL);
    // The request names the files to remove as root; anything but the helper's own two would
    // make the uninstall a way to delete arbitrary files.
    const QString helperName = m_operationSet->fileNameForHelper();
    const QString ownDescription = QStringLiteral("/Library/LaunchDaemons/%1.plist").arg(helperName);
    const QString ownExecutable = QStringLiteral("/Library/PrivilegedHelperTools/%1").arg(helperName);
    // Paths are compared in cleaned form. For a helper named "h",
    // "/Library/LaunchDaemons/../LaunchDaemons/h.plist" becomes "/Library/LaunchDaemons/h.plist"
    // and matches. An empty name is refused, as it would leave just ".plist" and the bare
    // directory to compare with.
    if (helperName.isEmpty() || QDir::cleanPath(descriptionPath) != ownDescription
        || QDir::cleanPath(executablePath) != ownExecutable) {
        m_sysLog->error(QStringLiteral("Uninstall request from PID %1 was rejected because it names files that are not "
                                       "those of this helper.")
                            .arg(requester));
        return Error::posix(EINVAL);
    }

    // Works on a copy of the PIDs, so the lock is not held while process names are looked up.
    QList<pid_t> others;
    {
        QMutexLocker locker(&m_clientSetLock);
        others = m_keysByClientPIDs.keys();
    }
    others.removeAll(requester);
    for (const pid_t other : others) {
        // A client that ended without unregistering has no process name any more and does not
        // block the uninstall.
        if (const std::optional<QString> name = NSProcessInfoQRVAdditions::processNameForProcessID(other)) {
            m_sysLog->error(QStringLiteral("Uninstall request from PID %1 was rejected because client '%2' with PID %3 is "
                                           "still working with us.")
                                .arg(QString::number(requester), *name, QString::number(other)));
            return QRVPrivilegedError::helperBusy(int(requester), *name, int(other));
        }
    }
    const QString launchControl = QStringLiteral("/bin/launchctl");
    if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(SystemLayout::path(launchControl)))
        return QRVPrivilegedError::unsafeLaunchControl();
    // Deletes the two paths built here, not the strings of the request. If that fails, the helper
    // keeps its registrations and goes on running.
    const Error removal = deleteFileSystemObjectsWithPaths({ownDescription, ownExecutable});
    if (!removal.isNull())
        return removal;

    // From here on the helper is going away: registrations, unregistrations and token checks
    // wait for the end of the process instead of finding a helper without files.
    m_clientSetLock.lock();
    m_keysByClientPIDs.remove(requester);
    m_sysLog->info(QStringLiteral("Processing uninstall request for PID %1. The executable files have been deleted, "
                                  "the point of no return was passed.")
                       .arg(requester));
    QRVTaskExecutor executor;
    // The files are gone by now, so a failure to remove the launch entry does not stop the helper
    // from ending.
    const int status = executor.executeProgramAtPath(SystemLayout::path(launchControl),
                                                     {QStringLiteral("remove"), helperName});
    if (status != 0)
        m_sysLog->error(QStringLiteral("Removal from Launch Services management failed with error code %1.").arg(status));
    // Without a termination handler this call does not return; the success below is reached only
    // when one is set.
    terminatePrivilegedHelper();
    return Error();
}

// Writes out what the throttled logs have counted but not yet told. As in the destructor, the
// connections are held by strong references and called without the list's lock.
void QRVPrivilegedTool::flushRefusals()
{
    std::vector<std::shared_ptr<QRVPrivilegedToolServiceConnection>> connections;
    {
        QMutexLocker locker(&m_connectionsMutex);
        for (const auto &weak : m_connections) {
            if (auto connection = weak.lock())
                connections.push_back(std::move(connection));
        }
    }
    for (const auto &connection : connections)
        connection->flushRefusals();
    m_connectionRefusals.flush();
}

void QRVPrivilegedTool::terminatePrivilegedHelper()
{
    // The process ends without its connections' reading coming to an end: what the throttles
    // counted would never be told.
    flushRefusals();
    m_sysLog->info(QStringLiteral("Terminating privileged tool."));
    // A handler takes the place of the whole ending: the listener stays open and the process runs
    // on unless the handler sees to it.
    if (m_terminationHandler) {
        m_terminationHandler();
        return;
    }
    stopListening();
    // _exit() runs neither exit handlers nor destructors and does not write out stdio buffers, so
    // they are flushed by hand first.
    std::fflush(nullptr);
    // Operations and connections may still run on other threads; nothing of them is to be
    // finished or torn down.
    ::_exit(0);
}

QByteArray QRVPrivilegedTool::keyPrefix() const
{
    // The prefix has its own mutex, so reading it does not wait for the client table, which stays
    // locked during the last part of an uninstall.
    QMutexLocker locker(&m_keyPrefixMutex);
    return m_keyPrefix;
}

void QRVPrivilegedTool::setKeyPrefix(const QByteArray &prefix)
{
    QMutexLocker locker(&m_keyPrefixMutex);
    m_keyPrefix = prefix;
}

QList<pid_t> QRVPrivilegedTool::registeredClientPIDs() const
{
    // Gives a snapshot in no particular order; clients may come and go as soon as the lock is
    // released.
    QMutexLocker locker(&m_clientSetLock);
    return m_keysByClientPIDs.keys();
}
