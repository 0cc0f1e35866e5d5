#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <limits>

namespace tervane {

/// How many fractional digits the text form of a time carries.
enum class TimePrecision { Seconds = 0, Milliseconds = 1, Microseconds = 2 };

/// Room for the text of any `Duration`, `Time` or `Date`, so that printing one allocates nothing.
using TimeText = char[32];

/// A signed span of microseconds. Arithmetic wraps modulo 2^64, so extreme values from a peer or the host are never
/// undefined behaviour. Divisions truncate toward zero.
class Duration {
public:
    static constexpr std::int64_t kMillisecond = 1000;
    static constexpr std::int64_t kSecond = 1000 * kMillisecond;
    static constexpr std::int64_t kMinute = 60 * kSecond;
    static constexpr std::int64_t kHour = 60 * kMinute;
    static constexpr std::int64_t kDay = 24 * kHour;

    constexpr Duration() = default;

    static constexpr Duration days(std::int32_t n) { return Duration(n) * kDay; }
    static constexpr Duration hours(std::int32_t n) { return Duration(n) * kHour; }
    static constexpr Duration minutes(std::int32_t n) { return Duration(n) * kMinute; }
    static constexpr Duration seconds(std::int32_t n) { return Duration(n) * kSecond; }
    static constexpr Duration milliseconds(std::int64_t n) { return Duration(n) * kMillisecond; }
    static constexpr Duration microseconds(std::int64_t n) { return Duration(n); }
    static constexpr Duration fromParts(std::int32_t h, std::int32_t m, std::int32_t s, std::int32_t us)
    {
        return hours(h) + minutes(m) + seconds(s) + microseconds(us);
    }
    static constexpr Duration min() { return Duration(std::numeric_limits<std::int64_t>::min()); }
    static constexpr Duration max() { return Duration(std::numeric_limits<std::int64_t>::max()); }

    constexpr std::int64_t totalHours() const { return count_ / kHour; }
    constexpr std::int64_t totalMinutes() const { return count_ / kMinute; }
    constexpr std::int64_t totalSeconds() const { return count_ / kSecond; }
    constexpr std::int64_t totalMilliseconds() const { return count_ / kMillisecond; }
    constexpr std::int64_t totalMicroseconds() const { return count_; }

    constexpr int hoursPart() const { return static_cast<int>(totalHours() % 24); }
    constexpr int minutesPart() const { return static_cast<int>(totalMinutes() % 60); }
    constexpr int secondsPart() const { return static_cast<int>(totalSeconds() % 60); }
    constexpr int microsecondsPart() const { return static_cast<int>(count_ % kSecond); }

    /// `min()` has no positive counterpart and gives `max()`.
    constexpr Duration abs() const { return *this == min() ? max() : count_ < 0 ? -*this : *this; }

    /// Writes "[-]hh:mm:ss[.fraction]", "MinDuration" or "MaxDuration", and returns the buffer.
    const char* toString(TimeText& buffer, TimePrecision precision = TimePrecision::Microseconds) const;

    constexpr Duration operator-() const { return fromBits(0 - bits()); }
    constexpr Duration operator+(Duration other) const { return fromBits(bits() + other.bits()); }
    constexpr Duration operator-(Duration other) const { return fromBits(bits() - other.bits()); }
    constexpr Duration operator*(std::int64_t n) const { return fromBits(bits() * static_cast<std::uint64_t>(n)); }
    constexpr Duration operator/(std::int64_t n) const { return n == -1 ? -*this : Duration(count_ / n); }
    constexpr Duration& operator+=(Duration other) { return *this = *this + other; }
    constexpr Duration& operator-=(Duration other) { return *this = *this - other; }
    constexpr auto operator<=>(const Duration&) const = default;

private:
    constexpr explicit Duration(std::int64_t count) : count_(count) {}
    constexpr std::uint64_t bits() const { return static_cast<std::uint64_t>(count_); }
    static constexpr Duration fromBits(std::uint64_t bits) { return Duration(static_cast<std::int64_t>(bits)); }

    std::int64_t count_ = 0;
};

/// A day of the Gregorian calendar. Month and day count from 1.
struct CivilDate {
    std::int32_t year = 1970;
    std::int32_t month = 1;
    std::int32_t day = 1;

