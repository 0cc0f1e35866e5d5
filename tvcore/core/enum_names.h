#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>
#include <type_traits>

namespace tervane {

/// One row of a table that gives the values of an enumeration their texts.
template <typename Enum>
struct EnumName {
    Enum value;
    std::string_view name;
};

/// The body of an enumeration's operator<<. A value that is not in the table prints as its number.
///
///     return printEnum(out, type, {{MediaType::Video, "video"}, {MediaType::Audio, "audio"}});
template <typename Enum, std::size_t N>
std::ostream& printEnum(std::ostream& out, Enum value, const EnumName<std::type_identity_t<Enum>> (&names)[N])
{
    for (const auto& row : names) {
        if (row.value == value)
            return out << row.name;
    }
    return out << +static_cast<std::underlying_type_t<Enum>>(value);
}

} // namespace tervane
