// The delegate's non-terminable operations against a login manager of the test's on the private
// bus that dbus-run-session gives this program (its system bus address points there too).
#include "app/QRVApplicationDelegate.h"
#include "platform/SuddenTermination.h"
#include "support/FakeLoginManager.h"

#include <QTest>

#include <gtest/gtest.h>

TEST(QRVApplicationDelegateServices, NonTerminableOperationsHoldTheLoginManagersLockInPairs)
{
    ASSERT_EQ(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"), qgetenv("DBUS_SESSION_BUS_ADDRESS")) << "not on a private bus";
    QString problem;
    const std::unique_ptr<FakeLoginManager> loginManager = FakeLoginManager::start(&problem);
    ASSERT_TRUE(loginManager) << problem.toStdString();
    QRVApplicationDelegate delegate;

    delegate.beginNonTerminableOperation(QStringLiteral("Saving the configuration"));
    delegate.beginNonTerminableOperation(QStringLiteral("Reloading the server"));
    ASSERT_EQ(loginManager->inhibitions().size(), 1);
    EXPECT_EQ(loginManager->inhibitions().first().why, QStringLiteral("Saving the configuration"));
    delegate.endNonTerminableOperation(QStringLiteral("Reloading the server"));
    EXPECT_EQ(loginManager->heldLocks(), 1);
    delegate.endNonTerminableOperation(QStringLiteral("Saving the configuration"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return loginManager->heldLocks() == 0; }, 5000));
    EXPECT_EQ(SuddenTermination::processTermination().disableCount(), 0);
}
