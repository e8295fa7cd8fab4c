#pragma once

#include "support/LoopbackRPCServers.h"

#include <gtest/gtest.h>

#include <memory>

enum class RPCServerSet { None, PortMapper, PortMapperAndNFSServer };

// A test suite with a set of real RPC servers on loopback, started once for the whole suite (the
// NFS server is the slow part) and stopped after it. The suite is skipped, with the reason, where
// the machine allows no private network; a server that does not come up fails every test.
template<RPCServerSet Servers>
class LoopbackRPCServerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_servers = std::make_unique<LoopbackRPCServers>();
        if (!s_servers->isAvailable() || Servers == RPCServerSet::None)
            return;
        if (s_servers->startPortMapper(&s_failure) && Servers == RPCServerSet::PortMapperAndNFSServer)
            s_servers->startNFSServer(&s_failure);
    }
    static void TearDownTestSuite()
    {
        s_servers.reset();
        s_failure.clear();
    }
    void SetUp() override
    {
        if (!s_servers->isAvailable())
            GTEST_SKIP() << qPrintable(s_servers->skipReason());
        ASSERT_TRUE(s_failure.isEmpty()) << qPrintable(s_failure);
    }

    static LoopbackRPCServers &servers() { return *s_servers; }

private:
    static inline std::unique_ptr<LoopbackRPCServers> s_servers;
    static inline QString s_failure;
};
