#include "tvcore/core/time.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ostream>

namespace tervane {
namespace {

// The calendar rules count from 1 March 4801 BC, so that leap days end a year and no intermediate is negative.
constexpr std::int64_t kYearsBeforeEra = 4800;
constexpr std::int64_t kDaysBeforeEpoch = 2472632;
constexpr std::int64_t kDaysIn400Years = 146097;
constexpr std::int64_t kDaysIn4Years = 1461;

constexpr std::uint32_t kNtpSecondsAtEpoch = 2208988800;

std::int64_t dayNumber(std::int64_t year, std::int64_t month, std::int64_t day)
{
    const std::int64_t beforeMarch = (14 - month) / 12;
    const std::int64_t y = year + kYearsBeforeEra - beforeMarch;
    const std::int64_t m = month + 12 * beforeMarch - 3;
    return day - 1 + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - kDaysBeforeEpoch;
}

const char* writeName(TimeText& buffer, const char* name)
{
    std::snprintf(buffer, sizeof buffer, "%s", name);
    return buffer;
}

/// Shortens a text of the given length that ends in six fractional digits.
const char* cutFraction(TimeText& buffer, int length, TimePrecision precision)
{
    if (precision == TimePrecision::Seconds)
        buffer[length - 7] = '\0';
    else if (precision == TimePrecision::Milliseconds)
        buffer[length - 3] = '\0';
    return buffer;
}

template <typename Clock>
std::int64_t readMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

const char* Duration::toString(TimeText& buffer, TimePrecision precision) const
{
    if (*this == max())
        return writeName(buffer, "MaxDuration");
    if (*this == min())
        return writeName(buffer, "MinDuration");

    const Duration size = abs();
    const int length =
        std::snprintf(buffer, sizeof buffer, "%s%02" PRId64 ":%02d:%02d.%06d", count_ < 0 ? "-" : "", size.totalHours(),
                      size.minutesPart(), size.secondsPart(), size.microsecondsPart());
    return cutFraction(buffer, length, precision);
}

Date::Date(std::int32_t year, std::int32_t month, std::int32_t day)
    : days_(static_cast<std::int32_t>(dayNumber(year, month, day)))
{}

CivilDate Date::civil() const
{
    const std::int64_t days = days_ + kDaysBeforeEpoch;
    const std::int64_t centuries = (4 * days + 3) / kDaysIn400Years;
    const std::int64_t dayOfCentury = days - kDaysIn400Years * centuries / 4;
    const std::int64_t years = (4 * dayOfCentury + 3) / kDaysIn4Years;
    const std::int64_t dayOfYear = dayOfCentury - kDaysIn4Years * years / 4;
    const std::int64_t months = (5 * dayOfYear + 2) / 153;
    return {static_cast<std::int32_t>(100 * centuries + years - kYearsBeforeEra + months / 10),
            static_cast<std::int32_t>(months + 3 - 12 * (months / 10)),
            static_cast<std::int32_t>(dayOfYear - (153 * months + 2) / 5 + 1)};
}

const char* Date::toString(TimeText& buffer) const
{
    const CivilDate date = civil();
    std::snprintf(buffer, sizeof buffer, "%04d-%02hd-%02hd", date.year, static_cast<short>(date.month),
                  static_cast<short>(date.day));
    return buffer;
}

Time Time::fromParts(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour, std::int32_t minute,
                     std::int32_t second, std::int32_t microsecond)
{
    return Time() + Duration::days(1) * dayNumber(year, month, day) +
           Duration::fromParts(hour, minute, second, microsecond);
}

Time Time::fromNtp(std::uint32_t seconds, std::uint32_t fraction)
{
    const std::uint64_t eraStart = seconds >> 31 ? 0 : std::uint64_t{1} << 32;
    const std::int64_t microseconds = fraction * Duration::kSecond >> 32;
    return fromSeconds(eraStart + seconds - kNtpSecondsAtEpoch) + Duration::microseconds(microseconds);
}

std::uint64_t Time::toNtp() const
{
    const std::uint64_t seconds = count_ / Duration::kSecond + kNtpSecondsAtEpoch;
    const std::uint64_t fraction = (count_ % Duration::kSecond << 32) / Duration::kSecond;
    return seconds << 32 | fraction;
}

const char* Time::toString(TimeText& buffer, TimePrecision precision) const
{
    if (*this == min())
        return writeName(buffer, "MinTime");
    if (*this == max())
        return writeName(buffer, "MaxTime");

    const CivilDate civil = date();
    const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06d", civil.year,
                                     civil.month, civil.day, hour(), minute(), second(), microsecond());
    return cutFraction(buffer, length, precision);
}

std::ostream& operator<<(std::ostream& out, Duration duration)
{
    TimeText text;
    return out << duration.toString(text);
}

std::ostream& operator<<(std::ostream& out, Time time)
{
    TimeText text;
    return out << time.toString(text);
}

SystemTimeProvider::SystemTimeProvider() : base_(readMicroseconds<std::chrono::steady_clock>()) {}

Time SystemTimeProvider::now() const
{
    return Time() + Duration::microseconds(readMicroseconds<std::chrono::system_clock>());
}

std::int64_t SystemTimeProvider::monotonic() const
{
    return readMicroseconds<std::chrono::steady_clock>() - base_;
}

} // namespace tervane
