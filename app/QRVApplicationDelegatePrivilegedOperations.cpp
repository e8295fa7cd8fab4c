// The privileged operation client of the application delegate: the connection to the helper, the
// dispatch of every command, the three ways of sending an operation, feedback, and stopping.
#include "app/QRVApplicationDelegate.h"

#include "app/QRVModalSession.h"
#include "app/QRVPrivilegedFeedbackOperationState.h"
#include "app/QRVReplyHandOver.h"
#include "platform/Log.h"
#include "platform/StringTable.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"

#include <QAbstractButton>
#include <QMutexLocker>
#include <QThread>


namespace {

const char *const ToolTable = "QRVPrivilegedTool";

// Turns an error sent back by the helper into one fit for display. Both kinds of asynchronous call
// and the waiting one pass replies through here, while connection failures go through
// _communicationErrorWithPrivilegedHelperBasedOnError instead.
Error localizedHelperError(const Error &error)
{
    return QRVPrivilegedToolOperationSet::localizedErrorForPrivilegedOperationError(error);
}

// The stop button is optional, so a null button is accepted and ignored.
void setStopButtonEnabled(QAbstractButton *button, bool enabled)
{
    if (button)
        button->setEnabled(enabled);
}

} // namespace

// The receiver of one operation's feedback. It hands messages to the delegate only while it is
// the delegate's current receiver: a helper must not feed an operation that is over.
class QRVApplicationDelegate::FeedbackReceiver : public QRVPrivilegedOperationFeedbackProtocol
{
public:
    explicit FeedbackReceiver(QRVApplicationDelegate *delegate)
        : m_delegate(delegate)
    {
    }

    void processPrivilegedOperationFeedback(const QVariantMap &feedbackMessage) override
    {
        // Checked for each message, because the delegate may move to another receiver, or drop
        // this one on the final message, while this object is still held elsewhere.
        if (!m_delegate->isCurrentFeedbackListener(this)) {
            // exchange returns the previous value, so the first refused message is logged and
            // later ones to the same receiver are dropped silently.
            if (!m_refused.exchange(true))
                Log::defaultLog().error(QStringLiteral("Received bad XPC connection request. Ignoring"));
            return;
        }
        m_delegate->processPrivilegedOperationFeedback(feedbackMessage);
    }

private:
    // Not owned and used without a check, so the delegate must outlive the receiver.
    QRVApplicationDelegate *m_delegate;
    std::atomic<bool> m_refused{false};
};

// Makes sure there is a connection, then runs the command before returning, exactly once on every
// path. Callers rely on this when their lambdas capture locals by reference. A null error tells
// the command that m_privilegedHelperConnection is set and can be used; otherwise it gets ENOTTY.
void QRVApplicationDelegate::_executePrivilegedCommandViaBlock(const std::function<void(const Error &)> &command)
{
    // m_privilegedHelperConnection is created, compared and reset without a lock, so its use has
    // to stay on the delegate's own thread.
    Q_ASSERT_X(QThread::currentThread() == thread(), "QRVApplicationDelegate",
               "_executePrivilegedCommandViaBlock can only be used on the main thread.");
    const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
    const QString service = set ? set->serviceIdentifierForHelper() : QString();
    if (service.isEmpty()) {
        Log::defaultLog().fault(QStringLiteral("no service identifier specified for operation set"));
        command(Error::posix(ENOTTY));
        return;
    }
    // The connection is opened on first use and kept for later commands, until it is invalidated
    // or dropped.
    if (!m_privilegedHelperConnection) {
        Error connectError;
        std::unique_ptr<QRVPrivilegedToolClient> connection = QRVPrivilegedToolClient::connectToService(service, &connectError);
        if (!connection) {
            // Callers can test for ENOTTY alone, whatever went wrong while connecting; the
            // detailed cause travels along as the underlying error.
            Error error = Error::posix(ENOTTY);
            if (!connectError.isNull())
                error.setUnderlyingError(connectError);
            command(error);
            return;
        }
        // The handler uses this pointer as an identity to compare with the current connection and
        // does not dereference it, so it may outlive the object.
        QRVPrivilegedToolClient *raw = connection.get();
        // The end of a connection is applied on the main thread, so that a call waiting there
        // keeps the old connection object and reads its helper's death from it.
        connection->setInvalidationHandler([this, raw] {
            QMetaObject::invokeMethod(this, [this, raw] { privilegedHelperConnectionWasInvalidated(raw); },
                                      Qt::QueuedConnection);
        });
        m_privilegedHelperConnection = std::move(connection);
    }
    command(Error());
}

