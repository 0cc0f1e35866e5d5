/*
 * Counts samples and payload bits from a window's first timestamp, and turns them into rates when
 * a sample arrives at or past the window's end.
 */
#include "tvcore/render/rate_meter.h"

#include "tvcore/media/sample.h"

namespace tervane {

namespace {

constexpr std::uint64_t kWindowSeconds = 2;
/// A longer step of the timestamps is a jump, and is not measured.
constexpr std::uint64_t kMaxWindowsPerStep = 3;

} // namespace

void RateMeter::setTickRate(std::uint64_t ticksPerSecond)
{
    if (ticksPerSecond == tickRate_)
        return;
    *this = {};
    // Set after the assignment above, which clears it with everything else.
    tickRate_ = ticksPerSecond;
}

void RateMeter::addSample(const Sample& sample)
{
    if (tickRate_ == 0)
        return;

    const std::uint32_t timestamp = sample.value32;
    const std::uint64_t windowTicks = kWindowSeconds * tickRate_;
    // At 90000 ticks per second a window is 180000 ticks, and a step beyond 540000 restarts it.
    // The last rates remain.
    if (!started_ || timestamp < windowStart_ || timestamp > windowStart_ + kMaxWindowsPerStep * windowTicks) {
        startWindow(timestamp);
    } else if (timestamp >= windowStart_ + windowTicks) {
        const double seconds = static_cast<double>(timestamp - windowStart_) / static_cast<double>(tickRate_);
        bitRate_ = static_cast<double>(bitCount_) / seconds;
        frameRate_ = static_cast<double>(sampleCount_) / seconds;
        // The closing sample is counted below, in the new window.
        startWindow(timestamp);
    }

    ++sampleCount_;
    bitCount_ += 8 * sample.payload().size();
}

void RateMeter::startWindow(std::uint32_t timestamp)
{
    started_ = true;
    windowStart_ = timestamp;
    bitCount_ = 0;
    sampleCount_ = 0;
}

} // namespace tervane
