#include "ProductTestDelegate.h"
#include "ScriptedPasswordPrompter.h"
#include "helper/RunningHelperTest.h"

#include "platform/Log.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "support/CapturingLogSink.h"
#include "support/FolderOpenGate.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <cerrno>

#include <signal.h>
#include <unistd.h>

namespace {

using Set = QRVPrivilegedToolOperationSetNFS;

// The built helper on a fixture root, installed where the application derives its token key from,
// and a delegate of the product that talks to it.
class PrivilegedOperationClientTest : public RunningHelperTest
{
protected:
    void SetUp() override
    {
        RunningHelperTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_passwords = &ScriptedPasswordPrompter::install();
        QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
        QRVApplicationDelegate::setClock([this] { return m_now; });
    }
    void TearDown() override
    {
        QRVApplicationDelegate::setClock(nullptr);
        QRVPasswordPrompter::setSharedPrompter(nullptr);
    }

    void becomeReady()
    {
        m_delegate._declarePrivilegedHelperToBeReady();
        // Readiness is applied on the main thread once the salt is there, never before.
        EXPECT_FALSE(m_delegate.isPrivilegedHelperReady());
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_delegate.isPrivilegedHelperReady(); }, 10000));
        EXPECT_EQ(m_delegate.saltData().size(), 4);
    }

    ProductTestDelegate m_delegate;
    ScriptedPasswordPrompter::State *m_passwords = nullptr;
    QDateTime m_now = QDateTime::currentDateTimeUtc();
};

const QVariantList SomePath{QStringLiteral("/tmp/x")};

} // namespace

TEST_F(PrivilegedOperationClientTest, SynchronousOperationCarriesATokenOnlyOnceReady)
{
    // Without the salt there is no token, and the helper refuses the request for it.
    const Error early = m_delegate.performPrivilegedOperation(Set::NoOperation, {});
    EXPECT_EQ(early.domain(), QRVPrivilegedError::ToolDomain);
    EXPECT_EQ(early.code(), QRVPrivilegedError::TokenRejected);

    becomeReady();
    EXPECT_TRUE(m_delegate.isPrivilegedHelperAlive());
    EXPECT_EQ(m_delegate.privilegedHelperConnection()->processIdentifier(), m_environment.helper().pid());
    const Error reply = m_delegate.performPrivilegedOperation(Set::NoOperation, {});
    EXPECT_TRUE(reply.isNull()) << reply.domain().toStdString() << " " << reply.code();
    EXPECT_TRUE(m_passwords->reasons.isEmpty());

    // The unregistration at termination is the helper's cue to end with its last client.
    m_delegate.setProcessExit([](int) {});
    m_delegate.terminate();
    EXPECT_TRUE(m_environment.helper().waitUntil([this] { return !m_environment.helper().isRunning(); }, 5000));
    QRVApplicationDelegate::setProcessExit(nullptr);
}

