/*
 * Converts between sample frames and time, and condenses the offsets of blocks into an average and
 * two extremes that tell whether to correct.
 */
#include "tvcore/render/audio_sync.h"

#include <algorithm>
#include <cstdlib>

namespace tervane {

namespace {

constexpr Duration kStatsInterval = Duration::seconds(1);
constexpr Duration kCorrectionThreshold = Duration::milliseconds(20);
/// Keeps the product with any sample rate within 64 bits.
constexpr Duration kLongestOffset = Duration::hours(1);

} // namespace

Duration samplesToDuration(std::int64_t samples, std::int32_t sampleRate)
{
    return Duration::seconds(1) * samples / sampleRate;
}

std::int64_t durationToSamples(Duration duration, std::int32_t sampleRate)
{
    return std::clamp(duration, -kLongestOffset, kLongestOffset).totalMicroseconds() * sampleRate / Duration::kSecond;
}

bool AudioOffsetStatistics::Evaluation::needsCorrection(std::int32_t sampleRate) const
{
    // At 48000 samples a second the threshold is 960 frames. Offsets from 900 to 1100 that average
    // 1000 pass, while a range from -10 to 2500 fails whatever its average, because it straddles
    // zero.
    return (min > 0 || max < 0) && std::abs(average) >= durationToSamples(kCorrectionThreshold, sampleRate);
}

void AudioOffsetStatistics::add(std::int64_t offset)
{
    // A count of 0 marks the old extremes as stale, so evaluate need not reset them.
    min_ = count_ == 0 ? offset : std::min(min_, offset);
    max_ = count_ == 0 ? offset : std::max(max_, offset);
    sum_ += offset;
    ++count_;
}

std::optional<AudioOffsetStatistics::Evaluation> AudioOffsetStatistics::evaluate(Time now, bool force)
{
    // The offsets are kept here and go into the next evaluation.
    if (!force && lastEvaluation_ != Time() && now - lastEvaluation_ < kStatsInterval)
        return std::nullopt;

    const Evaluation evaluation{.average = sum_ / count_, .max = max_, .min = min_};
    lastEvaluation_ = now;
    count_ = 0;
    sum_ = 0;
    return evaluation;
}

} // namespace tervane
