#pragma once

#include <ostream>
#include <type_traits>

namespace tervane::log {

namespace detail {

template <typename T>
void printValue(std::ostream& out, const void* erased)
{
    const T& value = *static_cast<const T*>(erased);
    if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>)
        out << static_cast<int>(value);
    else if constexpr (std::is_pointer_v<T>)
        out << static_cast<const void*>(value);
    else if constexpr (std::is_enum_v<T> && !requires { out << value; })
        out << +static_cast<std::underlying_type_t<T>>(value);
    else
        out << value;
}

} // namespace detail

/// A reference to one value of a log statement together with the way to print it. Erasing the type here keeps the
/// formatting library out of every file that logs. It must not outlive the statement.
///
/// Values print through their operator<<, except that 8-bit integers and enumerations without one print as numbers,
/// a null C string prints nothing, and any other pointer prints as an address.
class Argument {
public:
    template <typename T>
    Argument(const T& value) : value_(&value), print_(&detail::printValue<T>)
    {}
    Argument(const char* text) : value_(text), print_(&printText) {}
    Argument(char* text) : value_(text), print_(&printText) {}

    void print(std::ostream& out) const { print_(out, value_); }

private:
    static void printText(std::ostream& out, const void* text)
    {
        if (text)
            out << static_cast<const char*>(text);
    }

    const void* value_;
    void (*print_)(std::ostream&, const void*);
};

} // namespace tervane::log
