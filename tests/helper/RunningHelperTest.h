#pragma once

#include "HelperTestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

// Root-only tests of the built helper running on a fixture root, started before the test begins.
// For tests of what talks to it as an application does, it is installed into the root first,
// where the application's checks look for it; the helper's own tests leave that out. A test
// suite takes it under its own name (using Suite = RunningHelperTest).
class RunningHelperTest : public testing::Test
{
protected:
    enum class Installation { Installed, NotInstalled };

    explicit RunningHelperTest(Installation installation = Installation::Installed)
        : m_installation(installation)
    {
    }

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper runs as root";
        QString problem;
        ASSERT_TRUE(m_environment.isValid(&problem)) << problem.toStdString();
        if (m_installation == Installation::Installed) {
            ASSERT_TRUE(m_environment.installHelper()) << "the helper could not be installed";
        }
        ASSERT_TRUE(m_environment.startHelper()) << m_environment.helperLog().toStdString();
    }

    TemporarySystemRoot &root() { return m_environment.root(); }

    HelperTestEnvironment m_environment;

private:
    Installation m_installation;
};
