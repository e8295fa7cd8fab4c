#pragma once

#include "support/PrivateNetwork.h"
#include "support/SlapdServer.h"

#include <QString>

#include <memory>

// One slapd for a whole test suite, in a private network that each test enters: the suite starts
// it in SetUpTestSuite and stops it in TearDownTestSuite, each test calls enter() in SetUp (and
// skips with the reason it gives) and leave() in TearDown.
class SharedSlapdServer
{
public:
    static void start()
    {
        s_network = std::make_unique<PrivateNetwork>();
        s_server = std::make_unique<SlapdServer>(*s_network);
    }
    static void stop()
    {
        s_server.reset();
        s_network.reset();
    }
    // Enters the network; false with the reason when there is none, or the server did not start.
    static bool enter(QString *whyNot)
    {
        if (!s_network || !s_network->isValid()) {
            *whyNot = s_network ? s_network->reason() : QStringLiteral("no private network");
            return false;
        }
        if (!s_server->isRunning()) {
            *whyNot = s_server->problem();
            return false;
        }
        if (!s_network->enter()) {
            *whyNot = QStringLiteral("the private network could not be entered");
            return false;
        }
        return true;
    }
    static void leave()
    {
        if (s_network && s_network->isValid())
            s_network->leave();
    }
    static bool hasNetwork() { return s_network && s_network->isValid(); }
    static SlapdServer &server() { return *s_server; }

private:
    static inline std::unique_ptr<PrivateNetwork> s_network;
    static inline std::unique_ptr<SlapdServer> s_server;
};
