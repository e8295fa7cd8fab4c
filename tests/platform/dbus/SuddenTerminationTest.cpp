// The sudden-termination counter against a login manager of the test's on the private bus that
// dbus-run-session gives this program.
#include "platform/SuddenTermination.h"
#include "support/FakeLoginManager.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Given to the counters built here and expected back as the "who" of the lock.
const QString Holder = QStringLiteral("Tarnwick");

} // namespace

TEST(SuddenTermination, NestedDisablesHoldOneLockUntilTheLastEnable)
{
    QString problem;
    // Started before the first disable(), which asks it for the lock. Being declared first, it
    // also outlives the counter.
    const std::unique_ptr<FakeLoginManager> loginManager = FakeLoginManager::start(&problem);
    ASSERT_TRUE(loginManager) << problem.toStdString();
    SuddenTermination termination(QDBusConnection::sessionBus(), Holder);

    termination.disable(QStringLiteral("Applying the share definitions"));
    EXPECT_EQ(termination.disableCount(), 1);
    EXPECT_TRUE(termination.holdsInhibitorLock());
    termination.disable(QStringLiteral("Writing nfs.conf"));
    EXPECT_EQ(termination.disableCount(), 2);
    // Asserted rather than expected, because first() below needs an entry.
    ASSERT_EQ(loginManager->inhibitions().size(), 1); // one lock for nested operations
    const FakeLoginManager::Inhibition inhibition = loginManager->inhibitions().first();
    EXPECT_EQ(inhibition.what, QStringLiteral("shutdown:sleep"));
    EXPECT_EQ(inhibition.who, Holder);
    // The lock keeps the reason of the outermost disable(); the nested one's text does not reach
    // the login manager.
    EXPECT_EQ(inhibition.why, QStringLiteral("Applying the share definitions"));
    EXPECT_EQ(inhibition.mode, QStringLiteral("block"));
    EXPECT_EQ(loginManager->heldLocks(), 1);

    // The count goes from 2 to 1, so the lock has to stay; the next enable() brings it to 0 and
    // lets go.
    termination.enable();
    EXPECT_TRUE(termination.holdsInhibitorLock());
    EXPECT_EQ(loginManager->heldLocks(), 1);
    termination.enable();
    EXPECT_EQ(termination.disableCount(), 0);
    EXPECT_FALSE(termination.holdsInhibitorLock());
    // The counter reports the release at once, but the login manager may notice it later, so the
    // event loop runs for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return loginManager->heldLocks() == 0; }, 5000));

    // An enable too many is ignored: the next disable takes a lock again.
    termination.enable();
    // Had the count gone to -1, the next disable() would only bring it to 0 and no lock would be
    // taken.
    EXPECT_EQ(termination.disableCount(), 0);
    termination.disable(QStringLiteral("again"));
    // The list still contains the first, released inhibition, while heldLocks() counts just the
    // one now open.
    EXPECT_EQ(loginManager->inhibitions().size(), 2);
    EXPECT_EQ(loginManager->heldLocks(), 1);
    termination.enable();
    EXPECT_TRUE(QTest::qWaitFor([&] { return loginManager->heldLocks() == 0; }, 5000));
}

TEST(SuddenTermination, WithoutALoginManagerItOnlyCounts)
{
    // A connection name that was never connected yields a disconnected QDBusConnection. In both
    // cases the count must work as usual although no lock is obtained.
    const struct
    {
        const char *name;
        QDBusConnection bus;
    } cases[] = {
        {"a bus where no login manager runs", QDBusConnection::sessionBus()},
        {"no bus at all", QDBusConnection(QStringLiteral("never connected"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SuddenTermination termination(c.bus, Holder);
        termination.disable(QStringLiteral("work"));
        termination.disable(QStringLiteral("more work"));
        EXPECT_EQ(termination.disableCount(), 2);
        EXPECT_FALSE(termination.holdsInhibitorLock());
        termination.enable();
        termination.enable();
        EXPECT_EQ(termination.disableCount(), 0);
    }
}

// The process's own counter asks the system bus, which in this program is the private bus.
TEST(SuddenTermination, TheProcessCounterAsksTheSystemBus)
{
    // Compared before the counter is used: where the addresses differ, disable() would ask another
    // bus's login manager for a real lock.
    ASSERT_EQ(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), qgetenv("DBUS_SESSION_BUS_ADDRESS")) << "not on a private bus";
    QString problem;
    const std::unique_ptr<FakeLoginManager> loginManager = FakeLoginManager::start(&problem);
    ASSERT_TRUE(loginManager) << problem.toStdString();
    // This object belongs to the whole process, so the disable() here must be matched by an
    // enable(), or its count would outlast the test.
    SuddenTermination &termination = SuddenTermination::processTermination();
    termination.disable(QStringLiteral("system"));
    EXPECT_TRUE(termination.holdsInhibitorLock());
    ASSERT_EQ(loginManager->inhibitions().size(), 1);
    // The process's counter signs with the application's name instead of Holder.
    EXPECT_EQ(loginManager->inhibitions().first().who, QCoreApplication::applicationName());
    termination.enable();
    EXPECT_TRUE(QTest::qWaitFor([&] { return loginManager->heldLocks() == 0; }, 5000));
}
