/*
 * Runs the launch control utility, either directly or through the privileged helper, and keeps
 * what it printed. Both ways empty the shared buffers, let the output arrive in pieces under the
 * buffers' mutex, and at the end turn the whole into the last output strings. The buffers and
 * strings belong to one run at a time, so runs on the same object must not overlap.
 */
#include "app/QRVLaunchControlManager.h"

#include "app/ApplicationBundle.h"
#include "app/QRVApplicationDelegate.h"
#include "app/QRVReplyHandOver.h"
#include "foundation/QRVTaskExecutor.h"
#include "platform/Log.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QStringDecoder>

#include <cerrno>
#include <chrono>
#include <optional>

namespace {

// The longest single wait before the helper is checked again, not a limit on the whole operation.
constexpr std::chrono::milliseconds WaitSlice(3000);

// The text of a buffer, or "" when it is not UTF-8.
QString utf8StringOrEmpty(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() does its work only on conversion to QString, so the text must be made before
    // hasError() is asked. One invalid byte discards the whole text.
    const QString text = decoder.decode(data);
    return decoder.hasError() ? QString() : text;
}

} // namespace

QRVLaunchControlManager::QRVLaunchControlManager(QRVApplicationDelegate *delegate)
    : m_appController(delegate)
{
}

std::unique_ptr<QRVLaunchControlManager> QRVLaunchControlManager::initForUseWithApplicationDelegate(
    QRVApplicationDelegate *delegate)
{
    if (!delegate)
        return nullptr;
    return std::unique_ptr<QRVLaunchControlManager>(new QRVLaunchControlManager(delegate));
}

int QRVLaunchControlManager::runUnprivilegedLaunchControlWithArguments(const QStringList &arguments)
{
    const QString program = SystemLayout::path(LaunchControlPath);
    // A refusal returns -1 before anything is cleared, so the strings of the previous run remain.
    if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(program)) {
        Log::defaultLog().fault(QStringLiteral("System utility '%1' has unsafe permission settings.").arg(LaunchControlPath));
        return -1;
    }
    emptyBuffers();
    m_lastStdOutString.clear();
    m_lastStdErrString.clear();
    QRVTaskExecutor executor;
    executor.setDelegate(this);
    const int status = executor.executeProgramAtPath(program, arguments);
    // Must come before the buffers are emptied, as the strings are made from them.
    takeStringsFromBuffers();
    emptyBuffers();
    return status;
}

Error QRVLaunchControlManager::runPrivilegedLaunchControlWithArguments(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return Error::posix(EINVAL);
    if (!m_appController)
        return Error::posix(EINVAL);
    // The helper gets the bundle path, then the utility's bare file name, then the caller's
    // arguments: {"list"} becomes three entries.
    QVariantList operationArguments{ApplicationBundle::mainBundle().bundlePath(), QFileInfo(LaunchControlPath).fileName()};
    for (const QString &argument : arguments)
        operationArguments.append(argument);
    emptyBuffers();
    m_lastStdOutString.clear();
    m_lastStdErrString.clear();

    // The feedback callback holds the buffers weakly and does not capture this, so feedback that
    // comes after the manager is gone is dropped.
    const std::weak_ptr<Buffers> buffers = m_buffers;
    // Shared with the reply callback, which may still be called after this method has given up
    // waiting.
    auto reply = std::make_shared<QRVReplyHandOver>();
    m_appController->performPrivilegedOperation(
        ExecuteUtilityOperation, operationArguments, nullptr,
        [buffers](const QVariantMap &feedback) {
            if (const auto shared = buffers.lock())
                appendOutputFeedback(*shared, feedback);
        },
        [reply](const Error &error) { reply->finish(error); });

    // Waited for as long as the helper lives; a reply that came as it ended still counts.
    std::optional<Error> result;
    while (!(result = reply->waitFor(WaitSlice))) {
        // The reply is checked after the helper's life: if it has arrived, the loop goes round
        // once more and waitFor picks it up.
        if ((!m_appController || !m_appController->isPrivilegedHelperAlive()) && !reply->hasArrived()) {
            Log::defaultLog().fault(QStringLiteral("Privileged helper appears to have died. Terminating wait for response."));
            // The last strings stay empty on this path, while output received so far stays in the
            // buffers until the next run.
            return Error::posix(EINTR);
        }
    }
    takeStringsFromBuffers();
    emptyBuffers();
    return *result;
}

void QRVLaunchControlManager::receiveTaskOutput(const QByteArray &data, bool isError)
{
    QMutexLocker locker(&m_buffers->mutex);
    (isError ? m_buffers->standardError : m_buffers->standardOutput) += data;
}

void QRVLaunchControlManager::processOutputFeedback(const QVariantMap &feedback)
{
    appendOutputFeedback(*m_buffers, feedback);
}

void QRVLaunchControlManager::appendOutputFeedback(Buffers &buffers, const QVariantMap &feedback)
{
    // A missing key gives an empty array, so feedback may carry only one of the two outputs.
    const QByteArray output = feedback.value(QRVPrivilegedOperationFeedbackProtocol::OutputDataKey).toByteArray();
    const QByteArray error = feedback.value(QRVPrivilegedOperationFeedbackProtocol::ErrorDataKey).toByteArray();
    QMutexLocker locker(&buffers.mutex);
    buffers.standardOutput += output;
    buffers.standardError += error;
}

QByteArray QRVLaunchControlManager::stdOutData() const
{
    QMutexLocker locker(&m_buffers->mutex);
    // The copy is made under the lock, so later output does not alter what the caller holds.
    return m_buffers->standardOutput;
}

QByteArray QRVLaunchControlManager::stdErrData() const
{
    QMutexLocker locker(&m_buffers->mutex);
    return m_buffers->standardError;
}

void QRVLaunchControlManager::emptyBuffers()
{
    QMutexLocker locker(&m_buffers->mutex);
    m_buffers->standardOutput.clear();
    m_buffers->standardError.clear();
}

void QRVLaunchControlManager::takeStringsFromBuffers()
{
    // Decoding waits until all pieces are joined, because a character can be split between two of
    // them: the bytes C3 and BC form "ü" only together.
    QMutexLocker locker(&m_buffers->mutex);
    m_lastStdOutString = utf8StringOrEmpty(m_buffers->standardOutput);
    m_lastStdErrString = utf8StringOrEmpty(m_buffers->standardError);
}
