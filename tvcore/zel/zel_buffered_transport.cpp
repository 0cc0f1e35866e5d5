/*
 * Keeps objects in one queue for all channels and hands them to the transport on each send() and
 * whenever the transport reports that it is unblocked.
 */
#include "tvcore/zel/zel_buffered_transport.h"

#include <utility>

namespace tervane {

ZelBufferedTransport::ZelBufferedTransport(std::shared_ptr<ZelTransport> transport) : transport_(std::move(transport))
{
    transport_->setUnblockCallback(makeDelegate<&ZelBufferedTransport::flush>(this));
}

ZelBufferedTransport::~ZelBufferedTransport()
{
    // The transport is shared and may outlive this queue, whose raw pointer the callback holds.
    transport_->setUnblockCallback({});
}

void ZelBufferedTransport::send(int channel, BufferChainPtr object, SampleRef sample, Completion completion)
{
    queue_.push_back({channel, std::move(object), std::move(sample), std::move(completion)});
    flush();
}

void ZelBufferedTransport::flush()
{
    // Detects destruction of this queue during a transport call or completion, after which no
    // member may be touched.
    const auto guard = token_.guard();
    while (!guard.expired() && !queue_.empty()) {
        // The item leaves the queue first, because the transport may throw and the completion may send.
        Item item = std::move(queue_.front());
        queue_.pop_front();

        if (!transport_->send(item.channel, item.object, item.sample)) {
            // Back to the front to keep the order: with A and B queued, a refused A is still
            // offered before B.
            if (!guard.expired())
                queue_.push_front(std::move(item));
            return;
        }
        if (item.completion)
            item.completion(item.channel, true);
    }
}

} // namespace tervane
