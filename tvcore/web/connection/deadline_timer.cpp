#include "tvcore/web/connection/deadline_timer.h"

namespace tervane {

DeadlineTimer::DeadlineTimer(const std::shared_ptr<Reactor>& reactor, Delegate<void()> onExpiry)
    : clock_(reactor->timeProvider()), onExpiry_(onExpiry), timer_(reactor)
{}

void DeadlineTimer::start(Duration limit)
{
    deadline_ = {clock_->monotonic(), limit};
    if (deadline_.isSet() && (!timer_.isPending() || limit < nextCheck_.remainingAt(deadline_.start)))
        scheduleCheck(deadline_);
}

void DeadlineTimer::scheduleCheck(Period period)
{
    nextCheck_ = period;
    timer_.start(period.length, [this] { check(); });
}

void DeadlineTimer::check()
{
    if (!deadline_.isSet())
        return;
    const std::int64_t now = clock_->monotonic();
    const Period rest{now, deadline_.remainingAt(now)};
    if (rest.isSet())
        return scheduleCheck(rest);
    stop();
    onExpiry_();
}

} // namespace tervane
