#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/p2p/cloud_error.h"

#include <memory>
#include <string>

namespace tervane {

class CloudDeviceLoginSession;
class PeerToPeerLink;
class WebServiceClient;

/// One recorder in the cloud: its web API over the relay and, when one can be had, a peer-to-peer link for its streams.
/// Event-loop thread only.
class CloudDeviceConnection {
public:
    enum class ConnectionKind {
        NotConnected = 0,
        /// Logged in to a relay that is the device itself or close to it.
        Local = 1,
        Relayed = 2,
        PeerToPeer = 3,
    };

    using Completion = Delegate<void(CloudError)>;

    virtual ~CloudDeviceConnection() = default;

    /// Logs in if need be and tries for a link. One attempt serves all who ask meanwhile, and it succeeds without a
    /// link when ICE finds no path. The completion never runs inside this call. When the call throws, nothing has
    /// changed.
    virtual void connect(LivenessGuard guard, Completion completion) = 0;

    /// Lets go of the link and the login, and ends an attempt with Canceled at once. Sockets keep their link alive.
    virtual void disconnect() = 0;

    virtual ConnectionKind getConnectionKind() const = 0;
    virtual std::shared_ptr<WebServiceClient> getWebServiceClient() const = 0;
    /// Null unless a link is up.
    virtual std::shared_ptr<PeerToPeerLink> getPeerToPeerLink() const = 0;
    virtual std::shared_ptr<CloudDeviceLoginSession> getLoginSession() const = 0;
    virtual std::string getDeviceName() const = 0;
};

} // namespace tervane