void QRVApplicationDelegate::privilegedHelperConnectionWasInvalidated(QRVPrivilegedToolClient *connection)
{
    // The call was queued, so the connection it speaks of may already have been replaced or
    // dropped. Without this check a late notice would discard its successor.
    if (m_privilegedHelperConnection.get() != connection)
        return;
    forgetPrivilegedHelperConnection();
    Log::defaultLog().notice(QStringLiteral("%1: connection to privileged tool was invalidated.")
                                 .arg(QString::fromUtf8(metaObject()->className())));
}

void QRVApplicationDelegate::dropPrivilegedHelperConnection()
{
    // The connection is ended on purpose: its end must not be applied later to whichever
    // connection comes next.
    if (m_privilegedHelperConnection) {
        m_privilegedHelperConnection->setInvalidationHandler({});
        m_privilegedHelperConnection->invalidate();
    }
    forgetPrivilegedHelperConnection();
}

void QRVApplicationDelegate::forgetPrivilegedHelperConnection()
{
    // Both ways of losing a connection, invalidation and a deliberate drop, end here, so the
    // object and the password grace go together.
    m_privilegedHelperConnection.reset();
    // The helper keeps a confirmed password with the connection it came on, and the next
    // connection starts unconfirmed: the grace of that password ends with its connection, so that
    // the next operation asks again instead of sending a request the helper refuses.
    setAuthorizationGraceDate(std::nullopt);
}

// False both when no connection is held and when one is held whose process identifier is 0. The
// second case lets a waiting call notice a death before the queued invalidation has removed the
// object.
bool QRVApplicationDelegate::isPrivilegedHelperAlive() const
{
    return m_privilegedHelperConnection && m_privilegedHelperConnection->processIdentifier() != 0;
}

// Wraps a low-level failure in a message for the user. A null error stays null, so success can be
// passed through unchanged. For ENOTTY, say, the result has CommunicationErrorCode, quotes the
// system text in its recovery suggestion and keeps the ENOTTY error underneath.
Error QRVApplicationDelegate::_communicationErrorWithPrivilegedHelperBasedOnError(const Error &error) const
{
    if (error.isNull())
        return Error();
    // Both values go into a single arg call, which replaces %1 and %2 in one pass; a percent
    // sequence inside the application name is therefore not taken for a placeholder.
    Error communication(
        QRVPrivilegedToolOperationSet::errorDomain(), CommunicationErrorCode,
        {{Error::LocalizedDescriptionKey,
          StringTable::localizedString("The component to perform privileged operations is no longer responding.", ToolTable)},
         {Error::LocalizedRecoverySuggestionKey,
          StringTable::localizedString("%1 could not complete the current operation successfully because an unexpected "
                                       "problem with its auxiliary program has been detected:\n\n%2",
                                       ToolTable)
              .arg(m_applicationName, error.localizedDescription())}});
    communication.setUnderlyingError(error);
    return communication;
}

// Gives an empty string when there is no operation set or the code is not in it.
QString QRVApplicationDelegate::localizedPresentationForPrivilegedOperation(quint64 code) const
{
    const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
    const QRVPrivilegedOperation *operation = set ? set->operationForCode(code) : nullptr;
    if (!operation)
        return QString();
    // Held in a named variable so that the pointer from constData stays valid during the lookup.
    const QByteArray table = QRVPrivilegedToolOperationSet::nameOfAuthorizationRightLocalizationTable().toUtf8();
    return StringTable::localizedString(operation->presentationString().toUtf8().constData(), table.constData());
}

Error QRVApplicationDelegate::performPrivilegedOperation(quint64 code, const QVariantList &synchronouslyWithArguments)
{
    // The cast states plainly that the overload with a stop button is meant, not the one taking a
    // reply function. Without a button there is no modal session, and so no way to cancel during
    // the wait.
    return performPrivilegedOperation(code, synchronouslyWithArguments, static_cast<QAbstractButton *>(nullptr));
}

