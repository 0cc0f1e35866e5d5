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
    // Skipped only when this has gone; a reactor that goes takes this return's chance with it.
    const std::weak_ptr<FreedMemoryReturn> weakSelf = weak_from_this();
    reactor->schedule(weakSelf, kDelay, [weakSelf] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        self->pending_ = false;
        if (const auto executor = self->executor_.lock())
            executor->post(returnFreedMemory);
    });
}

} // namespace tervane
