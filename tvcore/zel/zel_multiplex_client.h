#pragma once

#include "tvcore/zel/zel_connect_client.h"

#include <memory>
#include <string>

namespace tervane {

/// Shares one transport among many connections, one on each channel. Event-loop thread only.
class ZelMultiplexClient {
public:
    virtual ~ZelMultiplexClient() = default;

    /// Each connect through the returned client yields a connection on a channel of its own.
    virtual std::shared_ptr<ZelConnectClient> createConnectClient() = 0;

    /// Whether no channel was in use when they were last counted.
    virtual bool isIdle() const = 0;

    virtual std::string getName() const = 0;
};

} // namespace tervane
