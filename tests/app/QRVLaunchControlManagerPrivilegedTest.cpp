/*
 * Runs a fixture launchctl twice through the privileged helper, once to succeed and once to fail,
 * and checks the returned error and the text kept from the output channels. The script, the main
 * bundle and the password answer are in place before the delegate is told to make the helper
 * ready, and the manager then works through that delegate. The shared prompter and the main bundle
 * are process-wide, so the test sets both again at its end.
 */
#include "ProductTestDelegate.h"
#include "ScriptedPasswordPrompter.h"
#include "helper/RunningHelperTest.h"

#include "app/ApplicationBundle.h"
#include "app/QRVLaunchControlManager.h"
#include "protocol/QRVPrivilegedError.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>


// The privileged run through the built helper, whose launchctl on the fixture root prints on both
// channels and ends with the status the job label names.
using QRVLaunchControlManagerPrivileged = RunningHelperTest;

TEST_F(QRVLaunchControlManagerPrivileged, RunsLaunchControlAsRootWithLiveOutput)
{
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/bin")));
    ASSERT_TRUE(root().writeFile(
        QStringLiteral("/bin/launchctl"),
        "#!/bin/sh\necho \"booting out $2\"\necho 'from launchctl' >&2\ncase \"$2\" in system/Failing) exit 5;; esac\nexit 0\n",
        0755));
    ApplicationBundle::setMainBundle(ApplicationBundle(QStringLiteral("/Applications/Tarnwick.app"), {}));
    ScriptedPasswordPrompter::State &passwords = ScriptedPasswordPrompter::install();
    passwords.answers = {HelperTestEnvironment::RootPassword};
    // With no grace date, a password confirmed in an earlier test cannot stand in for the answer
    // queued here.
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);

    ProductTestDelegate delegate;
    delegate._declarePrivilegedHelperToBeReady();
    // qWaitFor keeps the event loop running while it polls, and gives up after 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.isPrivilegedHelperReady(); }, 10000));
    auto manager = QRVLaunchControlManager::initForUseWithApplicationDelegate(&delegate);

    const Error done = manager->runPrivilegedLaunchControlWithArguments(
        {QStringLiteral("bootout"), QStringLiteral("system/Helvane"), QStringLiteral("/Library/LaunchDaemons/Helvane.plist")});
    EXPECT_TRUE(done.isNull() || QRVPrivilegedError::isSuccess(done)) << done.localizedDescription().toStdString();
    EXPECT_EQ(manager->lastStdOutString(), QStringLiteral("booting out system/Helvane\n"));
    EXPECT_EQ(manager->lastStdErrString(), QStringLiteral("from launchctl\n"));

    const Error failed = manager->runPrivilegedLaunchControlWithArguments(
        {QStringLiteral("bootout"), QStringLiteral("system/Failing"), QStringLiteral("/Library/LaunchDaemons/Failing.plist")});
    // The script exits with 5 for system/Failing, yet the error has code 3, so the exit status is
    // not handed on as the code.
    EXPECT_EQ(failed.domain(), QRVPrivilegedError::OperationDomain);
    EXPECT_EQ(failed.code(), 3);
    EXPECT_EQ(manager->lastStdOutString(), QStringLiteral("booting out system/Failing\n"));

    QRVPasswordPrompter::setSharedPrompter(nullptr);
    ApplicationBundle::setMainBundle(ApplicationBundle(QString(), ApplicationBundle::embeddedInfoDictionary()));
}
