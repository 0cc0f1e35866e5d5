/*
 * Checks spans, instants, calendar dates, time zones and HTTP dates, mostly by exact values around
 * their limits. A Time counts microseconds since 1970 in an unsigned 64-bit number, and a Duration
 * is the signed counterpart. The calendar and the zone are also compared over long ranges, against
 * the standard library and by a round trip, so that special days are met without being listed.
 */
#include "tvcore/core/time.h"

#include "tvcore/core/http_time.h"
#include "tvcore/core/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace tervane {
namespace {

template <typename T>
std::string textOf(T value, TimePrecision precision = TimePrecision::Microseconds)
{
    // The text is written to this local buffer and copied into the returned string before the
    // buffer goes away.
    TimeText text;
    return value.toString(text, precision);
}

TEST(Duration, PrintsTruncatedAndWithUnlimitedHours)
{
    EXPECT_EQ(textOf(Duration::seconds(90), TimePrecision::Seconds), "00:01:30");
    EXPECT_EQ(textOf(Duration::milliseconds(-1500), TimePrecision::Milliseconds), "-00:00:01.500");
    // Cut, not rounded: 1999 microseconds are 1 whole millisecond.
    EXPECT_EQ(textOf(Duration::microseconds(1999), TimePrecision::Milliseconds), "00:00:00.001");
    // A precision beyond microseconds still prints six digits, and hours run on past 24.
    EXPECT_EQ(textOf(Duration::hours(100), TimePrecision{7}), "100:00:00.000000");
    // One step above the minimum is the lowest span printed in digits. The two extremes print as
    // names.
    EXPECT_EQ(textOf(Duration::min() + Duration::microseconds(1)), "-2562047788:00:54.775807");
    EXPECT_EQ(textOf(Duration::max(), TimePrecision::Seconds), "MaxDuration");
    EXPECT_EQ(textOf(Duration::min()), "MinDuration");
}

TEST(Duration, NegativeSpanHasNegativeParts)
{
    const Duration span = -Duration::fromParts(25, 30, 7, 9);
    EXPECT_EQ(span.totalHours(), -25);
    // The hours left after whole days: 25 is one day and one hour. The sign goes to each part, so
    // the parts add up to the span again.
    EXPECT_EQ(span.hoursPart(), -1);
    EXPECT_EQ(span.minutesPart(), -30);
    EXPECT_EQ(span.secondsPart(), -7);
    EXPECT_EQ(span.microsecondsPart(), -9);
    EXPECT_EQ(span.abs(), -span);
}

TEST(Time, ArithmeticWraps)
{
    EXPECT_EQ(Time(5) - Time(7), Duration::microseconds(-2));
    // The count is unsigned, so one step below zero is the largest value.
    EXPECT_EQ(Time() - Duration::microseconds(1), Time::max());
    // Subtracting the minimum adds 2^63, although that number has no positive counterpart as a
    // Duration.
    EXPECT_EQ(Time(1) - Duration::min(), Time((std::uint64_t{1} << 63) + 1));
    EXPECT_EQ(Duration::max() + Duration::microseconds(1), Duration::min());
}

TEST(Time, PrintsAsUtc)
{
    const Time time = Time::fromParts(2018, 10, 16, 8, 5, 3, 123456);
    EXPECT_EQ(time.count(), 1539677103123456u);
    EXPECT_EQ(testing::PrintToString(time), "2018-10-16 08:05:03.123456");
    EXPECT_EQ(textOf(time, TimePrecision::Milliseconds), "2018-10-16 08:05:03.123");
    EXPECT_EQ(textOf(time, TimePrecision::Seconds), "2018-10-16 08:05:03");
    EXPECT_EQ(textOf(Time::min()), "MinTime");
    EXPECT_EQ(textOf(Time::max()), "MaxTime");
    // The last instant printed as a date, since the maximum itself has a name.
    EXPECT_EQ(textOf(Time::max() - Duration::microseconds(1)), "586524-01-19 08:01:49.551614");
    TimeText text;
    // 10957 days lead to 2000-01-01, and 31 + 29 more to 1 March, so 2000 counts as a leap year.
    EXPECT_STREQ(Date(11017).toString(text), "2000-03-01");
}

TEST(Time, FieldsCarryAndLateYearsSurvive)
{
    // January 32 is 1 February, and 24:60:60 is 25:01:00, which carries into the next day.
    EXPECT_EQ(Time::fromParts(2018, 1, 32, 24, 60, 60), Time::fromParts(2018, 2, 2, 1, 1, 0));
    // These years come close to or pass the 16-bit range, where 65536 would shrink to 0.
    for (const int year : {60736, 65536, 500000})
        EXPECT_EQ(Time::fromParts(year, 3, 4).date(), (CivilDate{year, 3, 4}));
}

TEST(Date, AgreesWithTheStandardCalendarOnEveryDayUntil2400)
{
    // Starts before the epoch, at 1968-12-31, so negative day numbers are covered. ASSERT stops at
    // the first mismatch instead of reporting thousands.
    for (int day = -366; day <= Date(2400, 12, 31).daysSinceEpoch(); ++day) {
        const std::chrono::year_month_day expected{std::chrono::sys_days(std::chrono::days(day))};
        const CivilDate civil{int(expected.year()), int(unsigned(expected.month())), int(unsigned(expected.day()))};
        ASSERT_EQ(Date(day).civil(), civil) << day;
        ASSERT_EQ(Date(civil).daysSinceEpoch(), day);
    }
}

TEST(Time, NtpTimestampsCrossThe2036Era)
{
    // NTP counts from 1900, and 2208988800 seconds lead to 1970. The fraction is in units of 2^-32
    // seconds, so 0x80000000 is half a second.
    EXPECT_EQ(Time::fromNtp(2208988800, 0x80000000), Time(500000));
    // Rounding up would carry into the next second, so the fraction is cut.
    EXPECT_EQ(Time::fromNtp(2208988800, 0xffffffff), Time(999999));
    const Time rollover = Time::fromParts(2036, 2, 7, 6, 28, 16, 250000);
    // The 32-bit seconds wrap to 0 at this moment, which leaves just the quarter second in the low
    // half. Reading it back must choose the later era.
    EXPECT_EQ(rollover.toNtp(), 0x40000000u);
    EXPECT_EQ(Time::fromNtp(0, 0x40000000), rollover);
}

TEST(SystemTimeProvider, BothClocksCountMicroseconds)
{
    const auto outerStart = std::chrono::steady_clock::now();
    const SystemTimeProvider clock;
    EXPECT_LT((clock.now() - Time::fromSeconds(std::time(nullptr))).abs(), Duration::minutes(1));

    // The provider is created between the two starts, so its reading must lie between the times
    // measured from each.
    const auto innerStart = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - innerStart < std::chrono::milliseconds(2)) {
    }
    const std::chrono::microseconds reading(clock.monotonic());
    // Whole microseconds may lose up to one, hence 1999 and not 2000.
    EXPECT_GE(reading.count(), 1999);
    EXPECT_LE(reading, std::chrono::steady_clock::now() - outerStart + std::chrono::microseconds(1));
}

