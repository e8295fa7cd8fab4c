#pragma once

#include "platform/Error.h"
#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

// The helper's service as the application sees it, and as the helper's service object serves it.
// The transport implements it on both ends: the application's side sends each call as a frame and
// runs the reply when the answer comes; the helper's side receives the frames and calls its
// service object. Replies may come on any thread and in any order.
//
// Process identifiers in the calls are informational only: the helper identifies a client by the
// kernel's credentials of the connection.
class QRVPrivilegedToolProtocol
{
public:
    virtual ~QRVPrivilegedToolProtocol() = default;

    // The operation set's implementationVersion.
    virtual void getVersionStringUsingReply(std::function<void(const QString &version)> reply) = 0;
    // Registers the calling process and answers the 4-byte salt of its new key.
    virtual void registerClientWithPID(int pid, std::function<void(const QByteArray &salt)> usingSaltReply) = 0;
    // One-way.
    virtual void unregisterClientWithPID(int pid) = 0;
    // Runs one operation. feedbackEndpoint is null for a request without feedback; otherwise the
    // application's receiver, which the transport carries as a connection of its own, and which
    // the helper's side receives as a sender to that connection. The reply is a null error, or an
    // error of code 0 in the operation domain, on success; any other error is the failure.
    virtual void performPrivilegedOperation(quint64 code, const QByteArray &withToken,
                                            std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedbackEndpoint,
                                            const std::optional<QVariantList> &arguments,
                                            std::function<void(const Error &error)> usingReply) = 0;
    // One-way: cancels the active operation that token authorized.
    virtual void cancelPrivilegedOperation(quint64 code, const QByteArray &previouslyAuthorizedWithToken,
                                           const std::optional<QVariantList> &arguments) = 0;
};
