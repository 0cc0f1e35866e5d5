#include "tvcore/core/http_time.h"

#include <algorithm>
#include <iterator>

namespace tervane {
namespace {

constexpr const char* kBadTime = "Badly formatted time string";
constexpr std::int64_t kLastYear = 9999;

constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct NamedZone {
    std::string_view name;
    int hours;
};

constexpr NamedZone kNamedZones[] = {{"", 0},     {"GMT", 0},  {"UT", 0},   {"Z", 0},    {"EDT", -4}, {"EST", -5},
                                     {"CDT", -5}, {"CST", -6}, {"MDT", -6}, {"MST", -7}, {"PDT", -7}, {"PST", -8}};

StringSection takeField(StringSection& text, std::string_view delimiters, bool trim)
{
    StringSection field;
    text.splitOnce(field, delimiters, trim);
    return field;
}

std::int64_t parseNumber(StringSection field)
{
    return static_cast<std::uint32_t>(parseInteger(field));
}

std::int32_t parseMonth(StringSection field)
{
    const auto* name = std::ranges::find(kMonthNames, std::string_view(field));
    if (name == std::end(kMonthNames))
        throw BadFormatError("Invalid month name");
    return static_cast<std::int32_t>(name - kMonthNames) + 1;
}

/// Two-digit years are read as RFC 6265 has it.
std::int32_t parseYear(StringSection field)
{
    const std::int64_t year = parseNumber(field);
    if (year > kLastYear)
        throw BadFormatError(kBadTime);
    return static_cast<std::int32_t>(year < 70 ? year + 2000 : year < 100 ? year + 1900 : year);
}

Duration parseZoneOffset(StringSection zone)
{
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        const Duration offset =
            Duration::hours(parseInteger(zone.substr(1, 2))) + Duration::minutes(parseInteger(zone.substr(3, 2)));
        return zone[0] == '+' ? offset : -offset;
    }
    for (const NamedZone& named : kNamedZones) {
        if (zone == named.name)
            return Duration::hours(named.hours);
    }
    throw BadFormatError("Invalid time zone string");
}

} // namespace

Time parseHttpTime(StringSection text)
{
    if (text.size() < 4)
        throw BadFormatError(kBadTime);
    if (text[3] == ',')
        text = text.substr(4).trimmed();

    const std::int64_t day = parseNumber(takeField(text, " -", true));
    const std::int32_t month = parseMonth(takeField(text, " -", true));
    const std::int32_t year = parseYear(takeField(text, " ", true));
    const std::int64_t hour = parseNumber(takeField(text, ":", false));
    const std::int64_t minute = parseNumber(takeField(text, ":", false));
    const std::int64_t second = parseNumber(takeField(text, " ", true));
    const Duration offset = parseZoneOffset(text.trimmed());

    // Summed in signed seconds, where neither an early date nor an absurd field can wrap around.
    const std::int64_t days = Date(year, month, 1).daysSinceEpoch() + day - 1;
    const std::int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second - offset.totalSeconds();
    if (seconds > Duration::max().totalSeconds())
        throw BadFormatError(kBadTime);
    return seconds > 0 ? Time::fromSeconds(static_cast<std::uint64_t>(seconds)) : Time(1);
}

} // namespace tervane