    bool operator==(const CivilDate&) const = default;
};

/// Whole days since 1970-01-01.
class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(std::int32_t daysSinceEpoch) : days_(daysSinceEpoch) {}
    /// A day past the end of the month carries into the next month.
    Date(std::int32_t year, std::int32_t month, std::int32_t day);
    explicit Date(const CivilDate& date) : Date(date.year, date.month, date.day) {}

    constexpr std::int32_t daysSinceEpoch() const { return days_; }
    CivilDate civil() const;

    /// Writes "yyyy-mm-dd" and returns the buffer.
    const char* toString(TimeText& buffer) const;

    constexpr auto operator<=>(const Date&) const = default;

private:
    std::int32_t days_ = 0;
};

/// An instant, in microseconds since 1970-01-01 00:00 UTC. The default, 0, commonly stands for "not set".
/// Arithmetic wraps modulo 2^64.
class Time {
public:
    constexpr Time() = default;
    constexpr explicit Time(std::uint64_t microseconds) : count_(microseconds) {}
    constexpr Time(Date date, Duration timeOfDay) : Time(Time() + Duration::days(date.daysSinceEpoch()) + timeOfDay) {}

    /// Fields beyond their range carry into the next larger unit.
    static Time fromParts(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour = 0,
                          std::int32_t minute = 0, std::int32_t second = 0, std::int32_t microsecond = 0);
    static constexpr Time fromSeconds(std::uint64_t seconds) { return Time(seconds * Duration::kSecond); }
    /// Seconds with the top bit clear belong to the NTP era that begins in 2036 (RFC 4330).
    static Time fromNtp(std::uint32_t seconds, std::uint32_t fraction);
    static constexpr Time min() { return Time(); }
    static constexpr Time max() { return Time(std::numeric_limits<std::uint64_t>::max()); }

    /// Microseconds since the epoch.
    constexpr std::uint64_t count() const { return count_; }

    constexpr std::int32_t daysSinceEpoch() const { return static_cast<std::int32_t>(count_ / Duration::kDay); }
    constexpr Duration timeOfDay() const
    {
        return Duration::microseconds(static_cast<std::int64_t>(count_ % Duration::kDay));
    }
    CivilDate date() const { return Date(daysSinceEpoch()).civil(); }
    constexpr int hour() const { return timeOfDay().hoursPart(); }
    constexpr int minute() const { return timeOfDay().minutesPart(); }
    constexpr int second() const { return timeOfDay().secondsPart(); }
    constexpr int microsecond() const { return timeOfDay().microsecondsPart(); }
    /// This instant without its fraction of a second.
    constexpr Time wholeSeconds() const { return Time(count_ - count_ % Duration::kSecond); }

    /// Seconds since 1900 in the high word, the binary fraction in the low word.
    std::uint64_t toNtp() const;

    /// Writes "yyyy-mm-dd hh:mm:ss[.fraction]" in UTC, "MinTime" or "MaxTime", and returns the buffer.
    const char* toString(TimeText& buffer, TimePrecision precision = TimePrecision::Microseconds) const;

    constexpr Time operator+(Duration d) const
    {
        return Time(count_ + static_cast<std::uint64_t>(d.totalMicroseconds()));
    }
    constexpr Time operator-(Duration d) const { return *this + -d; }
    constexpr Duration operator-(Time other) const
    {
        return Duration::microseconds(static_cast<std::int64_t>(count_ - other.count_));
    }
    constexpr Time& operator+=(Duration d) { return *this = *this + d; }
    constexpr Time& operator-=(Duration d) { return *this = *this - d; }
    constexpr auto operator<=>(const Time&) const = default;

private:
    std::uint64_t count_ = 0;
};

std::ostream& operator<<(std::ostream& out, Duration duration);
std::ostream& operator<<(std::ostream& out, Time time);

/// The source of the current time, replaceable so that tests can set the clock. Callable from any thread.
class TimeProvider {
public:
    virtual ~TimeProvider() = default;

    /// The wall clock, which may jump.
    virtual Time now() const = 0;
    /// Microseconds that never go backwards; only differences have a meaning.
    virtual std::int64_t monotonic() const = 0;
};

/// The operating system's clocks. The monotonic count starts at 0 when the provider is made.
class SystemTimeProvider final : public TimeProvider {
public:
    SystemTimeProvider();

    Time now() const override;
    std::int64_t monotonic() const override;

private:
    const std::int64_t base_;
};

} // namespace tervane
