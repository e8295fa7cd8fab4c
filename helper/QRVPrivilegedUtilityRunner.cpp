/*
 * Runs a system utility as a child process, or gathers the rows of the privacy database, and
 * returns the outcome as an Error, which also serves as the carrier of a result. A utility request
 * passes a chain of checks, from the table look-up and the argument policy to the program's
 * presence and its file permissions, and the first that fails ends it before a process starts.
 * While the child runs, the executor hands its output to this object as its delegate, which passes
 * it on to the connection set just before the launch.
 */
#include "helper/QRVPrivilegedUtilityRunner.h"

#include "foundation/QRVTaskExecutor.h"
#include "helper/QRVPrivacyPolicyReader.h"
#include "helper/QRVUtilityArgumentPolicy.h"
#include "platform/Log.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>

namespace {

const QString SafePath = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");

} // namespace

QRVPrivilegedUtilityRunner::QRVPrivilegedUtilityRunner(const Log &log)
    : m_log(log)
{
}

Error QRVPrivilegedUtilityRunner::performOperationExecuteUtilityWithArguments(
    const QVariantList &arguments, const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedbackConnection)
{
    if (arguments.size() < 2)
        return Error::posix(EINVAL);
    bool isExternal = false;
    bool needsSafePathEnvironment = false;
    // A value with no text form becomes an empty text here, which the look-up refuses just as it
    // does an unknown name.
    const QString name = arguments[1].toString();
    const QString path = trustedPathForApplicationPath(arguments[0].toString(), name, &isExternal,
                                                       &needsSafePathEnvironment);
    if (path.isEmpty())
        return Error::posix(EINVAL);
    // The program runs as root: only the command lines the application itself builds get through.
    const auto commandLine = QRVUtilityArgumentPolicy::commandLineForUtility(name, arguments.mid(2));
    if (!commandLine) {
        m_log.error(QStringLiteral("Request to run utility '%1' was rejected because its arguments do not have a "
                                   "form that the application sends.").arg(name));
        return Error::posix(EINVAL);
    }
    // The table's system path is turned into a location under the system root for the file test,
    // while the error names the system path. A missing program gets its own error here, before the
    // permission rule is asked.
    const QFileInfo program(SystemLayout::path(path));
    if (!program.exists() || program.isDir())
        return QRVPrivilegedError::missingComponent(name, path);
    return executeTrusted(false, path, *commandLine, false, feedbackConnection);
}

Error QRVPrivilegedUtilityRunner::performOperationReadPrivacydatabaseWithArguments(const QVariantList &)
{
    if (!QRVPrivacyPolicyReader::isOperational())
        return QRVPrivilegedError::privacyDatabaseUnavailable();
    QRVPrivacyPolicyReader::Entries entries;
    QRVPrivacyPolicyReader().accessDefinitions(&entries);
    QVariantList rows;
    for (const auto &entry : entries)
        rows.append(entry->propertyListRepresentation());
    return QRVPrivilegedError::resultArray(rows);
}

QString QRVPrivilegedUtilityRunner::trustedPathForApplicationPath(const QString &applicationPath,
                                                                  const QString &utilityName, bool *isExternal,
                                                                  bool *needsSafePathEnvironment) const
{
    if (applicationPath.isEmpty() || utilityName.isEmpty())
        return QString();
    // The application path has to be non-empty but plays no part in the result: a request can pick
    // an entry of the table, not the location of a program.
    const QString path = QRVUtilityArgumentPolicy::utilityTable().value(utilityName);
    if (path.isEmpty())
        return QString();
    // Callers may pass null for either flag. Neither is written when the look-up fails, so a
    // caller has to initialize its own variables.
    if (isExternal)
        *isExternal = true;
    if (needsSafePathEnvironment)
        *needsSafePathEnvironment = false;
    return path;
}

Error QRVPrivilegedUtilityRunner::executeTrusted(
    bool trusted, const QString &systemProgramAtPath, const QStringList &withArguments, bool safePathEnvironment,
    const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &forwardingOutputToConnection)
{
    const QString location = SystemLayout::path(systemProgramAtPath);
    if (!trusted && !QRVTaskExecutor::hasExecutableSafePermissionsAtPath(location))
        return QRVPrivilegedError::unsafeUtilityPermissions(systemProgramAtPath);
    // Built for this child alone: other operations run at the same time in this process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The launcher's search path never reaches the child, which gets either SafePath or no PATH
    // variable at all.
    environment.remove(QStringLiteral("PATH"));
    // The utilities act on the helper's own system root, however the helper was given it.
    environment.insert(QString::fromLatin1(SystemLayout::RootVariable), SystemLayout::root());
    if (safePathEnvironment)
        environment.insert(QStringLiteral("PATH"), SafePath);
    // This has to come before the launch, since output that arrives while no connection is set is
    // dropped.
    setOutputConnection(forwardingOutputToConnection);
    QRVTaskExecutor executor;
    executor.setDelegate(this);
    executor.setEnvironment(environment);
    const int status = executor.executeProgramAtPath(location, withArguments);
    if (status != 0)
        return QRVPrivilegedError::operationFailed(status);
    setOutputConnection(nullptr);
    return Error();
}

void QRVPrivilegedUtilityRunner::receiveTaskOutput(const QByteArray &data, bool isError)
{
    // The local pointer keeps the connection alive for the whole call even if the member is
    // replaced meanwhile, and the mutex is not held while sending.
    const auto connection = outputConnection();
    if (!connection || data.isNull())
        return;
    using Feedback = QRVPrivilegedOperationFeedbackProtocol;
    connection->processPrivilegedOperationFeedback({{isError ? Feedback::ErrorDataKey : Feedback::OutputDataKey, data}});
}

std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> QRVPrivilegedUtilityRunner::outputConnection() const
{
    QMutexLocker locker(&m_outputConnectionMutex);
    return m_outputConnection;
}

void QRVPrivilegedUtilityRunner::setOutputConnection(std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> connection)
{
    QMutexLocker locker(&m_outputConnectionMutex);
    m_outputConnection = std::move(connection);
}
