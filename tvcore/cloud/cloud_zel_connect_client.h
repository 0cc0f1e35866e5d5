#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/p2p/cloud_error.h"
#include "tvcore/zel/zel_connect_client.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tervane {

class CloudDeviceConnection;
class Reactor;
class SamplePool;
class ZelMultiplexClient;

/// Connects one stream of a recorder in the cloud: over the device's peer-to-peer link when it has one, and otherwise
/// on a channel through the relay. The choice is made anew at every connect. Event-loop thread only.
class CloudZelConnectClient final : public ZelConnectClient {
public:
    /// Where a recorder serves its streams on a link.
    static constexpr std::uint16_t kStreamPort = 8887;

    /// Without `relayAllowed`, the fallback is only used when the relay is local to the device.
    CloudZelConnectClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<SamplePool> samplePool,
                          std::shared_ptr<CloudDeviceConnection> device, std::shared_ptr<ZelMultiplexClient> fallback,
                          bool relayAllowed);

    void connect(ConnectCallback callback) override;
    std::string getName() const override { return deviceName_; }
    void reset() override {}
    /// Disconnects the whole device, which is how a stale link or relay gets replaced. An attempt ends without a
    /// connection.
    void cancel() override;

private:
    void onDeviceConnected(CloudError error);
    std::shared_ptr<ZelConnectClient> chooseClient() const;
    void onConnection(std::shared_ptr<ZelConnection> connection);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<SamplePool> samplePool_;
    const std::shared_ptr<CloudDeviceConnection> device_;
    const std::shared_ptr<ZelMultiplexClient> fallback_;
    const bool relayAllowed_;
    const std::string deviceName_;
    ConnectCallback callback_;
    std::shared_ptr<ZelConnectClient> inner_;
    /// Lasts for one attempt.
    LivenessToken token_;
};

} // namespace tervane
