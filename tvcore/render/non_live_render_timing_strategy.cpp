#include "tvcore/render/non_live_render_timing_strategy.h"

#include "tvcore/core/log.h"
#include "tvcore/media/render_clock.h"

#include <algorithm>
#include <optional>

namespace tervane {

namespace {

const Logger logger = getLogger("rendertiming");

constexpr Duration kLatenessTolerance = Duration::milliseconds(30);
/// A frame later than this, while another stream has shown its frames on time as lately, belongs to a stream that has
/// stalled, as one whose recorder went silent and then went on where it stood. Pulling the clock back would hold the
/// whole wall for as long as the stall lasted; the stream catches up instead.
constexpr Duration kStallLimit = Duration::seconds(1);

} // namespace

class NonLiveRenderTimingStrategy::NonLiveTrackReporter final : public TrackReporter<NonLiveRenderTimingStrategy> {
public:
    using TrackReporter::TrackReporter;

    void onFrameReceived(Time, bool) override {}

    void onFrameDecoded(Time frameTime, bool, Duration) override
    {
        if (!strategy_ || !strategy_->clock_)
            return;
        RenderClock& clock = *strategy_->clock_;

        // On a clock that is paused or at speed 0 nothing is ever due, and so nothing is late.
        const Time now = strategy_->timeProvider_->now();
        const Time due = clock.getReferenceTime(frameTime);
        const Duration lateness = due == Time::max() ? Duration() : now - (due - latency_);
        if (lateness <= kLatenessTolerance) {
            CORVA_LOG(logger, Debug, "%s Frame %s received on time; render time is %s", name_, frameTime,
                      clock.getTime());
            onTimeAt_ = now;
            catchingUp_ = false;
            return;
        }
        // Until it has caught up, or while nobody else is on time.
        if ((lateness > kStallLimit || catchingUp_) && strategy_->isAnotherOnTime(*this, now)) {
            CORVA_LOG(logger, Debug, "%s Frame %s received %s late while others are on time; render time is %s", name_,
                      frameTime, lateness, clock.getTime());
            catchingUp_ = true;
            return;
        }
        catchingUp_ = false;

        CORVA_LOG(logger, Debug, "%s Frame %s received late; render time is %s - pulling clock back", name_, frameTime,
                  clock.getTime());
        clock.setTime(frameTime - latency_);
    }

    /// When a frame of this track came on time last.
    std::optional<Time> onTimeAt_;
    /// The track has stalled, and its frames are late until it has caught up with the clock.
    bool catchingUp_ = false;
};

bool NonLiveRenderTimingStrategy::isAnotherOnTime(const NonLiveTrackReporter& late, Time now) const
{
    return std::ranges::any_of(reporters_, [&](const auto& reporter) {
        return reporter->streamIndex() != late.streamIndex() && reporter->onTimeAt_ &&
               now - *reporter->onTimeAt_ <= kStallLimit;
    });
}

NonLiveRenderTimingStrategy::NonLiveRenderTimingStrategy(std::shared_ptr<TimeProvider> timeProvider,
                                                         std::shared_ptr<RenderClock> clock)
    : timeProvider_(std::move(timeProvider)), clock_(std::move(clock))
{}

NonLiveRenderTimingStrategy::~NonLiveRenderTimingStrategy() = default;

std::shared_ptr<RenderTimingReporter> NonLiveRenderTimingStrategy::createTrackReporter(std::uint64_t streamIndex,
                                                                                       MediaType mediaType,
                                                                                       const std::string& name)
{
    const auto existing = reporters_.find(streamIndex, mediaType);
    return existing ? existing : reporters_.add(*this, streamIndex, mediaType, name);
}

void NonLiveRenderTimingStrategy::removeTrackReporter(std::uint64_t streamIndex)
{
    reporters_.removeStream(streamIndex);
}

} // namespace tervane