TEST_F(PrivilegedOperationClientTest, PasswordConfirmationAndItsGracePeriod)
{
    becomeReady();
    CapturingLogSink sink;
    const struct
    {
        const char *name;
        qint64 secondsLater; // since the previous step
        QList<std::optional<QString>> answers;
        int prompts; // in this step
        QString domain;
        qint64 code;
        QString description;
    } steps[] = {
        {"wrong password", 0, {QStringLiteral("not the password")}, 1, QRVApplicationDelegate::LocalAuthenticationErrorDomain,
         QRVApplicationDelegate::AuthenticationFailed,
         QStringLiteral("The authentication failed because you did not provide valid credentials.")},
        {"cancelled", 0, {std::nullopt}, 1, QRVApplicationDelegate::LocalAuthenticationErrorDomain,
         QRVApplicationDelegate::UserCancel, QStringLiteral("You canceled the operation.")},
        // Past the authorization the helper runs the removal, which finds no such file in its root.
        {"right password", 0, {HelperTestEnvironment::RootPassword}, 1, Error::POSIXDomain, ENOENT, QString()},
        {"within the grace", 299, {}, 0, Error::POSIXDomain, ENOENT, QString()},
        {"grace over", 1, {HelperTestEnvironment::RootPassword}, 1, Error::POSIXDomain, ENOENT, QString()},
    };
    for (const auto &step : steps) {
        m_now = m_now.addSecs(step.secondsLater);
        m_passwords->answers = step.answers;
        m_passwords->reasons.clear();
        const Error error = m_delegate.performPrivilegedOperation(Set::DeleteFiles, SomePath);
        EXPECT_EQ(m_passwords->reasons.size(), step.prompts) << step.name;
        EXPECT_EQ(error.domain(), step.domain) << step.name;
        EXPECT_EQ(error.code(), step.code) << step.name;
        if (!step.description.isEmpty()) {
            EXPECT_EQ(error.localizedDescription(), step.description) << step.name;
            EXPECT_EQ(error.localizedRecoverySuggestion(), QStringLiteral("It was not possible to authorize the pending operation."));
        }
    }
    EXPECT_EQ(m_passwords->reasons.value(0), QStringLiteral("delete files of the privileged auxiliary program"));
    EXPECT_TRUE(sink.contains(LogLevel::Default, QStringLiteral("Authorized privileged operation 'com.quorvel.qz4.delete-files' "
                                                                "because the application is within the grace period.")));
    EXPECT_TRUE(sink.contains(LogLevel::Default, QStringLiteral("Privileged operation 'com.quorvel.qz4.delete-files' was "
                                                                "authorized via local authentication.")));

    // Discarding the authorization asks again at the next operation.
    EXPECT_TRUE(m_delegate.performPrivilegedOperation(Set::DiscardAuthorization, {}).isNull());
    m_passwords->reasons.clear();
    m_passwords->answers = {std::nullopt};
    EXPECT_EQ(m_delegate.performPrivilegedOperation(Set::DeleteFiles, SomePath).code(), QRVApplicationDelegate::UserCancel);
    EXPECT_EQ(m_passwords->reasons.size(), 1);

    for (const LogRecord &record : sink.records())
        EXPECT_FALSE(record.message.contains(HelperTestEnvironment::RootPassword)) << record.message.toStdString();
    EXPECT_FALSE(m_environment.helperLog().contains(HelperTestEnvironment::RootPassword));
}

// The helper keeps a confirmed password with the connection it came on. The application holds
// one process for its whole life and makes a new connection whenever the last one ended: an
// operation on the new connection asks for the password again, within the grace or not, instead
// of sending a request the helper refuses as unauthenticated.
TEST_F(PrivilegedOperationClientTest, AConfirmedPasswordHoldsOnlyOnTheConnectionThatConfirmedIt)
{
    becomeReady();
    // Past the authorization the helper runs the removal, which finds no such file in its root.
    const auto removalRan = [](const Error &error) {
        return error.domain() == Error::POSIXDomain && error.code() == ENOENT;
    };
    const auto describe = [](const Error &error) {
        return error.domain().toStdString() + " " + std::to_string(error.code()) + " " + error.localizedDescription().toStdString();
    };
    m_passwords->answers = {HelperTestEnvironment::RootPassword};
    const Error first = m_delegate.performPrivilegedOperation(Set::DeleteFiles, SomePath);
    EXPECT_TRUE(removalRan(first)) << describe(first);
    EXPECT_EQ(m_passwords->reasons.size(), 1);
    ASSERT_TRUE(m_delegate.privilegedHelperConnection());

    m_delegate.dropPrivilegedHelperConnection();
    m_now = m_now.addSecs(10);
    m_passwords->reasons.clear();
    m_passwords->answers = {HelperTestEnvironment::RootPassword};
    const Error second = m_delegate.performPrivilegedOperation(Set::DeleteFiles, SomePath);
    EXPECT_TRUE(removalRan(second)) << describe(second);
    EXPECT_EQ(m_passwords->reasons.size(), 1) << "the new connection was not asked for the password";
    // Within the grace of the password the new connection confirmed, nothing is asked.
    m_passwords->reasons.clear();
    const Error third = m_delegate.performPrivilegedOperation(Set::DeleteFiles, SomePath);
    EXPECT_TRUE(removalRan(third)) << describe(third);
    EXPECT_TRUE(m_passwords->reasons.isEmpty());
}

