#pragma once

#include "tests/support/run_until.h"

#include <atomic>

namespace tervane::test {

/// The system's clock, which the test can push ahead to get through the idle time before a live check. The loop's
/// timers do not follow it, so the check still waits for its timer's next second.
class SkippingClock final : public TimeProvider {
public:
    Time now() const override { return system_.now(); }
    std::int64_t monotonic() const override { return system_.monotonic() + skipped_; }

    void skip(Duration duration) { skipped_ += duration.totalMicroseconds(); }

    /// Turns the loop with the clock racing, so that whatever waits for an answer times out.
    [[nodiscard]] bool raceUntil(AsioReactor& reactor, const Condition& condition)
    {
        return runUntil(reactor, [&] {
            skip(Duration::seconds(1));
            return condition();
        });
    }

private:
    SystemTimeProvider system_;
    std::atomic<std::int64_t> skipped_ = 0;
};

} // namespace tervane::test
