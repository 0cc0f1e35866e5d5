#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/net/async_socket.h"

#include <cstdint>
#include <memory>

namespace tervane {

namespace ice {
class Session;
}

/// The error number of every socket operation on a link that is down.
inline constexpr int kErrorLinkDown = 116;

/// A direct path to one device, whose sockets behave like TCP connections to it. Event-loop thread only.
///
/// Sockets and listeners are made for kFamilyPortOnly and keep their link alive. A link that has gone down fails their
/// pending work with kErrorLinkDown, refuses new ones with a SocketError, and never comes up again.
class PeerToPeerLink : public AsyncSocketFactory {
public:
    virtual bool isUp() const = 0;

    /// The loop's monotonic time at which the link last received a packet, or was made.
    virtual std::int64_t lastReceiveTime() const = 0;

    /// The callback runs before the sockets learn that the link is down. It may release the link.
    virtual void setLinkDownCallback(Delegate<void()> callback) = 0;
};

class PeerToPeerLinkFactory {
public:
    virtual ~PeerToPeerLinkFactory() = default;

    /// The session must be connected. The link takes over its data handler and its state callback.
    virtual std::shared_ptr<PeerToPeerLink> create(std::shared_ptr<ice::Session> session) = 0;
};

} // namespace tervane