// Blocks until there is a result: the authorization error, the dispatch error, the helper's
// localized reply, or EINTR if the helper dies first. ENOTTY and EINTR are returned bare, and the
// caller decides how to present them.
Error QRVApplicationDelegate::performPrivilegedOperation(quint64 code, const QVariantList &arguments,
                                                         QAbstractButton *stopButton)
{
    Error authorizationError;
    QByteArray token;
    // Authorization comes before any contact with the helper. The token it yields accompanies the
    // request and must also accompany a later cancel.
    if (!_authorizePrivilegedOperation(code, arguments, &authorizationError, &token)) {
        setStopButtonEnabled(stopButton, false);
        return authorizationError;
    }
    const std::shared_ptr<QRVReplyHandOver> reply = sendAuthorizedPrivilegedOperation(code, token, arguments, true);
    // Read after sending, since sending may have just created the connection. If connecting failed
    // this is null, and the loop takes the dispatch error from the reply, which is already
    // finished.
    QRVPrivilegedToolClient *const connection = m_privilegedHelperConnection.get();

    std::unique_ptr<QRVModalSession> session;
    if (stopButton) {
        stopButton->setEnabled(true);
        session = std::make_unique<QRVModalSession>(stopButton);
    }
    // No overall limit: an operation may take minutes, and is waited for as long as the helper
    // lives.
    const std::chrono::milliseconds slice(SynchronousWaitSliceMs);
    // Each pass waits for at most about one slice, then gives the modal session a turn and checks
    // the helper. The slice therefore bounds how long a click on the stop button or the helper's
    // death can go unnoticed.
    for (;;) {
        // This thread reads the helper's socket itself while it waits, so that the reply comes
        // straight to it rather than through the connection's reader thread. A connection that
        // went away meanwhile (its end is applied on this thread, in the modal session) leaves
        // the reply to come, or not, through the hand-over.
        if (connection && m_privilegedHelperConnection.get() == connection) {
            connection->waitForReplies([&reply] { return reply->hasArrived(); }, slice);
            // A wait of zero only collects a reply that has already come; the waiting was done by
            // the line above.
            if (const std::optional<Error> result = reply->waitFor(std::chrono::milliseconds(0)))
                return *result;
        } else if (const std::optional<Error> result = reply->waitFor(slice)) {
            return *result;
        }
        // Stopping is only a request. The loop goes on waiting, because the outcome is still
        // whatever the helper replies.
        if (session && session->runOnce() != QRVModalSession::Continue) {
            stopButton->setEnabled(false);
            sendCancel(code, token, arguments);
        }
        // Looked at after the reply, so that an answer already collected wins over a helper that
        // exited right after sending it.
        if (isPrivilegedHelperAlive())
            continue;
        const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
        Log::defaultLog().fault(
            QStringLiteral("Privileged helper '%1' appears to have died. Terminating wait for response.")
                .arg(set ? set->serviceIdentifierForHelper() : QString()));
        return Error::posix(EINTR);
    }
}

// Sends without waiting. The returned object may already be finished when the dispatch failed.
std::shared_ptr<QRVReplyHandOver> QRVApplicationDelegate::sendAuthorizedPrivilegedOperation(quint64 code,
                                                                                           const QByteArray &token,
                                                                                           const QVariantList &arguments,
                                                                                           bool callerReadsReply)
{
    // Shared with the reply handler, so a reply that arrives after the caller has given up still
    // finds a live object to write to.
    auto reply = std::make_shared<QRVReplyHandOver>();
    _executePrivilegedCommandViaBlock([&](const Error &dispatchError) {
        if (!dispatchError.isNull()) {
            reply->finish(dispatchError);
            return;
        }
        // No feedback receiver and an empty connection error handler are passed: the waiting loop
        // finds out about a dead helper by itself through isPrivilegedHelperAlive.
        m_privilegedHelperConnection->performPrivilegedOperation(
            code, token, nullptr, arguments, [reply](const Error &error) { reply->finish(localizedHelperError(error)); },
            {},
            callerReadsReply ? QRVPrivilegedToolClient::ReplyReading::ByWaitingCaller
                             : QRVPrivilegedToolClient::ReplyReading::ByReaderThread);
    });
    return reply;
}

// The operation to cancel is identified by the code, token and arguments it was sent with. A
// failed dispatch is ignored, as nobody waits for an answer to the cancel.
void QRVApplicationDelegate::sendCancel(quint64 code, const QByteArray &token, const QVariantList &arguments)
{
    _executePrivilegedCommandViaBlock([&](const Error &dispatchError) {
        if (dispatchError.isNull())
            m_privilegedHelperConnection->cancelPrivilegedOperation(code, token, arguments);
    });
}

