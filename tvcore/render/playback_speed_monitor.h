#pragma once

#include "tvcore/core/time.h"

#include <deque>
#include <memory>

namespace tervane {

class RenderClock;

/// Measures how fast a clock really advances. It falls short of its speed when late frames keep pulling it back, which
/// tells that playback does not keep up. Event-loop thread only.
class PlaybackSpeedMonitor {
public:
    PlaybackSpeedMonitor(std::shared_ptr<TimeProvider> timeProvider, std::shared_ptr<RenderClock> clock);

    void reset();

    /// Takes one measurement, since the previous call. Only a clock that has moved forwards gives one.
    void checkSpeed();

    /// The average of the last ten measurements as a fraction of the clock's speed; 1 while there are fewer, and at
    /// speed 0.
    double getMeasuredSpeed() const;

private:
    double averageSpeed() const;

    const std::shared_ptr<TimeProvider> timeProvider_;
    const std::shared_ptr<RenderClock> clock_;
    Time lastRenderTime_;
    Time lastReferenceTime_;
    /// Newest first.
    std::deque<double> samples_;
};

} // namespace tervane
