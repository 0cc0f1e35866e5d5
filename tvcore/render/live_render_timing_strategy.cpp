#include "tvcore/render/live_render_timing_strategy.h"

#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/render/running_average.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("rendertiming");
const Logger frameLogger = getLogger("moretiming");

constexpr Duration kUpdateInterval = Duration::seconds(4);
/// How far a track that lags may hold back the best one.
constexpr Duration kMaxSpread = Duration::seconds(3);
/// The part of the smallest margin that one update takes away.
constexpr std::int64_t kAdjustDivisor = 4;
constexpr std::int64_t kAverageWeight = 6;

// A recorder's time may jump by any amount. These bounds, in microseconds, keep the weighted sums within 64 bits.
constexpr std::int64_t kMaxBufferTime = std::int64_t{1} << 58;
constexpr std::int64_t kMaxDeviation = 1000 * Duration::kSecond;

std::int64_t bounded(std::int64_t value, std::int64_t limit)
{
    return std::clamp(value, -limit, limit);
}

} // namespace

class LiveRenderTimingStrategy::LiveTrackReporter final : public TrackReporter<LiveRenderTimingStrategy> {
public:
    using TrackReporter::TrackReporter;

    void onFrameReceived(Time frameTime, bool clean) override
    {
        if (!strategy_)
            return;

        hasReceived_ = true;
        const Duration bufferTime = strategy_->measureBufferTime(frameTime);
        CORVA_LOG(frameLogger, Debug, "%s Received frame %s, buffer time is %dms %s", name_, frameTime,
                  bufferTime.totalMilliseconds(), clean ? "(CLEAN)" : "");

        // Key frames are the largest pictures, and so the ones that arrive last.
        if (!clean && mediaType_ == MediaType::Video)
            return;

        const std::int64_t value = bounded(bufferTime.totalMicroseconds(), kMaxBufferTime);
        if (bufferMean_.valid) {
            const std::int64_t deviation = bounded(value - bufferMean_.value, kMaxDeviation);
            bufferVariance_.add(deviation * deviation);
        }
        bufferMean_.add(value);
    }

    void onFrameDecoded(Time frameTime, bool keyFrame, Duration decodeTime) override
    {
        if (!strategy_)
            return;
        CORVA_LOG(logger, Spam, "%s Decoded frame %s, decode time is %dms, iframe=%s", name_, frameTime,
                  decodeTime.totalMilliseconds(), keyFrame);

        // This leaves out the first key frame, whose time includes the codec's start.
        if (keyFrame && maxDecodeTime_ != Duration()) {
            decodeMean_.add(decodeTime.totalMicroseconds());
            maxDecodeTime_ = Duration();
        }
        maxDecodeTime_ = std::max(maxDecodeTime_, decodeTime);
        strategy_->update();
    }

    bool hasReceived() const { return hasReceived_; }

    /// How much earlier the track's frames could be due and still be ready. Without any data that is 0.
    Duration margin() const
    {
        const auto deviation = static_cast<std::int64_t>(std::sqrt(static_cast<double>(bufferVariance_.value)));
        Duration margin = Duration::microseconds(bufferMean_.value - deviation - decodeMean_.value);
        CORVA_LOG(logger, Debug, "%s buffer time: %d, stddev: %d, dectime: %d", name_, bufferMean_.value, deviation,
                  decodeMean_.value);
        CORVA_LOG(logger, Debug, "%s lower buffer time is %dms", name_, margin.totalMilliseconds());

        if (latency_ != Duration()) {
            CORVA_LOG(logger, Debug, "%s using min. buffer time of %dms", name_, latency_.totalMilliseconds());
            margin -= latency_;
        }
        return margin;
    }

    /// The mean follows the clock's move, and the variance starts afresh.
    void onClockAdjusted(Duration amount)
    {
        bufferMean_.value = bounded(bufferMean_.value - amount.totalMicroseconds(), kMaxBufferTime);
        bufferMean_.valid = true;
        bufferVariance_ = RunningAverage(kAverageWeight);
    }

private:
    bool hasReceived_ = false;
    /// Since the last key frame.
    Duration maxDecodeTime_;
    // In microseconds: how long before their time frames arrive, and how long key frames take to decode.
    RunningAverage bufferMean_{kAverageWeight};
    RunningAverage bufferVariance_{kAverageWeight};
    RunningAverage decodeMean_{kAverageWeight};
};

LiveRenderTimingStrategy::LiveRenderTimingStrategy(std::shared_ptr<TimeProvider> timeProvider,
                                                   std::shared_ptr<RenderClock> clock)
    : timeProvider_(std::move(timeProvider)), clock_(std::move(clock))
{}

LiveRenderTimingStrategy::~LiveRenderTimingStrategy() = default;

std::shared_ptr<RenderTimingReporter>
LiveRenderTimingStrategy::createTrackReporter(std::uint64_t streamIndex, MediaType mediaType, const std::string& name)
{
    const auto existing = reporters_.find(streamIndex, mediaType);
    return existing ? existing : reporters_.add(*this, streamIndex, mediaType, name);
}

void LiveRenderTimingStrategy::removeTrackReporter(std::uint64_t streamIndex)
{
    reporters_.removeStream(streamIndex);
}

Duration LiveRenderTimingStrategy::measureBufferTime(Time frameTime)
{
    if (!std::exchange(clockStarted_, true)) {
        // Sound that is due on arrival is too late for its device, and the updates take many seconds to make room.
        Duration latency;
        for (const auto& reporter : reporters_)
            latency = std::max(latency, reporter->latency());
        clock_->setTime(frameTime - latency);
    }
    return clock_->getReferenceTime(frameTime) - timeProvider_->now();
}

void LiveRenderTimingStrategy::update()
{
    const Time now = timeProvider_->now();
    if (lastUpdate_ == Time())
        lastUpdate_ = now;
    if (now - lastUpdate_ < kUpdateInterval)
        return;

    CORVA_LOG(logger, Debug, "Updating clock, current render time is %s", clock_->getTime());
    lastUpdate_ = now;
    recompute();
}

void LiveRenderTimingStrategy::recompute()
{
    if (reporters_.empty())
        return;

    Duration smallest = Duration::max();
    Duration largest = Duration::min();
    for (const auto& reporter : reporters_) {
        const Duration margin = reporter->margin();
        smallest = std::min(smallest, margin);
        // A track that has never had a frame gains margin whenever the clock is held back. As the best track it would
        // in the end keep the clock from waiting for any real one.
        if (reporter->hasReceived())
            largest = std::max(largest, margin);
    }
    largest = std::max(largest, smallest);

    if (largest - smallest > kMaxSpread) {
        CORVA_LOG(logger, Debug, "Buffer time max = %dms, min = %dms, clamping min to %dms",
                  largest.totalMilliseconds(), smallest.totalMilliseconds(),
                  (largest - kMaxSpread).totalMilliseconds());
        smallest = largest - kMaxSpread;
    }

    const Duration adjustment = smallest / kAdjustDivisor;
    CORVA_LOG(logger, Debug, "Min. buffer time is %dms, adjusting clock by %dms", smallest.totalMilliseconds(),
              adjustment.totalMilliseconds());
    clock_->adjust(adjustment);
    for (const auto& reporter : reporters_)
        reporter->onClockAdjusted(adjustment);
    CORVA_LOG(logger, Debug, "After updating, render time is %s", clock_->getTime());
}

} // namespace tervane