// Returns once the request is sent. An authorization error reaches usingReply as it is, while
// dispatch and connection errors are wrapped as communication errors first. The feedback block
// stays set until the final feedback message clears it or another call of this overload replaces
// it.
void QRVApplicationDelegate::performPrivilegedOperation(quint64 code, const QVariantList &arguments,
                                                        QAbstractButton *stopButton,
                                                        std::function<void(const QVariantMap &)> feedbackBlock,
                                                        std::function<void(const Error &)> usingReply)
{
    {
        // The block is also examined from the reply handler, which runs on the connection's reader
        // thread, hence the lock.
        QMutexLocker locker(&m_stateMutex);
        m_feedbackBlock = std::move(feedbackBlock);
    }
    // Starts afresh for each operation, since the reply handler uses it to decide whether to wait
    // for outstanding feedback.
    m_hasReceivedInitialFeedback = false;
    Error authorizationError;
    QByteArray token;
    if (!_authorizePrivilegedOperation(code, arguments, &authorizationError, &token)) {
        setStopButtonEnabled(stopButton, false);
        if (usingReply)
            usingReply(authorizationError);
        return;
    }
    // Stays null without a stop button, and then there is no session to run or clean up. With one,
    // it keeps what a cancel needs; the session advances only when
    // runModalSessionDuringPrivilegedFeedbackOperation is called.
    std::shared_ptr<QRVPrivilegedFeedbackOperationState> state;
    if (stopButton) {
        stopButton->setEnabled(true);
        state = std::make_shared<QRVPrivilegedFeedbackOperationState>();
        state->modalSession = std::make_unique<QRVModalSession>(stopButton);
        state->stopButton = stopButton;
        state->opCode = code;
        state->token = token;
        state->arguments = arguments;
        m_currentPrivilegedOperationState = state;
    }
    _executePrivilegedCommandViaBlock([&](const Error &dispatchError) {
        if (!dispatchError.isNull()) {
            // The command runs on the main thread, so the session can be ended directly here,
            // before the caller hears of the failure.
            if (state)
                _endModalSessionCleaningPrivilegedFeedbackOperationState(state);
            if (usingReply)
                usingReply(_communicationErrorWithPrivilegedHelperBasedOnError(dispatchError));
            return;
        }
        std::shared_ptr<FeedbackReceiver> receiver;
        const QRVPrivilegedToolOperationSet *set = availablePrivilegedOperationSet();
        const QRVPrivilegedOperation *operation = set ? set->operationForCode(code) : nullptr;
        // Other operations are sent with a null receiver. Installing a new receiver makes the
        // previous one stale, so its messages are refused from then on.
        if (operation && (operation->isSupportingProgressFeedback() || operation->isSupportingLiveOutput())) {
            receiver = std::make_shared<FeedbackReceiver>(this);
            QMutexLocker locker(&m_stateMutex);
            m_feedbackListener = receiver;
        }
        // Common end for replies and connection errors. The cleanup is queued to the main thread,
        // where the session and button belong, whereas usingReply is called directly on the thread
        // that delivered the result.
        auto finish = [this, state, usingReply](const Error &error) {
            if (state) {
                QMetaObject::invokeMethod(
                    this, [this, state] { _endModalSessionCleaningPrivilegedFeedbackOperationState(state); },
                    Qt::QueuedConnection);
            }
            if (usingReply)
                usingReply(error);
        };
        m_privilegedHelperConnection->performPrivilegedOperation(
            code, token, receiver, arguments,
            [this, finish](const Error &error) {
                const Error localized = localizedHelperError(error);
                // Locks for one look at a time. Holding the mutex across the wait would keep
                // processPrivilegedOperationFeedback from clearing the block being waited for.
                auto blockIsSet = [this] {
                    QMutexLocker locker(&m_stateMutex);
                    return bool(m_feedbackBlock);
                };
                // The reply overtook feedback still on its way; the final message clears the block.
                if (blockIsSet() && m_hasReceivedInitialFeedback) {
                    Log::defaultLog().notice(QStringLiteral(
                        "[Notice] Results from the privileged helper were received in an order different than sent. "
                        "Waiting for outstanding messages to arrive..."));
                    // At most 20 waits of 250 ms, so the reply is held back for roughly 5 seconds
                    // before it is passed on regardless.
                    int waits = 0;
                    while (blockIsSet() && waits < 20) {
                        QThread::msleep(250);
                        ++waits;
                    }
                    if (blockIsSet())
                        Log::defaultLog().notice(QStringLiteral(
                            "[Warning] Giving up waiting for results from privileged helper, some data might have been lost!"));
                }
                finish(localized);
            },
            [this, finish](const Error &error) { finish(_communicationErrorWithPrivilegedHelperBasedOnError(error)); },
            // The wait above must not fall to a synchronous caller that reads the connection
            // meanwhile: on the main thread it would hold up the window for as long.
            QRVPrivilegedToolClient::ReplyReading::ByReaderThreadOnly);
    });
}

