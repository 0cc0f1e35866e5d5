/*
 * Runs queued tasks in order of their due time on a clock that the test moves. Posts, delayed
 * tasks and ticks go through schedule() into one queue, and runNextDueBy() takes them out one by
 * one. The queue has a mutex of its own, which is not held while a task runs, so tasks can post
 * more work.
 */
#include "tests/support/manual_reactor.h"

#include <algorithm>
#include <limits>

namespace tervane::test {

namespace {

constexpr Duration kTickPeriod = Duration::milliseconds(20);
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

} // namespace

ManualReactor::ManualReactor(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

ManualReactor::~ManualReactor()
{
    discardPendingWork();
}

void ManualReactor::runPending()
{
    while (runOne()) {
    }
}

bool ManualReactor::runOne()
{
    return runNextDueBy(clock_->monotonic());
}

void ManualReactor::advance(Duration duration)
{
    // The end is fixed first, as tasks move the clock. With a tick due in 20 ms, advancing by 50
    // runs ticks at 20 and 40 and then moves the last 10.
    const std::int64_t end = clock_->monotonic() + duration.totalMicroseconds();
    while (runNextDueBy(end)) {
    }
    moveClockTo(end);
}

bool ManualReactor::runUntil(const Condition& condition, Duration limit)
{
    return waitUntil(
        [&] {
            // Held while the condition is tested, and released between the attempts of
            // waitUntil().
            const std::lock_guard lock(loopLock_);
            while (!condition()) {
                if (!runOne())
                    return false;
            }
            return true;
        },
        limit);
}

void ManualReactor::discardPendingWork()
{
    const std::lock_guard lock(loopLock_);
    while (takeNextDueBy(kNever)) {
    }
}

void ManualReactor::post(LivenessGuard guard, Task task)
{
    schedule(std::move(guard), Duration(), std::move(task));
}

void ManualReactor::schedule(LivenessGuard guard, Duration delay, Task task)
{
    const std::lock_guard lock(queueMutex_);
    const std::int64_t now = clock_->monotonic();
    // A negative delay is due at once, and a huge one is cut so that the sum cannot overflow.
    const std::int64_t due = now + std::clamp<std::int64_t>(delay.totalMicroseconds(), 0, kNever - now);
    queue_.emplace(due, Work{std::move(guard), std::move(task)});
}

void ManualReactor::addTicker(LivenessGuard guard, Delegate<void()> ticker)
{
    schedule(guard, kTickPeriod, [this, guard, ticker] {
        // The next tick is queued first, so a ticker that throws keeps ticking. An expired guard
        // skips this task and so ends the chain.
        addTicker(guard, ticker);
        ticker();
    });
}

ManualReactor::Queue::node_type ManualReactor::takeNextDueBy(std::int64_t time)
{
    const std::lock_guard lock(queueMutex_);
    if (queue_.empty() || queue_.begin()->first > time)
        return {};
    return queue_.extract(queue_.begin());
}

bool ManualReactor::runNextDueBy(std::int64_t time)
{
    const std::lock_guard lock(loopLock_);
    const auto next = takeNextDueBy(time);
    if (!next)
        return false;

    moveClockTo(next.key());
    try {
        // Work whose owner has gone is dropped, but still counts as a step.
        if (!next.mapped().guard.expired())
            next.mapped().task();
    } catch (const std::exception& exception) {
        if (!exceptionHandler_)
            throw;
        exceptionHandler_(exception);
    }
    return true;
}

void ManualReactor::moveClockTo(std::int64_t time)
{
    // Overdue work gives a negative difference, which must not turn the clock back.
    clock_->advance(Duration::microseconds(std::max<std::int64_t>(0, time - clock_->monotonic())));
}

} // namespace tervane::test
