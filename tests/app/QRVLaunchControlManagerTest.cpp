/*
 * Runs small shell scripts in place of launchctl as the current user, and feeds the manager output
 * by hand where no process is needed. A run leaves its text in the last strings and its buffers
 * empty; the feedback test fills those same buffers through two entry points and reads them with
 * no run in between.
 */
#include "app/QRVApplicationDelegate.h"
#include "app/QRVLaunchControlManager.h"
#include "support/CapturingLogSink.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace {

// A launchctl of the test's own in a temporary root: it prints its arguments on standard output,
// a line on standard error, and exits with the status its first argument names.
bool installLaunchControl(const TemporarySystemRoot &root, const QByteArray &body, int mode = 0755)
{
    return root.makeFolder(QStringLiteral("/bin")) && root.writeFile(QStringLiteral("/bin/launchctl"), "#!/bin/sh\n" + body + "\n", mode);
}

} // namespace

TEST(QRVLaunchControlManager, RunsLaunchControlAsTheUserAndKeepsItsOutput)
{
    // Files the test writes belong to its effective user, so without root the script would fail
    // the ownership check before the part under test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the safety check wants a launchctl owned by root";
    TemporarySystemRoot root;
    ASSERT_TRUE(installLaunchControl(root, "echo \"args: $*\"; echo 'trouble' >&2; exit $1"));
    QRVApplicationDelegate delegate;
    auto manager = QRVLaunchControlManager::initForUseWithApplicationDelegate(&delegate);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->runUnprivilegedLaunchControlWithArguments({QStringLiteral("3"), QStringLiteral("print")}), 3);
    EXPECT_EQ(manager->lastStdOutString(), QStringLiteral("args: 3 print\n"));
    EXPECT_EQ(manager->lastStdErrString(), QStringLiteral("trouble\n"));
    EXPECT_TRUE(manager->stdOutData().isEmpty()); // the buffers hold data only during a run

    // Output that is not UTF-8 gives empty strings.
    ASSERT_TRUE(installLaunchControl(root, "printf '\\377\\376'; exit 0"));
    // Octal 377 and 376 are the bytes 0xFF and 0xFE, which cannot occur in UTF-8. The empty string
    // also shows that the text of the run before is not kept. An empty argument list is accepted
    // here, unlike in the privileged run.
    EXPECT_EQ(manager->runUnprivilegedLaunchControlWithArguments({}), 0);
    EXPECT_EQ(manager->lastStdOutString(), QString());
}

TEST(QRVLaunchControlManager, RefusesAnUnsafeLaunchControl)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the safety check wants a launchctl owned by root";
    TemporarySystemRoot root;
    ASSERT_TRUE(installLaunchControl(root, "exit 0", 0777));
    QRVApplicationDelegate delegate;
    auto manager = QRVLaunchControlManager::initForUseWithApplicationDelegate(&delegate);
    CapturingLogSink sink;
    // The script would exit with 0 and a process status lies between 0 and 255, so -1 cannot be
    // taken for a status of launchctl.
    EXPECT_EQ(manager->runUnprivilegedLaunchControlWithArguments({QStringLiteral("print")}), -1);
    EXPECT_TRUE(sink.contains(LogLevel::Fault, QStringLiteral("System utility '/bin/launchctl' has unsafe permission settings.")));
}

TEST(QRVLaunchControlManager, CollectsFeedbackAndNeedsArgumentsAndADelegate)
{
    EXPECT_FALSE(QRVLaunchControlManager::initForUseWithApplicationDelegate(nullptr));
    QRVApplicationDelegate delegate;
    auto manager = QRVLaunchControlManager::initForUseWithApplicationDelegate(&delegate);
    // Chunks are appended per channel: "out " and "more" join to "out more", while the empty error
    // chunk adds nothing before "err".
    manager->processOutputFeedback({{QStringLiteral("OutputData"), QByteArray("out ")}, {QStringLiteral("ErrorData"), QByteArray()}});
    manager->processOutputFeedback({{QStringLiteral("OutputData"), QByteArray("more")}, {QStringLiteral("ErrorData"), QByteArray("err")}});
    manager->processOutputFeedback({{QStringLiteral("FinalFeedbackMessage"), true}});
    EXPECT_EQ(manager->stdOutData(), QByteArray("out more"));
    EXPECT_EQ(manager->stdErrData(), QByteArray("err"));
    // The flag set to true picks the error channel, and the byte lands behind what feedback left
    // there: "err" becomes "errx".
    manager->receiveTaskOutput(QByteArray("x"), true);
    EXPECT_EQ(manager->stdErrData(), QByteArray("errx"));

    const Error error = manager->runPrivilegedLaunchControlWithArguments({});
    EXPECT_EQ(error.domain(), Error::POSIXDomain);
    EXPECT_EQ(error.code(), EINVAL);
}
