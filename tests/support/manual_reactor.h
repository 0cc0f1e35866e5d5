#pragma once

#include "tests/support/manual_clock.h"
#include "tests/support/run_until.h"
#include "tvcore/core/reactor.h"
#include "tvcore/core/recursive_mutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tervane::test {

/// An event loop that the test turns by hand, on a ManualClock. Other threads may post to it.
///
/// Unless an exception handler is set, an exception that escapes a task reaches the test.
class ManualReactor final : public Reactor {
public:
    explicit ManualReactor(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>());
    ~ManualReactor() override;

    ManualClock& clock() { return *clock_; }

    /// Runs everything that is due, and whatever that posts in turn, without moving the clock.
    void runPending();

    /// Runs or skips the next task that is due. False when there is none.
    bool runOne();

    /// Moves the clock forward, stopping at each timer and tick on the way to run it.
    void advance(Duration duration);

    /// Runs what other threads post until the condition holds, without moving the clock. The limit is real time.
    [[nodiscard]] bool runUntil(const Condition& condition, Duration limit = kWaitLimit);

    /// Destroys all queued work unrun. Call it, or runPending(), at the end of a test whose tasks own the reactor.
    void discardPendingWork();

    void post(LivenessGuard guard, Task task) override;
    void schedule(LivenessGuard guard, Duration delay, Task task) override;
    void addTicker(LivenessGuard guard, Delegate<void()> ticker) override;
    void setExceptionHandler(ExceptionHandler handler) override { exceptionHandler_ = std::move(handler); }
    std::shared_ptr<TimeProvider> timeProvider() const override { return clock_; }
    void lock() override { loopLock_.lock(); }
    void unlock() override { loopLock_.unlock(); }

private:
    struct Work {
        LivenessGuard guard;
        Task task;
    };
    /// By monotonic due time; equal times keep their order.
    using Queue = std::multimap<std::int64_t, Work>;

    Queue::node_type takeNextDueBy(std::int64_t time);
    bool runNextDueBy(std::int64_t time);
    void moveClockTo(std::int64_t time);

    const std::shared_ptr<ManualClock> clock_;
    RecursiveMutex loopLock_;
    ExceptionHandler exceptionHandler_;

    std::mutex queueMutex_;
    Queue queue_;
};

} // namespace tervane::test
