#include "tests/support/p2p/p2p_stack.h"

#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/net/asio_socket_factory.h"
#include "tvcore/p2p/data_obfuscator.h"
#include "tvcore/p2p/http_ice_connect_client.h"
#include "tvcore/p2p/ice/ice_session_manager.h"
#include "tvcore/p2p/sctp/sctp_ice_session_link.h"
#include "tvcore/p2p/sctp/sctp_udp_service.h"
#include "tvcore/p2p/stun/net_stun_agent.h"

namespace tervane::test {

FixedNetworkInfo::FixedNetworkInfo(const std::vector<std::string>& addresses)
{
    for (const std::string& address : addresses)
        entries.push_back({"test", SocketAddress(kFamilyIpv4, address, 0), 24, true, false});
}

void FixedNetworkInfo::listAddresses(std::vector<LocalInterfaceAddress>& out)
{
    out.insert(out.end(), entries.begin(), entries.end());
}

LocalInterfaceAddress FixedNetworkInfo::primaryAddress(int family)
{
    for (const LocalInterfaceAddress& entry : entries) {
        if (entry.address.family() == family && !entry.loopback)
            return entry;
    }
    return {};
}

P2pStack::P2pStack(const std::shared_ptr<AsioReactor>& reactor, std::shared_ptr<LocalNetworkInfo> networkInfo,
                   const std::string& stunServer)
    : P2pStack(reactor, std::make_shared<AsioSocketFactory>(reactor), std::move(networkInfo), stunServer)
{}

P2pStack::P2pStack(std::shared_ptr<Reactor> loop, std::shared_ptr<AsyncSocketFactory> socketFactory,
                   std::shared_ptr<LocalNetworkInfo> networkInfo, const std::string& stunServer)
    : reactor(std::move(loop)), resolver(std::make_shared<FakeResolver>(reactor))
{
    const auto random = std::make_shared<SecureRandomSource>();
    const auto agent = std::make_shared<stun::NetStunAgent>(reactor->timeProvider(), random);
    sessionFactory = std::make_shared<ice::IceSessionManager>(reactor, std::move(socketFactory), agent,
                                                              std::move(networkInfo), resolver, random, stunServer);
    linkFactory = std::make_shared<SctpIceSessionLinkFactory>(reactor, std::make_shared<SctpUdpService>(reactor));
    connectClientFactory = std::make_shared<HttpIceConnectClientFactory>(
        reactor, std::make_shared<BufferPool>(1024), sessionFactory, linkFactory,
        std::make_shared<DefaultDataObfuscatorFactory>(random));
}

} // namespace tervane::test