// The plain asynchronous form, with neither feedback nor a way to stop. Errors are treated as in
// the feedback form.
void QRVApplicationDelegate::performPrivilegedOperation(quint64 code, const QVariantList &arguments,
                                                        std::function<void(const Error &)> usingReply)
{
    Error authorizationError;
    QByteArray token;
    if (!_authorizePrivilegedOperation(code, arguments, &authorizationError, &token)) {
        if (usingReply)
            usingReply(authorizationError);
        return;
    }
    _executePrivilegedCommandViaBlock([&](const Error &dispatchError) {
        if (!dispatchError.isNull()) {
            if (usingReply)
                usingReply(_communicationErrorWithPrivilegedHelperBasedOnError(dispatchError));
            return;
        }
        // The handlers copy usingReply because they run after this method has returned, unlike the
        // enclosing command, which can safely refer to its locals.
        m_privilegedHelperConnection->performPrivilegedOperation(
            code, token, nullptr, arguments,
            [usingReply](const Error &error) {
                if (usingReply)
                    usingReply(localizedHelperError(error));
            },
            [this, usingReply](const Error &error) {
                if (usingReply)
                    usingReply(_communicationErrorWithPrivilegedHelperBasedOnError(error));
            });
    });
}

// A null receiver does not count as current, even when no listener is installed.
bool QRVApplicationDelegate::isCurrentFeedbackListener(const FeedbackReceiver *receiver) const
{
    QMutexLocker locker(&m_stateMutex);
    return receiver && m_feedbackListener.get() == receiver;
}

void QRVApplicationDelegate::processPrivilegedOperationFeedback(const QVariantMap &feedbackMessage)
{
    m_hasReceivedInitialFeedback = true;
    std::function<void(const QVariantMap &)> block;
    {
        QMutexLocker locker(&m_stateMutex);
        // The final message closes the operation: clearing the listener makes further messages
        // fail the receiver's check, and clearing the block releases a reply handler waiting for
        // it. The block is empty by the time it is copied below, so it does not see the final
        // message itself.
        if (feedbackMessage.value(QRVPrivilegedOperationFeedbackProtocol::FinalFeedbackMessageKey).toBool()) {
            m_feedbackListener.reset();
            m_feedbackBlock = nullptr;
        }
        // Copied under the lock and called after it is released, so a slow block does not hold up
        // other users of the mutex.
        block = m_feedbackBlock;
    }
    if (block)
        block(feedbackMessage);
}

// Gives the session one turn, so it has to be called repeatedly while the operation runs. It does
// nothing when no operation with a stop button is under way.
void QRVApplicationDelegate::runModalSessionDuringPrivilegedFeedbackOperation()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const std::shared_ptr<QRVPrivilegedFeedbackOperationState> state = m_currentPrivilegedOperationState;
    if (!state || !state->modalSession)
        return;
    // runOnce comes first in the condition so that the session keeps getting its turns after the
    // cancel was sent; the flag then limits the cancel to one per operation.
    if (state->modalSession->runOnce() != QRVModalSession::Continue && !state->hasSentCancelRequest) {
        setStopButtonEnabled(state->stopButton, false);
        sendCancel(state->opCode, state->token, state->arguments);
        state->hasSentCancelRequest = true;
    }
}

void QRVApplicationDelegate::_endModalSessionCleaningPrivilegedFeedbackOperationState(
    const std::shared_ptr<QRVPrivilegedFeedbackOperationState> &state)
{
    if (!state)
        return;
    // Cleanup is queued, so it can arrive after a newer operation has installed its own state. The
    // newer session must then be left alone.
    if (state != m_currentPrivilegedOperationState) {
        Log::defaultLog().fault(QStringLiteral("Received request to end a modal session for a privileged operation not running!"));
        return;
    }
    setStopButtonEnabled(state->stopButton, false);
    // Ended explicitly, because callbacks may still share the state and would otherwise keep the
    // session open.
    state->modalSession.reset();
    m_currentPrivilegedOperationState.reset();
}
