#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>

// The accounts of support/accounts/passwd and group, which the tests in tests/<folder>/nss see
// through nss_wrapper instead of the computer's own. Use as the fixture of such tests: it stops a
// test that was started without the wrapper, which would otherwise look at the real accounts.
class FixtureAccounts : public testing::Test
{
protected:
    void SetUp() override
    {
        const passwd *alice = getpwnam("alice");
        if (!std::getenv("NSS_WRAPPER_PASSWD") || !alice || alice->pw_uid != 501)
            GTEST_FAIL() << "run through ctest: these tests need the fixture accounts under nss_wrapper";
    }
};
