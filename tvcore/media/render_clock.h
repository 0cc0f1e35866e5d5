#pragma once

#include "tvcore/core/time.h"

#include <iosfwd>
#include <memory>
#include <mutex>

namespace tervane {

/// Turns the result of arithmetic with a playback speed into a duration, truncating toward zero. The host can pass any
/// speed at all, so the result saturates at 2^62 microseconds either way and NaN gives 0.
Duration saturatingDuration(double microseconds);

/// How far before a recorder's present a recording that ends may still have ended at the live edge. Until the recorder
/// has told its present, this computer's stands in for it, and the recorder's clock may run behind by some seconds, and
/// by more when nobody ever sets it.
constexpr Duration kRecorderClockAllowance = Duration::seconds(30);

/// How far behind its recorder's present a live picture may stand: its way from the camera.
constexpr Duration kLivePictureDelay = Duration::seconds(1);

/// Whether a clock at `time` is so near a recorder's `present` (see `presentOf`) that it may stand past it, where a
/// start finds nothing and play that has run out has reached the live edge.
inline bool isNearThePresent(Time time, Time present)
{
    return time + kRecorderClockAllowance >= present;
}

/// Tells which media time ought to be on screen now: render time = base + (wall clock - anchor) * speed, or just the
/// base while paused. It is steered from the event loop and may be read from any thread.
class RenderClock {
public:
    /// A new clock is inactive: it has no anchor, and everything is due at once.
    explicit RenderClock(std::shared_ptr<TimeProvider> timeProvider);
    RenderClock(const RenderClock&) = delete;
    RenderClock& operator=(const RenderClock&) = delete;

    /// Makes the clock inactive again, running at speed 1.
    void reset();

    Time getTime() const;
    void setTime(Time time);

    /// Moves the clock on as if `amount` of wall-clock time had passed. Has no lasting effect while paused.
    void adjust(Duration amount);

    /// The wall-clock instant at which the render time reaches `renderTime`: the latest possible time while the clock
    /// is paused or at speed 0, and 0 while it is inactive.
    Time getReferenceTime(Time renderTime) const;

    double getSpeed() const;

    /// True for a negative speed, and for one that is not a number.
    bool isReverse() const;
    bool isPaused() const;

    /// Anchors the clock at the present instant without changing the render time.
    void rebase();

    // Both keep the render time continuous.
    void setSpeed(double speed);
    void setPaused(bool paused);

    friend std::ostream& operator<<(std::ostream& out, const RenderClock& clock);

private:
    struct State {
        Time baseTime;
        /// The wall-clock instant at which `baseTime` held; 0 while the clock is inactive.
        Time anchorTime;
        double speed = 1.0;
        bool paused = false;

        Time timeAt(Time reference) const;
        void rebase(Time reference);
    };

    State snapshot() const;

    const std::shared_ptr<TimeProvider> timeProvider_;

    mutable std::mutex mutex_;
    State state_;
};

} // namespace tervane
