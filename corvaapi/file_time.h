#pragma once

#include "corvaapi/include/corvaapi.h"

#include <cstdint>
#include <optional>

// Windows counts time in ticks of 100 ns since 1601-01-01 UTC.

namespace tervane::corvaapi {

inline constexpr std::uint64_t kTicksPerMicrosecond = 10;
inline constexpr std::uint64_t kTicksAt1970 = 116'444'736'000'000'000;

inline FILETIME toFileTime(std::uint64_t ticks)
{
    return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

inline std::uint64_t ticksOf(const FILETIME& time)
{
    return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

/// Nothing when the top bit is set.
std::optional<SYSTEMTIME> toSystemTime(std::uint64_t ticks);

/// Nothing for a date or time that does not exist, and outside the years 1601 to 30827. The weekday is ignored.
std::optional<std::uint64_t> ticksOf(const SYSTEMTIME& time);

} // namespace tervane::corvaapi
