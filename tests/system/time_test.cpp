/*
 * Checks the conversions between CorvaTime, which counts microseconds from 1970, and calendar
 * fields, FILETIME, SYSTEMTIME and a recorder's local time. Python's calendar and zone rules
 * supply the expected values as rows of text, and the edges of the ranges are worked out from the
 * 64-bit limits. The first three tests call plain conversion functions, while the last two connect
 * a Host to a Simulator, because local time depends on the zone that the recorder reports. What
 * the simulator is to report has to be arranged before the host connects.
 */
#include "tests/system/host.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

// The same expectations hold for Windows' own calendar code and for the library's stand-in for it.

namespace tervane::test {
namespace {

// FILETIME counts steps of 100 ns from 1601, and 1970 lies 134774 days later: 134774 * 86400 *
// 10'000'000 gives this number.
constexpr std::uint64_t kTicksAt1970 = 116'444'736'000'000'000;

FILETIME fileTime(std::uint64_t ticks)
{
    // The low half comes first in FILETIME. The first cast drops the upper 32 bits on purpose,
    // since the shift supplies them to the second field.
    return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

TEST(Times, AgreeWithPythonsCalendar)
{
    // The fixed times are the epoch, the last microsecond of 29 February 2000, and the start of 1
    // March 2100, a year without a leap day. The seed makes the 500 random times the same on each
    // run, and their bound is the start of year 10000, where Python's datetime stops. The
    // remainder by 7 turns ISO Sunday, 7, into the 0 of SYSTEMTIME.
    std::istringstream rows(runTool({kPython, "-c", R"(
import datetime as d, random
random.seed(1)
for t in [0, 951868799999999, 4107542400000000] + [random.randrange(253402300800 * 10**6) for _ in range(500)]:
    x = d.datetime(1970, 1, 1) + d.timedelta(microseconds=t)
    ticks = (x - d.datetime(1601, 1, 1)) // d.timedelta(microseconds=1) * 10
    print(t, ticks, *x.timetuple()[:6], x.microsecond, x.isoweekday() % 7)
)"}));
    CorvaTime time = 0;
    std::uint64_t ticks = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0, weekday = 0, count = 0;
    while (rows >> time >> ticks >> year >> month >> day >> hour >> minute >> second >> microsecond >> weekday) {
        ++count;
        CorvaTime back = 0;
        check(corvaTimeFromParts(year, month, day, hour, minute, second, microsecond, &back));
        ASSERT_EQ(back, time);

        FILETIME file{};
        check(corvaTimeToFileTime(time, &file));
        ASSERT_EQ(std::uint64_t{file.dwHighDateTime} << 32 | file.dwLowDateTime, ticks);
        // Python's ticks are multiples of 10, so 9 more stay within the same microsecond and have
        // to be rounded down.
        file = fileTime(ticks + 9);
        check(corvaTimeFromFileTime(&file, &back));
        ASSERT_EQ(back, time);

        SYSTEMTIME s{};
        check(corvaTimeToSystemTime(time, &s));
        ASSERT_EQ(std::tie(s.wYear, s.wMonth, s.wDayOfWeek, s.wDay, s.wHour, s.wMinute, s.wSecond, s.wMilliseconds),
                  std::tuple(year, month, weekday, day, hour, minute, second, microsecond / 1000));
        // The weekday is ignored on the way in, so even an impossible one must do no harm.
        s.wDayOfWeek = 99;
        check(corvaTimeFromSystemTime(&s, &back));
        // SYSTEMTIME ends at milliseconds, so the last three digits of the microseconds are lost.
        ASSERT_EQ(back, time - time % 1000);
    }
    // The loop also ends on a row it cannot read, or at once if there is no output. The count, 3
    // fixed and 500 random times, shows that it went through them all.
    EXPECT_EQ(count, 503);
}

TEST(Times, PartsOutOfRangeAreRefusedButADayCarriesOver)
{
    // Fields left out of a row are zero, which is valid for the time of day, so each row has a
    // single fault.
    const int bad[][7] = {{1969, 12, 31},         {60736, 1, 1},
                          {2020, 0, 1},           {2020, 13, 1},
                          {2020, 1, 0},           {2020, 1, 32},
                          {2020, 1, 1, 24},       {2020, 1, 1, 0, 60},
                          {2020, 1, 1, 0, 0, 60}, {2020, 1, 1, 0, 0, 0, 1'000'000}};
    CorvaTime a = 0, b = 0;
    for (const auto& p : bad)
        EXPECT_EQ(corvaTimeFromParts(p[0], p[1], p[2], p[3], p[4], p[5], p[6], &a), CORVA_ERR_INVALID_ARGUMENT);

    // February 2018 has 28 days, so day 31 runs three days over, to 3 March. Day 32 is refused
    // above, whatever the month.
    check(corvaTimeFromParts(2018, 2, 31, 0, 0, 0, 0, &a));
    check(corvaTimeFromParts(2018, 3, 3, 0, 0, 0, 0, &b));
    EXPECT_EQ(a, b);

    // The calendar repeats every 400 years, which have 146097 days.
    check(corvaTimeFromParts(2335, 12, 31, 0, 0, 0, 0, &a));
    // From 2335 to 60735 are 58400 years, or 146 of these cycles. 60735 is the last year accepted,
    // as 60736 is refused above.
    check(corvaTimeFromParts(60735, 12, 31, 0, 0, 0, 0, &b));
    EXPECT_EQ(b - a, 146ull * 146097 * 86400 * Simulator::kSecond);
}

TEST(Times, WhatTheOtherFormCannotHoldIsRefused)
{
    // The division rounds down, so one microsecond more would need a tick count beyond 64 bits.
    // The limit for SYSTEMTIME is lower, because its tick count has to fit in 63 bits.
    constexpr CorvaTime kLastFileTime = (~0ull - kTicksAt1970) / 10;
    constexpr CorvaTime kLastSystemTime = ((1ull << 63) - 1 - kTicksAt1970) / 10;
    FILETIME file{};
    SYSTEMTIME system{};
    CorvaTime time = 0;

    EXPECT_EQ(corvaTimeToFileTime(kLastFileTime, &file), CORVA_OK);
    EXPECT_EQ(corvaTimeToFileTime(kLastFileTime + 1, &file), CORVA_ERR_INVALID_ARGUMENT);
    // One tick before 1970 already lies before the first CorvaTime.
    file = fileTime(kTicksAt1970 - 1);
    EXPECT_EQ(corvaTimeFromFileTime(&file, &time), CORVA_ERR_INVALID_ARGUMENT);

    EXPECT_EQ(corvaTimeToSystemTime(kLastSystemTime, &system), CORVA_OK);
    EXPECT_EQ(system.wYear, 30828);
    EXPECT_EQ(corvaTimeToSystemTime(kLastSystemTime + 1, &system), CORVA_ERR_UNEXPECTED);
    // A time too late even for FILETIME gives the error of SYSTEMTIME here, not the invalid
    // argument that corvaTimeToFileTime returns for it.
    EXPECT_EQ(corvaTimeToSystemTime(kLastFileTime + 1, &system), CORVA_ERR_UNEXPECTED);

    // The fields run year, month, weekday, day, then the time. A real date between 1601 and 1970
    // is an invalid argument, while fields that form no date, or one before 1601, are unexpected.
    // 257 would pass as 1 if a field were cut to one byte.
    const std::pair<SYSTEMTIME, CorvaResult> cases[] = {
        {{30827, 12, 0, 31, 23, 59, 59, 999}, CORVA_OK},
        {{2000, 2, 0, 29, 0, 0, 0, 0}, CORVA_OK},
        {{1969, 12, 0, 31, 23, 59, 59, 999}, CORVA_ERR_INVALID_ARGUMENT},
        {{1601, 1, 0, 1, 0, 0, 0, 0}, CORVA_ERR_INVALID_ARGUMENT},
        {{1600, 12, 0, 31, 0, 0, 0, 0}, CORVA_ERR_UNEXPECTED},
#ifndef _WIN32 // Wine lets these two pass.
        {{30828, 1, 0, 1, 0, 0, 0, 0}, CORVA_ERR_UNEXPECTED},
        {{2100, 2, 0, 29, 0, 0, 0, 0}, CORVA_ERR_UNEXPECTED},
#endif
        {{2020, 2, 0, 30, 0, 0, 0, 0}, CORVA_ERR_UNEXPECTED},
        {{2020, 257, 0, 1, 0, 0, 0, 0}, CORVA_ERR_UNEXPECTED},
        {{2020, 1, 0, 257, 0, 0, 0, 0}, CORVA_ERR_UNEXPECTED},
        {{2020, 1, 0, 0, 0, 0, 0, 0}, CORVA_ERR_UNEXPECTED},
        {{2020, 1, 0, 1, 24, 0, 0, 0}, CORVA_ERR_UNEXPECTED},
        {{2020, 1, 0, 1, 0, 60, 0, 0}, CORVA_ERR_UNEXPECTED},
        {{2020, 1, 0, 1, 0, 0, 60, 0}, CORVA_ERR_UNEXPECTED},
        {{2020, 1, 0, 1, 0, 0, 0, 1000}, CORVA_ERR_UNEXPECTED},
    };
    for (const auto& [fields, result] : cases)
        EXPECT_EQ(corvaTimeFromSystemTime(&fields, &time), result) << testing::PrintToString(fields);
}

TEST(Times, RecorderTimeFollowsTheRecordersZone)
{
    Simulator simulator({"--zone", "America/St_Johns"});
    Host host;
    const CorvaHandle dvr = host.connect(simulator);
    // The rows cover 400 days in half-hour steps around today, so the changes to and from summer
    // time are among them. With fold=1 Python takes the later of the two moments that share a
    // local time when the clock is set back.
    std::istringstream rows(runTool({kPython, "-c", R"(
import datetime as d, time, zoneinfo
zone, start = zoneinfo.ZoneInfo("America/St_Johns"), int(time.time()) // 1800 * 1800 - 200 * 86400
for t in range(start, start + 400 * 86400, 1800):
    x = d.datetime.fromtimestamp(t, zone)
    print(t, t + int(x.utcoffset().total_seconds()), int(x.replace(fold=1).timestamp()))
)"}));
    int repeated = 0;
    for (CorvaTime utc = 0, local = 0, laterUtc = 0; rows >> utc >> local >> laterUtc;) {
        CorvaTime converted = 0;
        check(corvaConvertToDvrTime(dvr, utc * Simulator::kSecond, &converted));
        ASSERT_EQ(converted, local * Simulator::kSecond);
        // The way back cannot know which of two moments was meant and has to give the later one,
        // so it may differ from the UTC time it started from.
        check(corvaConvertToUtcTime(dvr, converted, &converted));
        ASSERT_EQ(converted, laterUtc * Simulator::kSecond);
        repeated += laterUtc != utc;
    }
    // Without a repeated local time in the rows, the rule for choosing the later moment would have
    // gone untested.
    EXPECT_GT(repeated, 0);
}

TEST(Times, AZoneWithoutTransitionsHasItsOffsetInMinutes)
{
    constexpr CorvaTime kUtc = Simulator::kRecordingStart;
    Simulator simulator;
    Host host;
    // An offset of a full day, -1440 minutes, is still used, but 3600 is beyond what is believed
    // and counts as 0.
    for (const auto& [reported, used] : {std::pair(330, 330), {-1440, -1440}, {3600, 0}}) {
        simulator.arrangeReply(
            "tzinfo", 200, R"({"content":{"tzname":"","transitions":[],"tzoffset":)" + std::to_string(reported) + "}}");
        CorvaTime local = 0;
        check(corvaConvertToDvrTime(host.connect(simulator), kUtc, &local));
        // The cast makes the difference signed, because a negative offset puts local time before
        // UTC. 330 minutes come to 19'800'000'000 microseconds.
        EXPECT_EQ(static_cast<std::int64_t>(local - kUtc), used * 60'000'000ll);
    }
}

} // namespace
} // namespace tervane::test
