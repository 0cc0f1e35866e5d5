#include "tvcore/core/freed_memory.h"

#include "tvcore/core/executor.h"
#include "tvcore/core/reactor.h"

namespace tervane {

FreedMemoryReturn::FreedMemoryReturn(std::weak_ptr<Reactor> reactor, std::weak_ptr<Executor> executor)
    : reactor_(std::move(reactor)), executor_(std::move(executor))
{}

void FreedMemoryReturn::noteFreed()
{
    const auto reactor = reactor_.lock();
    if (!reactor || pending_.exchange(true))
        return;
    const std::weak_ptr<FreedMemoryReturn> weakSelf = weak_from_this();
    // Cleared however the task ends, also when a loop that goes drops it unrun, so that a later moment has its own.
    const std::shared_ptr<void> pending(this, [weakSelf](void*) {
        if (const auto self = weakSelf.lock())
            self->pending_ = false;
    });
    reactor->schedule(weakSelf, kDelay, [weakSelf, pending] {
        const auto self = weakSelf.lock();
        if (const auto executor = self ? self->executor_.lock() : nullptr)
            executor->post(returnFreedMemory);
    });
}

} // namespace tervane
