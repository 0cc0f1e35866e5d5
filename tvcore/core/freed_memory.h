#pragma once

#include "tvcore/core/time.h"

#include <atomic>
#include <memory>

namespace tervane {

class Executor;
class Reactor;

/// Hands back to the system what has been freed but is still kept by the C library. Any thread. It may take some
/// milliseconds, during which other threads wait for their allocations.
void returnFreedMemory();

/// The C library keeps what a thread frees for that thread's next allocations, and every decoding thread has its own
/// store. When decoders go, with the pictures of a wall of cameras, the stores keep the wall's size for good. Told that
/// much has been freed, this returns it once, on a worker, a moment later, however often it was told in that moment.
class FreedMemoryReturn : public std::enable_shared_from_this<FreedMemoryReturn> {
public:
    /// Long enough for a wall's streams to have gone one after the other, with what their last decodes held.
    static constexpr Duration kDelay = Duration::seconds(2);

    FreedMemoryReturn(std::weak_ptr<Reactor> reactor, std::weak_ptr<Executor> executor);

    /// Any thread.
    void noteFreed();

private:
    const std::weak_ptr<Reactor> reactor_;
    const std::weak_ptr<Executor> executor_;
    std::atomic<bool> pending_ = false;
};

} // namespace tervane
