#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/p2p/cloud_error.h"

#include <memory>

namespace tervane {

class PeerToPeerLink;
class WebServiceClient;

/// One attempt to set up a peer-to-peer link to a device. Event-loop thread only.
class IceConnectClient {
public:
    /// NoError comes with the link. RequestFailed (the signalling request), BadResponse (the device's reply) and
    /// IceSessionFailed (no path, or no peer-to-peer stack) come without one.
    using Completion = Delegate<void(CloudError, std::shared_ptr<PeerToPeerLink>)>;

    virtual ~IceConnectClient() = default;

    /// The completion runs at most once, never inside this call and never after the client is gone. It may release
    /// the client.
    virtual void connect(Completion completion) = 0;
};

class IceConnectClientFactory {
public:
    virtual ~IceConnectClientFactory() = default;

    /// `device` carries the exchange of session descriptions.
    virtual std::shared_ptr<IceConnectClient> create(std::shared_ptr<WebServiceClient> device) = 0;
};

} // namespace tervane
