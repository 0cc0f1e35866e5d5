/*
 * Starts from the base offset and walks the ascending transitions, stopping at the first that does
 * not apply yet.
 */
#include "tvcore/core/time_zone.h"

#include <utility>

namespace tervane {

TransitionListTimeZone::TransitionListTimeZone(Duration baseOffset, std::vector<Transition> transitions)
    : baseOffset_(baseOffset), transitions_(std::move(transitions))
{}

LocalTime TransitionListTimeZone::utcOffsetAt(Time utc) const
{
    Duration offset = baseOffset_;
    for (const Transition& transition : transitions_) {
        if (transition.time > utc)
            break;
        offset = transition.offset;
    }
    return {utc, offset};
}

Time TransitionListTimeZone::toUtc(Time local) const
{
    Time utc = local - baseOffset_;
    for (const Transition& transition : transitions_) {
        const Time candidate = local - transition.offset;
        // Base +1 h, +2 h from 01:00 UTC: local 02:30 gives 00:30, before the change, so 01:30
        // stays.
        if (candidate < transition.time)
            break;
        utc = candidate;
    }
    return utc;
}

} // namespace tervane
