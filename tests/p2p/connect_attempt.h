#pragma once

#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/p2p/ice_connect_client.h"
#include "tvcore/web/basic_web_service_client.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/connection/net_http_connector_factory.h"

#include "tests/support/p2p/p2p_stack.h"

#include <memory>
#include <vector>

namespace tervane::test {

/// A device's web service behind the real HTTP client.
inline std::shared_ptr<WebServiceClient>
makeDeviceClient(const P2pStack& stack, std::shared_ptr<AsyncSocketFactory> sockets, const std::string& url)
{
    auto connectors = std::make_shared<NetHttpConnectorFactory>(std::move(sockets), nullptr, stack.resolver);
    auto http = std::make_shared<NetHttpClient>(stack.reactor, std::make_shared<BufferPool>(1024), connectors);
    return std::make_shared<BasicWebServiceClient>(http, Uri(url));
}

/// Starts a connect client and records what it reports.
struct ConnectAttempt {
    explicit ConnectAttempt(std::shared_ptr<IceConnectClient> connectClient) : client(std::move(connectClient))
    {
        client->connect(makeDelegate<&ConnectAttempt::onResult>(this));
    }

    void onResult(CloudError result, std::shared_ptr<PeerToPeerLink> newLink)
    {
        results.push_back(result);
        link = std::move(newLink);
    }

    std::shared_ptr<IceConnectClient> client;
    std::vector<CloudError> results;
    std::shared_ptr<PeerToPeerLink> link;
};

} // namespace tervane::test
