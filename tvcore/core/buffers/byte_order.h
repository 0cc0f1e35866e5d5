#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace tervane {

/// Reads `sizeof(T)` bytes, most significant first, from any address.
template <std::integral T>
constexpr T loadBigEndian(const std::uint8_t* bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = value << 8 | bytes[i];
    return static_cast<T>(value);
}

/// Writes `sizeof(T)` bytes, most significant first, to any address.
template <std::integral T>
constexpr void storeBigEndian(std::uint8_t* bytes, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> 8 * (sizeof(T) - 1 - i));
}

} // namespace tervane
