#pragma once

#include "support/LoopbackAvahiDaemon.h"

#include <gtest/gtest.h>

// A test with a real avahi-daemon on loopback of its own, started before the test and ended after
// it; skipped, with the reason, where the machine allows no private network.
class LoopbackAvahiTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_avahi.isAvailable())
            GTEST_SKIP() << qPrintable(m_avahi.skipReason());
        QString failure;
        ASSERT_TRUE(m_avahi.start(&failure)) << qPrintable(failure);
    }

    // Announces an NFS service on port 2049 (of host, in domain, when given); its publication number.
    int publish(const QString &name, const QString &host = QString(), const QStringList &txt = {},
                const QString &domain = QString())
    {
        QString failure;
        const int publication = m_avahi.publish(name, QStringLiteral("_nfs._tcp"), 2049, txt, &failure, host, domain);
        EXPECT_NE(publication, 0) << qPrintable(failure);
        return publication;
    }

    LoopbackAvahiDaemon m_avahi;
};
