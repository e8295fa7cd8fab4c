#include "foundation/QRVKeyChainManager.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

// Without a session bus (this program runs without one) every call answers NO or nothing at
// once, and nothing is kept anywhere else instead.
TEST(QRVKeyChainManager, NoSecretServiceAnswersNoQuickly)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-test-bus");
    const QRVKeyChainManager keychain;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(keychain.storePassword(QStringLiteral("p"), QStringLiteral("a"), QStringLiteral("s")));
    EXPECT_TRUE(keychain.passwordForAccount(QStringLiteral("a"), QStringLiteral("s")).isNull());
    EXPECT_FALSE(keychain.updatePassword(QStringLiteral("p"), QRVKeyChainItem{QStringLiteral("s"), QStringLiteral("a")}));
    QString account;
    EXPECT_FALSE(keychain.getAccountAndPassword(&account, nullptr, QStringLiteral("s")));
    EXPECT_LT(timer.elapsed(), 2000);
}
