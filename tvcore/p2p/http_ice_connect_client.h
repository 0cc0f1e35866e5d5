#pragma once

#include "tvcore/core/data_pipe.h"
#include "tvcore/core/reactor.h"
#include "tvcore/p2p/ice_connect_client.h"

#include <memory>
#include <string>

namespace tervane {

class BufferPool;
class DataObfuscatorFactory;
class PeerToPeerLinkFactory;
class WebClientRequest;
class WebClientResponse;

namespace ice {
class Session;
class SessionFactory;
} // namespace ice

/// Makes the clients that really try ICE. It keeps the peer-to-peer stack of a cloud session alive.
class HttpIceConnectClientFactory final : public IceConnectClientFactory {
public:
    struct Services {
        std::shared_ptr<Reactor> reactor;
        std::shared_ptr<BufferPool> bufferPool;
        std::shared_ptr<ice::SessionFactory> sessionFactory;
        std::shared_ptr<PeerToPeerLinkFactory> linkFactory;
        std::shared_ptr<DataObfuscatorFactory> obfuscatorFactory;
    };

    HttpIceConnectClientFactory(std::shared_ptr<Reactor> reactor, std::shared_ptr<BufferPool> bufferPool,
                                std::shared_ptr<ice::SessionFactory> sessionFactory,
                                std::shared_ptr<PeerToPeerLinkFactory> linkFactory,
                                std::shared_ptr<DataObfuscatorFactory> obfuscatorFactory);

    std::shared_ptr<IceConnectClient> create(std::shared_ptr<WebServiceClient> device) override;

private:
    const Services services_;
};

} // namespace tervane