TEST_F(PrivilegedOperationClientTest, HelperDeathEndsTheWaitWithinOneSlice)
{
    becomeReady();
    CapturingLogSink sink;
    // A helper that takes the request but never answers, then dies.
    const pid_t helper = m_environment.helper().pid();
    ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    QElapsedTimer sinceDeath;
    std::thread killer([&] {
        QThread::msleep(500);
        sinceDeath.start();
        ::kill(helper, SIGKILL);
    });
    const Error error = m_delegate.performPrivilegedOperation(Set::NoOperation, {});
    const qint64 waited = sinceDeath.elapsed();
    killer.join();
    EXPECT_EQ(error, Error::posix(EINTR));
    // The waiting call reads the helper's socket itself and sees its end there, without waiting
    // for the slice to run out.
    EXPECT_LT(waited, QRVApplicationDelegate::SynchronousWaitSliceMs);
    EXPECT_TRUE(sink.contains(LogLevel::Fault, QStringLiteral("Privileged helper 'com.quorvel.system.privilegedtool-qz4' "
                                                              "appears to have died. Terminating wait for response.")));
    EXPECT_FALSE(m_delegate.isPrivilegedHelperAlive());

    // The end of the connection is applied on the main thread; the next command finds no helper.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_delegate.privilegedHelperConnection(), nullptr);
    EXPECT_TRUE(sink.contains(LogLevel::Default, QStringLiteral("QRVApplicationDelegate: connection to privileged tool was invalidated.")));
    const Error again = m_delegate.performPrivilegedOperation(Set::NoOperation, {});
    EXPECT_EQ(again.domain(), Error::POSIXDomain);
    EXPECT_EQ(again.code(), ENOTTY);

    std::promise<Error> atomic;
    m_delegate.performPrivilegedOperation(Set::NoOperation, QVariantList(), [&](const Error &reply) { atomic.set_value(reply); });
    const Error communication = atomic.get_future().get();
    EXPECT_EQ(communication.domain(), QStringLiteral("com.quorvel.error.privileged-operation"));
    EXPECT_EQ(communication.code(), 99999);
    EXPECT_EQ(communication.localizedDescription(), QStringLiteral("The component to perform privileged operations is no longer responding."));
    EXPECT_TRUE(communication.localizedRecoverySuggestion().startsWith(
        QStringLiteral("QRV Generic Application could not complete the current operation successfully because an "
                       "unexpected problem with its auxiliary program has been detected:\n\n")));
    EXPECT_EQ(communication.underlyingError().code(), ENOTTY);
}

TEST_F(PrivilegedOperationClientTest, RepliesOfAsynchronousCallsNeedNoMainEventLoop)
{
    becomeReady();
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    {
        SCOPED_TRACE("atomic call");
        std::promise<std::pair<Error, Qt::HANDLE>> reply;
        m_delegate.performPrivilegedOperation(Set::NoOperation, QVariantList(), [&](const Error &error) {
            reply.set_value({error, QThread::currentThreadId()});
        });
        // The main thread blocks here, so the reply must come on a thread of its own.
        auto future = reply.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [error, thread] = future.get();
        EXPECT_TRUE(error.isNull());
        EXPECT_NE(thread, mainThread);
    }
    {
        SCOPED_TRACE("call with feedback");
        m_passwords->answers = {HelperTestEnvironment::RootPassword};
        std::promise<Error> reply;
        std::atomic<int> feedback{0};
        m_delegate.performPrivilegedOperation(
            Set::ExecuteUtility, QVariantList{QStringLiteral("/bin/launchctl"), QStringLiteral("list")}, nullptr,
            [&](const QVariantMap &) { ++feedback; }, [&](const Error &error) { reply.set_value(error); });
        auto future = reply.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(15)), std::future_status::ready);
        const Error error = future.get();
        // Authorized and accepted; "list" names no utility of the helper's table.
        EXPECT_EQ(error.domain(), Error::POSIXDomain);
        EXPECT_EQ(error.code(), EINVAL);
        EXPECT_EQ(m_passwords->reasons, QStringList{QStringLiteral("run a utility program of the operating system")});
        // The opening message only: no utility ran, so no output followed it.
        EXPECT_EQ(feedback.load(), 1);
    }
}

