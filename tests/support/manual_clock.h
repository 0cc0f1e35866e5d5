#pragma once

#include "tvcore/core/time.h"

#include <atomic>
#include <cstdint>

namespace tervane::test {

/// A clock that moves only when the test says so. Any thread.
class ManualClock final : public TimeProvider {
public:
    /// 2024-01-01 00:00:00 UTC.
    static constexpr Time kDefaultStart = Time::fromSeconds(1'704'067'200);

    explicit ManualClock(Time start = kDefaultStart) : wall_(start.count()) {}

    Time now() const override { return Time(wall_); }
    std::int64_t monotonic() const override { return monotonic_; }

    /// Moves both clocks. Use ManualReactor::advance to have timers fire as well.
    void advance(Duration step)
    {
        wall_ += static_cast<std::uint64_t>(step.totalMicroseconds());
        monotonic_ += step.totalMicroseconds();
    }

    /// Makes the wall clock jump, and leaves the monotonic one alone.
    void setNow(Time time) { wall_ = time.count(); }

private:
    std::atomic<std::uint64_t> wall_;
    // Not 0, which the code under test may take for "never".
    std::atomic<std::int64_t> monotonic_ = Duration::kHour;
};

} // namespace tervane::test
