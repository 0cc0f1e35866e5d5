#pragma once

#include "tvcore/core/time.h"

#include <vector>

namespace tervane {

/// An instant together with the offset from UTC that is in force at it. The calendar queries answer in local time.
class LocalTime {
public:
    constexpr LocalTime() = default;
    constexpr LocalTime(Time utc, Duration offset) : utc_(utc), offset_(offset) {}
    /// From the fields of a local reading.
    LocalTime(Duration offset, std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
              std::int32_t minute, std::int32_t second, std::int32_t microsecond)
        : LocalTime(Time::fromParts(year, month, day, hour, minute, second, microsecond) - offset, offset)
    {}

    constexpr Time utc() const { return utc_; }
    constexpr Duration offset() const { return offset_; }
    /// What a clock in the zone reads.
    constexpr Time local() const { return utc_ + offset_; }
    constexpr bool isSet() const { return utc_ != Time(); }

    constexpr std::int32_t daysSinceEpoch() const { return local().daysSinceEpoch(); }
    constexpr Duration timeOfDay() const { return local().timeOfDay(); }
    constexpr int hour() const { return local().hour(); }
    constexpr int minute() const { return local().minute(); }
    constexpr int second() const { return local().second(); }
    constexpr int microsecond() const { return local().microsecond(); }

private:
    Time utc_;
    Duration offset_;
};

/// Converts between UTC and a recorder's local time.
class TimeZone {
public:
    virtual ~TimeZone() = default;

    virtual LocalTime utcOffsetAt(Time utc) const = 0;
    virtual Time toUtc(Time local) const = 0;
};

/// A zone as a recorder describes it: a base offset and the changes to it, in ascending order of time.
/// Immutable, so any thread may use it.
class TransitionListTimeZone final : public TimeZone {
public:
    struct Transition {
        Time time; ///< The UTC instant from which the offset holds.
        Duration offset;
    };

    TransitionListTimeZone() = default;
    TransitionListTimeZone(Duration baseOffset, std::vector<Transition> transitions);

    LocalTime utcOffsetAt(Time utc) const override;
    /// A repeated local time gives the later instant; a skipped one converts with the offset before the change.
    Time toUtc(Time local) const override;

private:
    Duration baseOffset_;
    std::vector<Transition> transitions_;
};

} // namespace tervane
