#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervane {

class JsonValue;
class TimeZone;

namespace corvaapi {

struct TransitionDef {
    /// Seconds since 1970, in UTC.
    std::uint64_t time = 0;
    /// Minutes to add to UTC from then on.
    std::int32_t offset = 0;
};

/// A time zone, as a recorder describes it.
struct TimeZoneDef {
    std::string tzname;
    /// Minutes to add to UTC before the first transition.
    std::int32_t tzoffset = 0;
    std::vector<TransitionDef> transitions;
};

void readJson(JsonValue json, TransitionDef& transition);
void readJson(JsonValue json, TimeZoneDef& zone);

std::shared_ptr<TimeZone> makeTimeZone(const TimeZoneDef& zone);

} // namespace corvaapi
} // namespace tervane
