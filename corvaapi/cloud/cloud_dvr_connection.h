#pragma once

#include "corvaapi/dvr/dvr_connection.h"

#include <memory>

namespace tervane {

class CloudDeviceConnection;
class ZelMultiplexClient;

namespace corvaapi {

/// A recorder that is reached through the cloud: the web API over the relay, the streams over a peer-to-peer link or,
/// without one, as the channels of one HTTP session over the relay.
class CloudDvrConnection final : public DvrConnection {
public:
    CloudDvrConnection(const std::shared_ptr<CorvaContext>& context, std::shared_ptr<CloudDeviceConnection> device);

private:
    std::shared_ptr<WebServiceClient> apiClient() const override;
    std::shared_ptr<ZelConnectClient> createConnectClient() override;

    const std::shared_ptr<CloudDeviceConnection> device_;
    const std::shared_ptr<ZelMultiplexClient> multiplexClient_;
};

} // namespace corvaapi
} // namespace tervane
