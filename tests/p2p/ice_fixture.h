#pragma once

#include "tests/p2p/helpers.h"
#include "tests/p2p/virtual_network.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/p2p/p2p_stack.h"

#include <gtest/gtest.h>

#include <optional>

namespace tervane::test {

/// One session on a manual clock, whose server and peer the test plays.
class IceFixture : public testing::Test {
protected:
    using State = ice::SessionState;
    using States = std::vector<State>;

    /// A datagram that the session has sent.
    struct Sent {
        SocketAddress from;
        SocketAddress to;
        std::string bytes;
        stun::Message message;
    };

    IceFixture()
    {
        network->carry = [this](const SocketAddress& source, const ScriptedSocket::Datagram& datagram) {
            sent.push_back({source, datagram.address, datagram.bytes, messageOf(datagram)});
        };
    }

    void start(const std::string& stunServer, bool controlling = true)
    {
        stack.emplace(reactor, network, interfaces, stunServer);
        session = stack->sessionFactory->createSession(controlling);
        session->setStateCallback([this] { states.push_back(session->getState()); });
        session->start();
        reactor->runPending();
    }

    void feed(const SocketAddress& from, const SocketAddress& to, const std::string& bytes)
    {
        network->deliver(from, {to, bytes});
        reactor->runPending();
    }

    /// Sends the bytes back the way the request came.
    void reply(const Sent& request, const std::string& bytes) { feed(request.to, request.from, bytes); }

    /// Takes the oldest datagram, letting the clock run for it if need be.
    Sent next()
    {
        for (int tick = 0; sent.empty() && tick < 1000; ++tick)
            reactor->advance(ms(20));
        const Sent oldest = sent.at(0);
        sent.erase(sent.begin());
        return oldest;
    }

    LogCapture log;
    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<VirtualNetwork> network = std::make_shared<VirtualNetwork>(reactor);
    std::shared_ptr<FixedNetworkInfo> interfaces =
        std::make_shared<FixedNetworkInfo>(std::vector<std::string>{"10.0.0.1"});
    std::vector<Sent> sent;
    States states;
    std::optional<P2pStack> stack;
    std::shared_ptr<ice::Session> session;
};

} // namespace tervane::test
