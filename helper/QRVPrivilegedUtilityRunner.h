#pragma once

#include "foundation/QRVTaskExecutorDelegate.h"
#include "platform/Error.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

class Log;
class QRVPrivilegedOperationFeedbackProtocol;

// Carries out the product's utility and privacy-database operations (5 and 6) for one request:
// it runs one of the system utilities of the utility table as root, forwarding the program's
// output to the client chunk by chunk while it runs, and reads the rows of the privacy database.
// The product's implementor makes one per request.
class QRVPrivilegedUtilityRunner : public QRVTaskExecutorDelegate
{
public:
    explicit QRVPrivilegedUtilityRunner(const Log &log);

    // Operation 5: the arguments are the application's bundle path, the utility's name and the
    // utility's own arguments. Null when the utility exited with status 0.
    Error performOperationExecuteUtilityWithArguments(
        const QVariantList &arguments, const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedbackConnection);
    // Operation 6: the result carrier with one property list per database row under "ResultArray".
    Error performOperationReadPrivacydatabaseWithArguments(const QVariantList &arguments);

    // The system path of a utility of the table, or an empty text for an empty application path
    // or a name that is not in the table (a path included). Every utility of the table is an
    // external system program that needs no fixed search path.
    QString trustedPathForApplicationPath(const QString &applicationPath, const QString &utilityName,
                                          bool *isExternal, bool *needsSafePathEnvironment) const;
    // Runs a system program (a system path) and waits for it, forwarding its output to the
    // connection. Unless trusted, the program must pass the executable-safety rule first.
    Error executeTrusted(bool trusted, const QString &systemProgramAtPath, const QStringList &withArguments,
                         bool safePathEnvironment,
                         const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &forwardingOutputToConnection);

    // Sends each chunk on at once, as "ErrorData" or "OutputData"; without a connection it is dropped.
    void receiveTaskOutput(const QByteArray &data, bool isError) override;

    std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> outputConnection() const;
    void setOutputConnection(std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> connection);

private:
    const Log &m_log;
    mutable QMutex m_outputConnectionMutex;
    std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> m_outputConnection;
};
