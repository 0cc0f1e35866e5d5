/*
 * Compares how far the render clock and the time provider have advanced between successive calls
 * of checkSpeed(), and keeps the latest ratios for an average. The first call after a reset only
 * records where both clocks stand.
 */
#include "tvcore/render/playback_speed_monitor.h"

#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"

#include <numeric>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("playspeedmon");

constexpr std::size_t kSampleCount = 10;

} // namespace

PlaybackSpeedMonitor::PlaybackSpeedMonitor(std::shared_ptr<TimeProvider> timeProvider,
                                           std::shared_ptr<RenderClock> clock)
    : timeProvider_(std::move(timeProvider)), clock_(std::move(clock))
{
    reset();
}

void PlaybackSpeedMonitor::reset()
{
    CORVA_LOG(logger, Debug, "Reset");
    lastRenderTime_ = Time();
    lastReferenceTime_ = Time();
    samples_.clear();
}

void PlaybackSpeedMonitor::checkSpeed()
{
    // Both readings are stored before any early return, so a skipped measurement still moves the
    // starting point for the next one.
    const Time renderBefore = std::exchange(lastRenderTime_, clock_->getTime());
    const Time referenceBefore = std::exchange(lastReferenceTime_, timeProvider_->now());
    // Time zero stands for no earlier reading; an unchanged reference time would divide by zero.
    if (renderBefore == Time() || referenceBefore == Time() || referenceBefore == lastReferenceTime_)
        return;

    // 900 ms of render time in 1000 ms gives 0.9.
    const double actual = static_cast<double>((lastRenderTime_ - renderBefore).totalMicroseconds()) /
                          static_cast<double>((lastReferenceTime_ - referenceBefore).totalMicroseconds());
    if (actual <= 0.0)
        return;

    if (samples_.size() == kSampleCount)
        samples_.pop_back();
    samples_.push_front(actual);
    CORVA_LOG(logger, Debug, "Actual Speed: %f, Average Speed: %f", actual, averageSpeed());
}

double PlaybackSpeedMonitor::getMeasuredSpeed() const
{
    const double wanted = clock_->getSpeed();
    // An average of 1.8 at speed 2 gives 0.9.
    return samples_.size() < kSampleCount || wanted == 0.0 ? 1.0 : averageSpeed() / wanted;
}

double PlaybackSpeedMonitor::averageSpeed() const
{
    // Needs at least one sample, which both callers ensure.
    return std::accumulate(samples_.begin(), samples_.end(), 0.0) / static_cast<double>(samples_.size());
}

} // namespace tervane
