/*
 * Feeds authentication errors through the localizing function and checks what is replaced and what
 * is kept. Domain and code stay as they were, the description is rewritten for known codes, and a
 * recovery suggestion is added in each case of the table.
 */
#include "app/QRVApplicationDelegate.h"

#include <gtest/gtest.h>

TEST(QRVLocalAuthenticationError, DescriptionsByCode)
{
    const QString domain = QRVApplicationDelegate::LocalAuthenticationErrorDomain;
    // The own description "x" must vanish where a code has a fixed text. For -1000 the text
    // decides as well: the ACMContextVerifyPolicyEx message is replaced, but "Something else"
    // stays, as does the description of -3.
    const struct
    {
        qint64 code;
        QString ownDescription;
        QString expected;
    } cases[] = {
        {-1, "x", "The authentication failed because you did not provide valid credentials."},
        {-2, "x", "You canceled the operation."},
        {-4, "x", "The operating system canceled the operation."},
        {-7, "x", "You are not enrolled in biometric authentication."},
        {-8, "x", "The biometric device is locked because there have been too many failed attempts."},
        {-9, "x", "The application canceled the operation."},
        {-10, "x", "The security policies changed while the authentication was in progress."},
        {-1000, "ACMContextVerifyPolicyEx returned 0, still requesting more", "Your user account appears to have an empty password which is not acceptable."},
        {-1000, "Something else", "Something else"},
        {-3, "Fallback chosen", "Fallback chosen"},
    };
    for (const auto &c : cases) {
        const Error localized = QRVApplicationDelegate::_localizedErrorForLocalAuthenticationError(
            Error(domain, c.code, {{Error::LocalizedDescriptionKey, c.ownDescription}}));
        EXPECT_EQ(localized.domain(), domain);
        EXPECT_EQ(localized.code(), c.code);
        EXPECT_EQ(localized.localizedDescription(), c.expected) << c.code;
        EXPECT_EQ(localized.localizedRecoverySuggestion(), QStringLiteral("It was not possible to authorize the pending operation."));
    }
    // An error of another domain comes back equal to what went in, without the suggestion, and a
    // null error stays null.
    const Error other = Error::posix(EPERM);
    EXPECT_EQ(QRVApplicationDelegate::_localizedErrorForLocalAuthenticationError(other), other);
    EXPECT_TRUE(QRVApplicationDelegate::_localizedErrorForLocalAuthenticationError(Error()).isNull());
}
