#pragma once

#include "helper/QRVAcceptedRequestRecord.h"
#include "helper/QRVAuthorizedClientRequirement.h"
#include "helper/QRVPrivilegedToolSettings.h"
#include "platform/Error.h"
#include "platform/LogThrottle.h"
#include "protocol/QRVPrivilegedToolProtocol.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include "platform/Uuid.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

class Log;
class MessageConnection;
class MessageListener;
class OperationQueue;
class QRVPrivilegedToolOperationSet;
class QRVPrivilegedToolServiceConnection;
struct ConcreteOperationDescriptor;

// The helper's service: one per process. It registers clients and gives each the salt of its
// key, checks every request's token, its peer and its arguments, runs accepted operations on a
// queue without a concurrency limit, streams their feedback and replies with one error each. The
// client is always the peer of the connection the message came on (as the kernel recorded it),
// never a process identifier the message names.
//
// Two locks, never taken one inside the other and never held while anything is written to a
// socket: the client-set lock guards the key table, the active-operations lock the table of
// active operations, their results and the record of accepted request identifiers.
class QRVPrivilegedTool : public QRVPrivilegedToolProtocol
{
public:
    // A service operation of the helper itself, dispatched by code. The requester is the process
    // of the connection the request came on.
    using ServiceOperation =
        std::function<Error(QRVPrivilegedTool &tool, const QVariantList &arguments, pid_t requester)>;

    // Null for a missing set or log, when the set's implementor cannot be made, or when there is
    // nowhere to listen. The settings name the socket, the administrators group, the PAM service
    // and the authorized clients.
    static std::unique_ptr<QRVPrivilegedTool> initForOperationSet(const QRVPrivilegedToolOperationSet *set,
                                                                  const Log *log,
                                                                  const QRVPrivilegedToolSettings &settings);
    ~QRVPrivilegedTool() override;

    QRVPrivilegedTool(const QRVPrivilegedTool &) = delete;
    QRVPrivilegedTool &operator=(const QRVPrivilegedTool &) = delete;

    // Accepts connections until the listener is closed; the process normally ends inside
    // terminatePrivilegedHelper() first.
    void run();
    // Closes the listener: run() returns and no connection is accepted any more.
    void stopListening();
    // Accepts the connection when it came on the service's own listener from an authorized client.
    bool listenerShouldAcceptNewConnection(const MessageListener *listener,
                                           std::unique_ptr<MessageConnection> &connection);

    void getVersionStringUsingReply(std::function<void(const QString &version)> reply) override;
    void registerClientWithPID(int pid, std::function<void(const QByteArray &salt)> usingSaltReply) override;
    void unregisterClientWithPID(int pid) override;
    void performPrivilegedOperation(quint64 code, const QByteArray &withToken,
                                    std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedbackEndpoint,
                                    const std::optional<QVariantList> &arguments,
                                    std::function<void(const Error &error)> usingReply) override;
    void cancelPrivilegedOperation(quint64 code, const QByteArray &previouslyAuthorizedWithToken,
                                   const std::optional<QVariantList> &arguments) override;
    // Checks the peer's password with PAM; a success lets that connection run operations that
    // need an administrator for the grace period.
    void authenticateClient(const QString &password, std::function<void(const Error &error)> reply);

    // The token check for the current connection's peer; 0 means valid.
    int checkToken(const QByteArray &token, quint64 code, const std::optional<QVariantList> &arguments,
                   Uuid *operationUUID = nullptr);
    void processCompletionOfOperationWithUUID(const Uuid &uuid);
    // Operations 9997 and 9998.
    Error doNothingWithArguments(const QVariantList &arguments);
    // Operation 9996, also used by the uninstall: see QRVPrivilegedToolServices.
    Error deleteFileSystemObjectsWithPaths(const QVariantList &paths);
    static bool enforceRemovalOfFileSystemObjectAtPath(const QString &path, Error *error);
    // Operation 9994: the result carrier of the security-policy probe.
    Error checkSecurityPolicyWithArguments(const QVariantList &arguments);
    // Operation 9995, for the requester: removes the helper's launchd description and executable
    // (only the helper's own two paths are accepted), has the supervisor forget the job and ends
    // the process without a reply. Returns only when it refused or a removal failed.
    Error performUninstallWithArguments(const QVariantList &arguments, pid_t requester);
    // Logs, stops listening and ends the process with status 0.
    void terminatePrivilegedHelper();
    // Tests replace the end of the process.
    void setTerminationHandler(std::function<void()> handler) { m_terminationHandler = std::move(handler); }

    const Log &sysLog() const { return *m_sysLog; }
    const QRVPrivilegedToolSettings &settings() const { return m_settings; }
    const QRVPrivilegedToolOperationSet &operationSet() const { return *m_operationSet; }
    QByteArray keyPrefix() const;
    void setKeyPrefix(const QByteArray &prefix);
    // The processes with a key, read under the client-set lock.
    QList<pid_t> registeredClientPIDs() const;

private:
    QRVPrivilegedTool(const QRVPrivilegedToolOperationSet *set, const Log *log, const QRVPrivilegedToolSettings &settings);

    // The service operation for a code, or none. returnsAtOnce tells whether it does nothing that
    // could take time (no file, no program, no wait), so that it may run ahead of the next message.
    ServiceOperation serviceOperationForCode(quint64 code, bool *returnsAtOnce) const;
    // Writes the refusal of a request: through the throttle of the connection whose message is
    // handled, so that no client fills the log with them.
    void logRefusal(const QString &line) const;
    // Tells of the refusals the throttles left out, of the connections that are still open and of
    // refused connections: the process may end at once after.
    void flushRefusals();
    // The peer check for an operation's policy: 0, or the check code of the refusal.
    int checkPeerForPolicy(const QVariant &policy) const;
    void execute(const Uuid &uuid, const QString &identifier,
                 const std::function<Error(const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &)> &method,
                 bool feedbackOption, const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedback);

    const Log *m_sysLog;
    // The refusals of connections, which one user can ask for as fast as they like.
    LogThrottle m_connectionRefusals;
    const QRVPrivilegedToolOperationSet *m_operationSet;
    QRVPrivilegedToolSettings m_settings;
    QRVAuthorizedClientRequirement m_requirement;
    std::optional<gid_t> m_administratorsGroup;
    std::unique_ptr<MessageListener> m_listener;

    QHash<pid_t, QByteArray> m_keysByClientPIDs;
    mutable QMutex m_clientSetLock;
    mutable QMutex m_keyPrefixMutex;
    QByteArray m_keyPrefix;

    std::unique_ptr<OperationQueue> m_operationQueue;
    QHash<Uuid, std::shared_ptr<ConcreteOperationDescriptor>> m_activeOperationsByUUID;
    QRVAcceptedRequestRecord m_acceptedRequests;
    QMutex m_activeOperationsLock;

    QMutex m_connectionsMutex;
    std::vector<std::weak_ptr<QRVPrivilegedToolServiceConnection>> m_connections;
    std::function<void()> m_terminationHandler;
};
