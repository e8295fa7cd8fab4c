// Runs with the fixture accounts: root, alice (a member of admin, 80), bob (staff only) and carol
// (in more groups than the first group list holds, none of them admin).
#include "../ProductTestDelegate.h"
#include "../ScriptedPasswordPrompter.h"

#include "protocol/QRVPrivilegedError.h"
#include "support/CapturingLogSink.h"

#include <gtest/gtest.h>

using Set = QRVPrivilegedToolOperationSetNFS;

TEST(QRVAuthorization, AdministratorsByPrimaryOrFurtherGroup)
{
    // The unknown uid 12345 checks that a failed account lookup counts as no administrator. The
    // carol row checks that a group list too long for the first attempt still gives a proper
    // answer.
    const struct
    {
        const char *name;
        uid_t uid;
        bool administrator;
    } cases[] = {
        {"root", 0, true},
        {"alice, admin as further group", 501, true},
        {"bob, staff only", 502, false},
        {"carol, more groups than the first list holds", 503, false},
        {"no such user", 12345, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QRVApplicationDelegate::isUserAdministrator(c.uid), c.administrator) << c.name;
}

TEST(QRVAuthorization, RefusalsBeforeAnyPasswordIsAsked)
{
    ProductTestDelegate delegate;
    // User 502 is bob of the table above, who is no administrator, so the refusal comes before the
    // prompter or the helper is needed.
    delegate.user = 502;
    CapturingLogSink sink;

    Error error;
    // The token starts with a recognisable value, because an empty one could not show that a
    // refusal leaves the caller's token alone.
    QByteArray token("untouched");
    EXPECT_FALSE(delegate._authorizePrivilegedOperation(Set::DeleteFiles, {QStringLiteral("/tmp/x")}, &error, &token));
    EXPECT_EQ(error.domain(), QStringLiteral("com.quorvel.system.prvlgtool-auth"));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("You have no permission to administer this computer."));
    EXPECT_EQ(error.localizedRecoverySuggestion(),
              QStringLiteral("This operation may only be performed by administrators. If you like to continue, please log "
                             "in with the required user account and start the application from there."));
    EXPECT_EQ(token, QByteArray("untouched"));
    EXPECT_TRUE(sink.contains(LogLevel::Default, QStringLiteral("Denied privileged operation 'com.quorvel.qz4.delete-files' "
                                                                "because user 502 is not admin.")));

    // The synchronous call hands the refusal on without contacting the helper.
    EXPECT_EQ(delegate.performPrivilegedOperation(Set::DeleteFiles, {QStringLiteral("/tmp/x")}), error);
    EXPECT_EQ(delegate.privilegedHelperConnection(), nullptr);

    // An operation anyone may ask for passes; without a salt its token is empty.
    EXPECT_TRUE(delegate._authorizePrivilegedOperation(Set::ReadPrivacyDatabase, {}, &error, &token));
    // The token still held "untouched" from the refusal, so finding it empty shows that a
    // successful call writes it.
    EXPECT_TRUE(token.isEmpty());

    // An operation code that the set does not know is refused with EINVAL. The call passes no
    // token, so this path has to cope with a null pointer.
    EXPECT_FALSE(delegate._authorizePrivilegedOperation(4242, {}, &error, nullptr));
    EXPECT_EQ(error, Error::posix(EINVAL));
}

TEST(QRVAuthorization, NoPromptPossibleIsAPolicyError)
{
    ScriptedPasswordPrompter::State &passwords = ScriptedPasswordPrompter::install();
    passwords.unavailable = QStringLiteral("No user interface to ask for the password.");
    // Without a grace date no earlier confirmation can stand in for the password, so the call has
    // to turn to the prompter.
    QRVApplicationDelegate::setAuthorizationGraceDate(std::nullopt);
    ProductTestDelegate delegate;
    // User 501 is alice, an administrator by her further group. She passes the group check, and
    // the prompt is the step that fails.
    delegate.user = 501;
    CapturingLogSink sink;
    Error error;
    EXPECT_FALSE(delegate._authorizePrivilegedOperation(Set::DeleteFiles, {QStringLiteral("/tmp/x")}, &error, nullptr));
    EXPECT_EQ(error.domain(), QRVApplicationDelegate::LocalAuthenticationErrorDomain);
    EXPECT_EQ(error.code(), QRVApplicationDelegate::NotInteractive);
    EXPECT_EQ(error.localizedDescription(), passwords.unavailable);
    // canPrompt() refused first, so passwordForReason() was not reached and recorded no reason.
    EXPECT_TRUE(passwords.reasons.isEmpty());
    EXPECT_TRUE(sink.contains(LogLevel::Default, QStringLiteral("Privileged operation 'com.quorvel.qz4.delete-files' could not "
                                                                "be authorized due to policy error: No user interface to ask "
                                                                "for the password.")));
    // The prompter is installed for the whole process, and its state would go on refusing prompts
    // in the tests that follow.
    QRVPasswordPrompter::setSharedPrompter(nullptr);
}
