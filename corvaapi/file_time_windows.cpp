#include "corvaapi/file_time.h"

namespace tervane::corvaapi {

std::optional<SYSTEMTIME> toSystemTime(std::uint64_t ticks)
{
    const FILETIME fileTime = toFileTime(ticks);
    SYSTEMTIME fields;
    return FileTimeToSystemTime(&fileTime, &fields) ? std::optional(fields) : std::nullopt;
}

std::optional<std::uint64_t> ticksOf(const SYSTEMTIME& time)
{
    FILETIME fileTime;
    return SystemTimeToFileTime(&time, &fileTime) ? std::optional(ticksOf(fileTime)) : std::nullopt;
}

} // namespace tervane::corvaapi