TEST(TimeZone, ConvertsAroundBothTransitionsOfAYear)
{
    const Time spring = Time::fromParts(2018, 3, 25, 1);
    const Time autumn = Time::fromParts(2018, 10, 28, 1);
    // The transitions are given in UTC with the offset that holds from that instant on.
    const TransitionListTimeZone berlin(Duration::hours(1),
                                        {{spring, Duration::hours(2)}, {autumn, Duration::hours(1)}});

    EXPECT_EQ(berlin.utcOffsetAt(spring - Duration::microseconds(1)).offset(), Duration::hours(1));
    EXPECT_EQ(berlin.utcOffsetAt(spring).hour(), 3);
    EXPECT_EQ(berlin.utcOffsetAt(autumn).hour(), 2);

    const Time skipped = Time::fromParts(2018, 3, 25, 2, 30);
    const Time repeated = Time::fromParts(2018, 10, 28, 2, 30);
    // 02:30 does not exist on this day. It is read with the offset from before the change, +1,
    // which gives 01:30 UTC.
    EXPECT_EQ(berlin.toUtc(skipped), spring + Duration::minutes(30));
    // 02:30 occurs twice, and the second pass, at +1, is chosen.
    EXPECT_EQ(berlin.toUtc(repeated), autumn + Duration::minutes(30));

    for (Time utc = Time::fromParts(2018, 1, 1); utc < Time::fromParts(2019, 1, 1); utc += Duration::minutes(30)) {
        const bool firstPassOfRepeatedHour = utc >= autumn - Duration::hours(1) && utc < autumn;
        // In the first pass of the repeated hour the way back lands one hour later. The bool adds
        // that hour there and nothing elsewhere.
        ASSERT_EQ(berlin.toUtc(berlin.utcOffsetAt(utc).local()), utc + Duration::hours(firstPassOfRepeatedHour));
    }
}

