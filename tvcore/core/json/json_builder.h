#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace tervane {

/// A cheap handle for filling one value of a JSON document. Names and strings are copied. One thread at a time.
///
/// The builder of a member or an element does not keep the document alive, and is good only until the next member or
/// element is added to the same parent, which may move the value.
class JsonBuilder {
public:
    /// A new document with a null root, which lives as long as a copy of this builder does.
    static JsonBuilder makeDocument();

    /// These two keep the contents of a value that is of that kind already.
    void setObject();
    void setArray();
    void setString(std::string_view text);

    /// Makes the value an object, adds a null member and returns its builder. Names are expected to be distinct; a
    /// repeated one gives the builder of the first.
    JsonBuilder addMember(std::string_view name);
    void addMember(std::string_view name, std::string_view text);
    template <std::integral T>
    void addMember(std::string_view name, T value)
    {
        using Widest = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
        appendMember(name).set(std::conditional_t<std::is_same_v<T, bool>, bool, Widest>{value});
    }

    /// Makes the value an array, adds a null element and returns its builder.
    JsonBuilder pushBack();

    /// Compact JSON text.
    std::string toString() const;

private:
    JsonBuilder(void* value, void* allocator) : value_(value), allocator_(allocator) {}

    JsonBuilder appendMember(std::string_view name);
    void set(bool value);
    void set(std::int64_t value);
    void set(std::uint64_t value);

    // Untyped, to keep the JSON library out of this header.
    std::shared_ptr<void> document_;
    void* value_;
    void* allocator_;
};

/// Sets `json` to the text that a table of {value, text} rows has for `value`.
template <typename Enum, typename Table>
void writeEnum(Enum value, JsonBuilder json, const Table& table)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value)
            return json.setString(text);
    }
    throw std::runtime_error("Enum value not mapped");
}

} // namespace tervane
