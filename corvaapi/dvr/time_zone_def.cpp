#include "corvaapi/dvr/time_zone_def.h"

#include "tvcore/core/json/json_mapping.h"
#include "tvcore/core/log.h"
#include "tvcore/core/time_zone.h"

namespace tervane::corvaapi {

namespace {

const Logger logger = getLogger("corvaapi");

Duration baseOffset(std::int32_t minutes)
{
    const Duration offset = Duration::minutes(minutes);
    if (offset.abs() <= Duration::days(1))
        return offset;
    CORVA_LOG(logger, Notice, "Time zone offset of %d minutes is out of range, using 0", minutes);
    return {};
}

} // namespace

void readJson(JsonValue json, TransitionDef& transition)
{
    json.required("time", transition.time);
    json.required("offset", transition.offset);
}

void readJson(JsonValue json, TimeZoneDef& zone)
{
    json.required("tzname", zone.tzname);
    json.required("tzoffset", zone.tzoffset);
    json.required("transitions", zone.transitions);
}

std::shared_ptr<TimeZone> makeTimeZone(const TimeZoneDef& zone)
{
    std::vector<TransitionListTimeZone::Transition> transitions;
    transitions.reserve(zone.transitions.size());
    for (const TransitionDef& transition : zone.transitions)
        transitions.push_back({Time::fromSeconds(transition.time), Duration::minutes(transition.offset)});
    return std::make_shared<TransitionListTimeZone>(baseOffset(zone.tzoffset), std::move(transitions));
}

} // namespace tervane::corvaapi