TEST(TimeZone, WithoutTransitionsTheBaseOffsetHolds)
{
    const TransitionListTimeZone zone(Duration::hours(-5), {});
    // 07:00 at five hours behind UTC is 12:00 UTC.
    const LocalTime morning(Duration::hours(-5), 2018, 10, 16, 7, 0, 0, 0);
    EXPECT_EQ(morning.utc(), Time::fromParts(2018, 10, 16, 12));
    EXPECT_EQ(zone.utcOffsetAt(morning.utc()).hour(), 7);
    EXPECT_EQ(zone.toUtc(morning.local()), morning.utc());
}

TEST(HttpTime, ReadsTheFormsThatServersSend)
{
    const Time reference = Time::fromSeconds(784111777);
    // An offset is subtracted to reach UTC, so +0130 moves the result 90 minutes back. Two-digit
    // years split between 69, read as 2069, and 70, read as 1970. Results at or before the epoch
    // become 1 microsecond, which keeps them apart from a zero time.
    const std::pair<const char*, Time> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", reference},
        {"06-Nov-1994 08:49:37", reference},
        {"Sun,  6  Nov 94  08:49:37  Z ", reference},
        {"Sun, 06 Nov 1994 08:49:37 +0130", reference - Duration::minutes(90)},
        {"Sun, 06 Nov 1994 08:49:37 -0030", reference + Duration::minutes(30)},
        {"Sun, 06 Nov 1994 08:49:37 EST", reference + Duration::hours(5)},
        {"Tue, 01-Jan-69 00:00:00 GMT", Time::fromParts(2069, 1, 1)},
        {"Fri, 31 Dec 9999 23:59:59 GMT", Time::fromSeconds(253402300799)},
        // Dates that delete a cookie must come out as past, neither as "not set" nor as the far future.
        {"Thu, 01 Jan 1970 00:00:00 GMT", Time(1)},
        {"Thu, 01-Jan-70 00:00:01 +0100", Time(1)},
        {"Mon, 01 Jan 1601 00:00:00 GMT", Time(1)},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseHttpTime(text), expected) << text;
}

TEST(HttpTime, SaysWhatIsWrong)
{
    // Month names are case-sensitive. "UTC" and an offset with a colon are refused, although
    // "GMT", "Z" and +0130 are read. Oversized numbers must fail and not wrap into range.
    const std::pair<const char*, const char*> cases[] = {
        {"Sun", "Badly formatted time string"},
        {"Sun, 06 Nov 10000 08:49:37 GMT", "Badly formatted time string"},
        {"Sun, 06 Nov 4294967295 08:49:37 GMT", "Badly formatted time string"},
        {"Sun, 4294967295 Nov 1994 08:49:37 GMT", "Badly formatted time string"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "Badly formatted number field"},
        {"Sun,", "Invalid month name"},
        {"Sun, 06 nov 1994 08:49:37 GMT", "Invalid month name"},
        {"Sun, 06 Nov 1994 08:49:37 UTC", "Invalid time zone string"},
        {"Sun, 06 Nov 1994 08:49:37 +01:00", "Invalid time zone string"},
    };
    for (const auto& [text, message] : cases) {
        try {
            const Time time = parseHttpTime(text);
            // Reached only if the text was accepted, which is the failure here.
            ADD_FAILURE() << text << " was read as " << time;
        } catch (const BadFormatError& error) {
            EXPECT_STREQ(error.what(), message) << text;
        }
    }
}

} // namespace
} // namespace tervane
