#pragma once

#include <algorithm>
#include <string_view>

namespace tervane {

/// Such a text cannot be part of a request's head as it is.
inline bool hasControlByte(std::string_view text)
{
    return std::ranges::any_of(text, [](unsigned char byte) { return byte < 0x20 || byte == 0x7F; });
}

} // namespace tervane
