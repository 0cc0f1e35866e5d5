#include "corvaapi/file_time.h"

#include <chrono>
#include <utility>

namespace tervane::corvaapi {

namespace {

using namespace std::chrono;
using Ticks = duration<std::int64_t, std::ratio<1, 10'000'000>>;

constexpr sys_days kEpoch = 1601y / January / 1;
constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30827;

} // namespace

std::optional<SYSTEMTIME> toSystemTime(std::uint64_t ticks)
{
    if (!std::in_range<std::int64_t>(ticks))
        return std::nullopt;
    const auto instant = kEpoch + floor<milliseconds>(Ticks(ticks));
    const sys_days midnight = floor<days>(instant);
    const year_month_day date(midnight);
    const hh_mm_ss time(instant - midnight);
    const auto field = [](auto value) { return static_cast<std::uint16_t>(value); };
    return SYSTEMTIME{.wYear = field(static_cast<int>(date.year())),
                      .wMonth = field(static_cast<unsigned>(date.month())),
                      .wDayOfWeek = field(weekday(midnight).c_encoding()),
                      .wDay = field(static_cast<unsigned>(date.day())),
                      .wHour = field(time.hours().count()),
                      .wMinute = field(time.minutes().count()),
                      .wSecond = field(time.seconds().count()),
                      .wMilliseconds = field(time.subseconds().count())};
}

std::optional<std::uint64_t> ticksOf(const SYSTEMTIME& time)
{
    // The calendar types would cut a large month or day to eight bits.
    if (time.wYear < kMinYear || time.wYear > kMaxYear || time.wMonth > 12 || time.wDay > 31)
        return std::nullopt;
    const year_month_day date = year(time.wYear) / month(time.wMonth) / day(time.wDay);
    if (!date.ok() || time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 || time.wMilliseconds > 999)
        return std::nullopt;
    const Ticks sinceEpoch = (sys_days(date) - kEpoch) + hours(time.wHour) + minutes(time.wMinute) +
                             seconds(time.wSecond) + milliseconds(time.wMilliseconds);
    return sinceEpoch.count();
}

} // namespace tervane::corvaapi
