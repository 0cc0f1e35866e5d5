#pragma once

#include "tvcore/core/reactor.h"
#include "tvcore/p2p/ice_connect_client.h"

#include <memory>

namespace tervane {

/// Fails every attempt with IceSessionFailed, which keeps a device on the relay when no STUN server is configured.
class DummyIceConnectClient final : public IceConnectClient {
public:
    explicit DummyIceConnectClient(std::shared_ptr<Reactor> reactor);

    void connect(Completion completion) override;

private:
    const std::shared_ptr<Reactor> reactor_;
    LivenessToken token_;
};

class DummyIceConnectClientFactory final : public IceConnectClientFactory {
public:
    explicit DummyIceConnectClientFactory(std::shared_ptr<Reactor> reactor);

    std::shared_ptr<IceConnectClient> create(std::shared_ptr<WebServiceClient> device) override;

private:
    const std::shared_ptr<Reactor> reactor_;
};

} // namespace tervane
