#include "foundation/QRVKeyChainManager.h"

#include "support/EnvironmentVariableScope.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

// Without a session bus every call answers NO or nothing at once, and nothing is kept anywhere
// else instead. A call that waited for a bus instead would wait for the bus library's reply time
// limit of 25 s; the four calls together take less than one such wait, however busy the machine.
TEST(QRVKeyChainManager, NoSecretServiceAnswersNoWithoutWaitingForOne)
{
    const EnvironmentVariableScope noBus("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/tarnwick-test-bus"));
    const QRVKeyChainManager keychain;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(keychain.storePassword(QStringLiteral("p"), QStringLiteral("a"), QStringLiteral("s")));
    EXPECT_TRUE(keychain.passwordForAccount(QStringLiteral("a"), QStringLiteral("s")).isNull());
    EXPECT_FALSE(keychain.updatePassword(QStringLiteral("p"), QRVKeyChainItem{QStringLiteral("s"), QStringLiteral("a")}));
    QString account;
    EXPECT_FALSE(keychain.getAccountAndPassword(&account, nullptr, QStringLiteral("s")));
    EXPECT_LT(timer.elapsed(), 25000);
}
