#include "corvaapi/file_time.h"
#include "corvaapi/functions/guard.h"
#include "tvcore/core/time.h"

using namespace tervane;
using namespace tervane::corvaapi;

namespace {

constexpr int kMaxYear = 60735;

CorvaResult storeTime(std::uint64_t ticks, CorvaTime& out)
{
    if (ticks < kTicksAt1970)
        return CORVA_ERR_INVALID_ARGUMENT;
    out = (ticks - kTicksAt1970) / kTicksPerMicrosecond;
    return CORVA_OK;
}

std::optional<std::uint64_t> toTicks(CorvaTime time)
{
    if (time > (std::numeric_limits<std::uint64_t>::max() - kTicksAt1970) / kTicksPerMicrosecond)
        return std::nullopt;
    return time * kTicksPerMicrosecond + kTicksAt1970;
}

} // namespace

CorvaResult corvaTimeFromParts(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                               unsigned microsecond, CorvaTime* out)
{
    return guarded(__func__, [&] {
        requireArgument(out && year >= 1970 && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 && day <= 31);
        requireArgument(hour <= 23 && minute <= 59 && second <= 59 && microsecond <= 999'999);
        *out = Time::fromParts(year, month, day, hour, minute, second, microsecond).count();
    });
}

CorvaResult corvaTimeToFileTime(CorvaTime time, FILETIME* out)
{
    return guarded(__func__, [&] {
        const auto ticks = toTicks(time);
        requireArgument(out && ticks);
        *out = toFileTime(*ticks);
    });
}

CorvaResult corvaTimeFromFileTime(const FILETIME* in, CorvaTime* out)
{
    return guarded(__func__, [&] {
        requireArgument(in && out);
        return storeTime(ticksOf(*in), *out);
    });
}

CorvaResult corvaTimeToSystemTime(CorvaTime time, SYSTEMTIME* out)
{
    return guarded(__func__, [&] {
        requireArgument(out);
        const auto ticks = toTicks(time);
        const auto fields = ticks ? toSystemTime(*ticks) : std::nullopt;
        if (!fields)
            return CORVA_ERR_UNEXPECTED;
        *out = *fields;
        return CORVA_OK;
    });
}

CorvaResult corvaTimeFromSystemTime(const SYSTEMTIME* in, CorvaTime* out)
{
    return guarded(__func__, [&] {
        requireArgument(in && out);
        const auto ticks = ticksOf(*in);
        return ticks ? storeTime(*ticks, *out) : CORVA_ERR_UNEXPECTED;
    });
}
