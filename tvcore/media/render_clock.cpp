#include "tvcore/media/render_clock.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace tervane {

Duration saturatingDuration(double microseconds)
{
    constexpr double kLimit = 0x1p62;
    if (std::isnan(microseconds))
        return {};
    return Duration::microseconds(static_cast<std::int64_t>(std::clamp(microseconds, -kLimit, kLimit)));
}

Time RenderClock::State::timeAt(Time reference) const
{
    if (paused)
        return baseTime;
    return baseTime + saturatingDuration(static_cast<double>((reference - anchorTime).totalMicroseconds()) * speed);
}

void RenderClock::State::rebase(Time reference)
{
    baseTime = timeAt(reference);
    anchorTime = reference;
}

RenderClock::RenderClock(std::shared_ptr<TimeProvider> timeProvider) : timeProvider_(std::move(timeProvider)) {}

void RenderClock::reset()
{
    const std::lock_guard lock(mutex_);
    state_ = {};
}

Time RenderClock::getTime() const
{
    const State state = snapshot();
    return state.timeAt(timeProvider_->now());
}

void RenderClock::setTime(Time time)
{
    const Time now = timeProvider_->now();
    const std::lock_guard lock(mutex_);
    state_.baseTime = time;
    state_.anchorTime = now;
}

void RenderClock::adjust(Duration amount)
{
    const std::lock_guard lock(mutex_);
    state_.anchorTime -= amount;
}

Time RenderClock::getReferenceTime(Time renderTime) const
{
    const State state = snapshot();
    if (state.speed == 0.0 || state.paused)
        return Time::max();
    if (state.anchorTime == Time())
        return Time::min();
    const auto offset = static_cast<double>((renderTime - state.baseTime).totalMicroseconds());
    return state.anchorTime + saturatingDuration(offset / state.speed);
}

double RenderClock::getSpeed() const
{
    return snapshot().speed;
}

bool RenderClock::isReverse() const
{
    return !(getSpeed() >= 0.0);
}

bool RenderClock::isPaused() const
{
    return snapshot().paused;
}

void RenderClock::rebase()
{
    const Time now = timeProvider_->now();
    const std::lock_guard lock(mutex_);
    state_.rebase(now);
}

void RenderClock::setSpeed(double speed)
{
    const Time now = timeProvider_->now();
    const std::lock_guard lock(mutex_);
    state_.rebase(now);
    state_.speed = speed;
}

void RenderClock::setPaused(bool paused)
{
    const Time now = timeProvider_->now();
    const std::lock_guard lock(mutex_);
    state_.rebase(now);
    state_.paused = paused;
}

RenderClock::State RenderClock::snapshot() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

std::ostream& operator<<(std::ostream& out, const RenderClock& clock)
{
    const RenderClock::State state = clock.snapshot();
    if (state.anchorTime == Time())
        return out << "RC(inactive)";
    out << "RC(" << state.timeAt(clock.timeProvider_->now());
    if (state.paused)
        return out << ", paused)";
    return out << ", speed " << state.speed << ')';
}

} // namespace tervane
