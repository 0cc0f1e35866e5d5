#pragma once

#include <functional>

namespace tervane {

/// Runs work that must stay off the event-loop thread.
class Executor {
public:
    virtual ~Executor() = default;

    /// Queues the work and returns at once. Any thread. The work runs without a guard or a lock, so it must own
    /// whatever it touches.
    virtual void post(std::function<void()> work) = 0;
};

} // namespace tervane
