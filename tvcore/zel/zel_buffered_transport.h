#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/zel/zel_transport.h"

#include <deque>
#include <functional>
#include <memory>

namespace tervane {

/// A send queue in front of a transport, shared by all its channels. Objects are offered strictly in the order in
/// which they were queued. Event-loop thread only.
class ZelBufferedTransport {
public:
    /// Runs once the transport has taken the item. The queue may outlive the sender, so it has to guard itself.
    using Completion = std::function<void(int channel, bool sent)>;

    explicit ZelBufferedTransport(std::shared_ptr<ZelTransport> transport);
    /// Drops the queued items without their completions.
    ~ZelBufferedTransport();
    ZelBufferedTransport(const ZelBufferedTransport&) = delete;
    ZelBufferedTransport& operator=(const ZelBufferedTransport&) = delete;

    ZelTransport& transport() const { return *transport_; }

    /// Queues an object and flushes.
    void send(int channel, BufferChainPtr object, SampleRef sample = {}, Completion completion = {});

    /// Offers items until the transport refuses one. An item for which it throws is dropped, without its completion,
    /// so that it cannot hold up the other channels; the exception goes to the caller.
    void flush();

private:
    struct Item {
        int channel;
        BufferChainPtr object;
        SampleRef sample;
        Completion completion;
    };

    std::shared_ptr<ZelTransport> transport_;
    std::deque<Item> queue_;
    LivenessToken token_;
};

} // namespace tervane
