#pragma once

#include "tests/support/net/fake_resolver.h"
#include "tvcore/core/asio_reactor.h"
#include "tvcore/net/local_network_info.h"
#include "tvcore/p2p/ice/session.h"
#include "tvcore/p2p/ice_connect_client.h"
#include "tvcore/p2p/peer_to_peer_link.h"

#include <memory>
#include <string>
#include <vector>

namespace tervane::test {

/// Lists the addresses that the test gives it, so that no candidate lands on a real interface.
class FixedNetworkInfo final : public LocalNetworkInfo {
public:
    /// Each IPv4 address counts as an interface that is up and is no loopback, which 127.0.0.1 must for ICE to use it.
    explicit FixedNetworkInfo(const std::vector<std::string>& addresses = {"127.0.0.1"});

    void listAddresses(std::vector<LocalInterfaceAddress>& out) override;
    LocalInterfaceAddress primaryAddress(int family) override;

    std::vector<LocalInterfaceAddress> entries;
};

/// The peer-to-peer services of one event loop, wired as a cloud session wires them. The STUN server is a numeric
/// "address:port"; without one, sessions have host candidates only.
struct P2pStack {
    /// Over real UDP sockets.
    explicit P2pStack(const std::shared_ptr<AsioReactor>& reactor,
                      std::shared_ptr<LocalNetworkInfo> networkInfo = std::make_shared<FixedNetworkInfo>(),
                      const std::string& stunServer = "none");
    P2pStack(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncSocketFactory> socketFactory,
             std::shared_ptr<LocalNetworkInfo> networkInfo, const std::string& stunServer = "none");

    std::shared_ptr<Reactor> reactor;
    std::shared_ptr<FakeResolver> resolver;
    std::shared_ptr<ice::SessionFactory> sessionFactory;
    std::shared_ptr<PeerToPeerLinkFactory> linkFactory;
    std::shared_ptr<IceConnectClientFactory> connectClientFactory;
};

} // namespace tervane::test
