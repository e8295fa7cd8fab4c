/*
 * Asks whether the current network counts as private, both in this process and through a check
 * program whose exit status 0 means yes. The program runs on the machine's own network, in fresh
 * namespaces with and without the mark, and under PrivateNetwork's launcher.
 */
#include "platform/LoopbackNetwork.h"

#include "support/PrivateNetwork.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString Check = QStringLiteral(TARNWICK_BINARY_DIR "/test-programs/loopback-network-check");

bool checkSaysPrivate(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << qPrintable(program);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return process.exitCode() == 0;
}

// A namespace with its own /run and loopback alone, as a machine without a network has, with or
// without the mark its maker leaves.
bool checkSaysPrivateInFreshNamespace(bool marked)
{
    // Mounts are made private first, so that the tmpfs over /run does not spread to the machine.
    // The mark is touched only after that mount, which would otherwise hide it. The shell receives
    // Check as $0.
    const QString script = QStringLiteral("mount --make-rprivate / && mount -t tmpfs tmpfs /run && ip link set lo up && %1 exec \"$0\"")
                               .arg(marked ? QStringLiteral("touch %1 &&").arg(QLatin1String(LoopbackNetwork::MarkerPath)) : QString());
    return checkSaysPrivate(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("--"),
                                                        QStringLiteral("sh"), QStringLiteral("-c"), script, Check});
}

} // namespace

TEST(LoopbackNetwork, TheMachinesOwnNetworkIsNeverPrivate)
{
    EXPECT_FALSE(LoopbackNetwork::isCurrent());
    EXPECT_FALSE(checkSaysPrivate(Check, {}));
}

TEST(LoopbackNetwork, OnlyAMarkedLoopbackNetworkIsPrivate)
{
    // Creating network and mount namespaces takes privileges.
    if (::geteuid() != 0)
        GTEST_SKIP() << "namespaces need root";
    EXPECT_FALSE(checkSaysPrivateInFreshNamespace(false)) << "a loopback-only network without the mark";
    EXPECT_TRUE(checkSaysPrivateInFreshNamespace(true));

    PrivateNetwork network;
    if (!network.isValid())
        GTEST_SKIP() << qPrintable(network.reason());
    EXPECT_TRUE(checkSaysPrivate(network.launcher(), network.launcherArguments(Check, {})));
}
