#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/core/time.h"

#include <exception>
#include <functional>
#include <memory>

namespace tervane {

/// The event loop that every asynchronous object is given. All operations may be called from any thread.
///
/// Work runs on the loop's thread under the loop's lock, never inside the call that queued it, and is skipped when
/// its guard has expired by then. Whether run or skipped, a task is also destroyed under the lock.
class Reactor {
public:
    using Task = std::function<void()>;
    using ExceptionHandler = std::function<void(const std::exception&)>;

    virtual ~Reactor() = default;

    /// Tasks run in the order in which they were posted.
    virtual void post(LivenessGuard guard, Task task) = 0;

    /// Runs the task once, when the delay has passed on the steady clock. Only the guard cancels it.
    virtual void schedule(LivenessGuard guard, Duration delay, Task task) = 0;

    /// Calls the ticker every 20 ms until the guard expires.
    virtual void addTicker(LivenessGuard guard, Delegate<void()> ticker) = 0;

    /// Replaces the handler that is told of exceptions which escape the loop's work. The loop logs them and goes on.
    virtual void setExceptionHandler(ExceptionHandler handler) = 0;

    virtual std::shared_ptr<TimeProvider> timeProvider() const = 0;

    /// The loop's recursive lock, under which other threads may touch the loop's objects:
    /// `const std::lock_guard lock(*reactor);`
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

/// Keeps the object alive until the loop's next turn, for objects that are let go from inside their own callbacks.
inline void delayRelease(Reactor& reactor, std::shared_ptr<const void> object)
{
    reactor.post(LivenessGuard(), [object = std::move(object)] {});
}

} // namespace tervane
