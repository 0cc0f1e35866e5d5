#include "tvcore/cloud/cloud_client_factory.h"

#include "tvcore/cloud/http_cloud_device_login_session.h"
#include "tvcore/cloud/http_relay_login_client.h"
#include "tvcore/p2p/data_obfuscator.h"
#include "tvcore/p2p/dummy_ice_connect_client.h"
#include "tvcore/p2p/http_ice_connect_client.h"
#include "tvcore/p2p/ice/ice_session_manager.h"
#include "tvcore/p2p/sctp/sctp_ice_session_link.h"
#include "tvcore/p2p/sctp/sctp_udp_service.h"
#include "tvcore/p2p/stun/net_stun_agent.h"

namespace tervane {

namespace {

std::shared_ptr<IceConnectClientFactory> createIceFactory(const CloudClientFactory::Services& services,
                                                          const std::string& stunServer)
{
    const auto& reactor = services.reactor;
    if (stunServer.empty())
        return std::make_shared<DummyIceConnectClientFactory>(reactor);

    auto stunAgent = std::make_shared<stun::NetStunAgent>(reactor->timeProvider(), services.random);
    auto sessionFactory = std::make_shared<ice::IceSessionManager>(reactor, services.socketFactory,
                                                                   std::move(stunAgent), services.localNetworkInfo,
                                                                   services.nameResolver, services.random, stunServer);
    auto linkFactory = std::make_shared<SctpIceSessionLinkFactory>(reactor, std::make_shared<SctpUdpService>(reactor));
    return std::make_shared<HttpIceConnectClientFactory>(
        reactor, services.bufferPool, std::move(sessionFactory), std::move(linkFactory),
        std::make_shared<DefaultDataObfuscatorFactory>(services.random));
}

} // namespace

CloudClientFactory::CloudClientFactory(const Services& services, const std::string& stunServer)
    : reactor_(services.reactor), relayFactory_(std::make_shared<HttpRelayLoginClientFactory>(
                                      reactor_, services.httpClient, services.serviceClient)),
      iceFactory_(createIceFactory(services, stunServer))
{}

std::shared_ptr<CloudDeviceLoginSession>
CloudClientFactory::createDeviceLoginSession(std::string tenantId, std::string deviceId, Credentials credentials) const
{
    return std::make_shared<HttpCloudDeviceLoginSession>(reactor_, relayFactory_, std::move(tenantId),
                                                         std::move(deviceId), std::move(credentials));
}

} // namespace tervane
