/*
 * Brings a test to the point where it can send sealed requests: the base class sets up first, then
 * the client connects, then registration yields the key that token() seals with. The shorter
 * perform() seals a fitting token itself, while the longer one takes any token, so that a test can
 * send a wrong one.
 */
#pragma once

// The built helper on a fixture root for tests of its operations, with the test registered as
// its client.

#include "RunningHelperTest.h"

#include "platform/Error.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "protocol/QRVRequestToken.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <unistd.h>

inline const QRVPrivilegedToolOperationSet &productSet()
{
    return QRVPrivilegedToolOperationSetNFS::privilegedOperationSet();
}

// The built helper on a fixture root, with this test registered as its client.
class HelvaneTest : public RunningHelperTest
{
protected:
    HelvaneTest()
        : RunningHelperTest(Installation::NotInstalled)
    {
    }

    void SetUp() override
    {
        RunningHelperTest::SetUp();
        // A skip or fatal failure in the base's SetUp returns from that function alone; without
        // this check the connection would be tried all the same.
        if (IsSkipped() || HasFatalFailure())
            return;
        Error error;
        m_client = m_environment.connect(&error);
        ASSERT_TRUE(m_client) << error.localizedDescription().toStdString();
        m_key = HelperTestEnvironment::registerClient(*m_client, productSet(), HelperTestEnvironment::helperProgram());
        ASSERT_EQ(m_key.size(), 24);
    }

    QByteArray token(quint64 code, const QVariantList &arguments) const
    {
        return QRVRequestToken::sealRequest(productSet(), code, arguments, m_key);
    }

    // A missing reply fails the test and becomes a non-null error, so it cannot pass for success.
    Error perform(quint64 code, const std::optional<QVariantList> &arguments, const QByteArray &withToken)
    {
        const std::optional<Error> reply = HelperTestEnvironment::perform(*m_client, code, withToken, arguments);
        EXPECT_TRUE(reply.has_value()) << "no reply";
        return reply.value_or(Error(QStringLiteral("no reply"), -1));
    }

    Error perform(quint64 code, const QVariantList &arguments) { return perform(code, arguments, token(code, arguments)); }

    std::unique_ptr<QRVPrivilegedToolClient> m_client;
    QByteArray m_key;
};

