#pragma once

#include "tvcore/web/auth/credentials.h"

#include <memory>
#include <string>

namespace tervane {

class AsyncSocketFactory;
class BufferPool;
class CloudDeviceLoginSession;
class HttpClient;
class IceConnectClientFactory;
class LocalNetworkInfo;
class NameResolver;
class RandomSource;
class Reactor;
class RelayLoginClientFactory;
class WebServiceClient;

/// What all devices of one cloud session share: the way to log in to them, and the peer-to-peer stack. What it makes
/// may outlive it. Event-loop thread only.
class CloudClientFactory {
public:
    struct Services {
        std::shared_ptr<Reactor> reactor;
        std::shared_ptr<AsyncSocketFactory> socketFactory;
        /// For the relays.
        std::shared_ptr<HttpClient> httpClient;
        std::shared_ptr<WebServiceClient> serviceClient;
        std::shared_ptr<BufferPool> bufferPool;
        std::shared_ptr<NameResolver> nameResolver;
        std::shared_ptr<LocalNetworkInfo> localNetworkInfo;
        std::shared_ptr<RandomSource> random;
    };

    /// Without a STUN server no peer-to-peer stack is built, and every device stays on its relay.
    CloudClientFactory(const Services& services, const std::string& stunServer);

    /// Does not log in yet.
    std::shared_ptr<CloudDeviceLoginSession> createDeviceLoginSession(std::string tenantId, std::string deviceId,
                                                                      Credentials credentials) const;

    const std::shared_ptr<IceConnectClientFactory>& iceConnectClientFactory() const { return iceFactory_; }

private:
    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<RelayLoginClientFactory> relayFactory_;
    const std::shared_ptr<IceConnectClientFactory> iceFactory_;
};

} // namespace tervane
