#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/core/delegate.h"
#include "tvcore/media/sample.h"

#include <functional>
#include <string>

namespace tervane {

/// Carries whole protocol objects to and from one recorder. Each may be tagged with a channel number, so that many
/// connections can share the carrier. Event-loop thread only; every callback may destroy the transport.
class ZelTransport {
public:
    enum class State { Disconnected = 0, Connecting = 1, Connected = 2 };

    /// Sends an object without a tag.
    static constexpr int kNoChannel = -1;
    static constexpr int kMaxChannel = 255;

    class TransportHandler {
    public:
        virtual ~TransportHandler() = default;

        /// One whole object with its head. The channel is 0 when it came without a tag.
        virtual void onObject(int channel, BufferChainPtr object) = 0;

        /// The carrier is lost. A failed connect is reported to its callback instead.
        virtual void onDisconnected() = 0;
    };

    using ConnectCallback = std::function<void(bool connected)>;

    virtual ~ZelTransport() = default;

    /// The handler is not owned and may be null.
    virtual void setHandler(TransportHandler* handler) = 0;

    /// The callback runs when the transport takes objects again after it has refused one.
    virtual void setUnblockCallback(Delegate<void()> callback) = 0;

    /// Brings a new carrier up. The callback runs once, on a later turn of the loop.
    virtual void connect(ConnectCallback callback) = 0;
    /// Ends the carrier without telling the handler, and forgets what was waiting to be sent.
    virtual void disconnect() = 0;

    virtual State getState() const = 0;
    virtual void setMultiplexEnabled(bool enabled) = 0;

    /// Sends a serialised object, followed by the payload of `sample` unless that is null. False refuses it until the
    /// unblock callback. Throws `std::logic_error` for what the transport can never carry.
    virtual bool send(int channel, const BufferChainPtr& object, const SampleRef& sample) = 0;

    /// Tells the peer that a channel is finished.
    virtual void close(int channel) = 0;

    /// Names the peer in log lines.
    virtual std::string getName() const = 0;
    /// Whether the peer is this machine.
    virtual bool isLocal() const = 0;
};

} // namespace tervane