// The stop button's window is served while the synchronous call waits, and its press cancels the
// operation the call waits for. The deletion is held at its first path (the helper's opening of
// that path's folder waits at a gate) until the cancel has reached the helper, so that it always
// ends cancelled before the second path, however busy the machine is.
TEST_F(PrivilegedOperationClientTest, StopButtonIsServedWhileTheCallWaits)
{
    becomeReady();
    ASSERT_TRUE(root().writeFile(QStringLiteral("/var/held/first"), "1"));
    ASSERT_TRUE(root().writeFile(QStringLiteral("/var/held/second"), "2"));
    FolderOpenGate gate(root().path(QStringLiteral("/var/held")), m_environment.helper().pid());
    QString problem;
    ASSERT_TRUE(gate.isValid(&problem)) << problem.toStdString();

    QPushButton stop(QStringLiteral("Stop"));
    stop.setEnabled(false);
    bool enabledWhenPressed = false;
    std::atomic<bool> cancelSent{false};
    std::atomic<bool> returned{false};
    // Runs only when the waiting call serves the button's window, once per wait slice. The call
    // sends the cancel right after the slice in which the button was pressed, so the next
    // slice's service comes after it.
    QTimer::singleShot(0, &stop, [&] {
        enabledWhenPressed = stop.isEnabled();
        stop.click();
        QTimer::singleShot(0, &stop, [&] { cancelSent = true; });
    });
    const QByteArray following = m_delegate._authorizationTokenForPrivilegedOperation(Set::NoOperation, QVariantList());
    bool held = false;
    std::optional<Error> followingReply;
    std::thread keeper([&] {
        held = gate.waitForHeldOpening();
        while (held && !cancelSent && !returned)
            QThread::msleep(10);
        // The helper deals with the messages of a connection in their order: once a request sent
        // after the cancel is answered, the cancel has been dealt with.
        if (held && cancelSent)
            followingReply = HelperTestEnvironment::perform(*m_delegate.privilegedHelperConnection(), Set::NoOperation,
                                                            following, QVariantList());
        gate.open();
    });
    m_passwords->answers = {HelperTestEnvironment::RootPassword};
    const Error error = m_delegate.performPrivilegedOperation(
        Set::DeleteFileObjects,
        {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("/var/held/first"), QStringLiteral("/var/held/second")},
        &stop);
    returned = true;
    keeper.join();
    ASSERT_TRUE(held) << "the helper never opened the folder of the first path";
    ASSERT_TRUE(followingReply) << "no answer to the request after the cancel";
    EXPECT_TRUE(followingReply->isNull());
    // The cancel has no reply of its own; it names the operation by its token, and the operation
    // ends cancelled where it looks for it, before its second path.
    EXPECT_EQ(error.domain(), Error::POSIXDomain) << error.domain().toStdString();
    EXPECT_EQ(error.code(), ECANCELED);
    EXPECT_FALSE(QFile::exists(root().path(QStringLiteral("/var/held/first"))));
    EXPECT_TRUE(QFile::exists(root().path(QStringLiteral("/var/held/second"))));
    EXPECT_TRUE(enabledWhenPressed);
    EXPECT_FALSE(stop.isEnabled());
}
