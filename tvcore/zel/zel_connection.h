#pragma once

#include "tvcore/net/socket_address.h"
#include "tvcore/zel/zel_handler.h"

#include <functional>

namespace tervane {

/// A connection to one peer. The operations of ZelHandler send to the peer, and throw when an object cannot be sent.
/// Event-loop thread only.
///
/// The handler and the disconnect callback may send, replace either of the two, or destroy the connection.
class ZelConnection : public ZelHandler {
public:
    /// The handler is told of every object from the peer. It is not owned; null stops the delivery.
    virtual void setHandler(ZelHandler* handler) = 0;

    /// The callback runs when the connection is lost, which a send may find out too, but not on destruction.
    virtual void setDisconnectCallback(std::function<void()> callback) = 0;

    virtual bool isConnected() const = 0;
    /// Whether the peer is on this machine.
    virtual bool isLocal() const = 0;
    virtual SocketAddress getPeerAddress() const = 0;
};

} // namespace tervane
