#include "ProductTestDelegate.h"
#include "ScriptedAlertPresenter.h"

#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

namespace {

// After an installation or upgrade the helper has answered the version check; should its salt
// then never come (it went away, or it does not take this client), the launch poll must still
// end in the blackout alert, as it does when nothing was installed.
TEST(QRVHelperReadiness, AHelperThatNeverSendsItsSaltEndsInTheBlackoutAlertAlsoAfterAnInstallation)
{
    TemporarySystemRoot root; // no helper listens under this root: the registration gets no salt
    ASSERT_TRUE(root.isValid());
    ScriptedAlertPresenter::State &alerts = ScriptedAlertPresenter::install();
    int exits = 0;
    QRVApplicationDelegate::setProcessExit([&exits](int) { ++exits; });
    {
        ProductTestDelegate delegate;
        delegate.setHelperInstallationRunning(true);
        delegate._declarePrivilegedHelperToBeReady();
        EXPECT_FALSE(delegate.isHelperInstallationRunning());
        EXPECT_FALSE(delegate.isPrivilegedHelperReady()) << "not ready without the salt";
        for (int poll = 0; poll < 119; ++poll)
            delegate.registerUnsuccessfulPrivilegedHelperCheck();
        EXPECT_TRUE(alerts.shown.isEmpty());
        delegate.registerUnsuccessfulPrivilegedHelperCheck();
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown.first().messageText,
                  QStringLiteral("This operating system installation does not behave as expected."));
        EXPECT_EQ(exits, 1);
    }
    QRVApplicationDelegate::setProcessExit(nullptr);
}

} // namespace
