#pragma once

#include "tvcore/core/json/json_error.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tervane {

/// A read-only view of one value of a parsed document, valid while the document is being mapped.
///
/// A record becomes readable through a `readJson` overload in the record's own namespace:
///
///     void readJson(JsonValue json, Camera& camera)
///     {
///         json.required("id", camera.id);
///         json.optional("streams", camera.streams);
///     }
///
/// Members that nobody asks for are ignored. Every mismatch throws `std::runtime_error`; null matches no type.
class JsonValue {
public:
    template <typename T>
    void required(std::string_view name, T& out) const
    {
        if (!optional(name, out))
            throw std::runtime_error("Required field missing: " + std::string(name));
    }

    /// Leaves `out` as it is and returns false when the member is absent.
    template <typename T>
    bool optional(std::string_view name, T& out) const
    {
        const std::optional<JsonValue> member = findMember(name);
        if (member)
            readJson(*member, out);
        return member.has_value();
    }

    /// Throws unless this is an object; the member readers do so by themselves.
    void requireObject() const;
    std::optional<JsonValue> findMember(std::string_view name) const;

    /// Throws unless this is an array.
    std::size_t arraySize() const;
    JsonValue element(std::size_t index) const;

    bool isString() const;
    /// Throws unless this is a string.
    std::string_view asString() const;

private:
    friend struct JsonAccess;
    explicit JsonValue(const void* value) : value_(value) {}

    const void* value_; // Untyped, to keep the JSON library out of this header.
};

/// Prints compact JSON text, with the value of every member named "token" hidden, since it is meant for the log.
std::ostream& operator<<(std::ostream& out, JsonValue json);

void readJson(JsonValue json, std::string& out);
void readJson(JsonValue json, bool& out);
/// An integer is cut to its low 32 bits. A fraction is truncated and must then fit.
void readJson(JsonValue json, std::int32_t& out);
/// A negative integer is sign-extended. A fraction is truncated and must then fit.
void readJson(JsonValue json, std::uint64_t& out);

template <typename T>
void readJson(JsonValue json, std::vector<T>& out)
{
    out.resize(json.arraySize());
    for (std::size_t i = 0; i < out.size(); ++i)
        readJson(json.element(i), out[i]);
}

/// The value that a table of {value, text} rows has for exactly this string.
template <typename Enum, typename Table>
Enum readEnum(JsonValue json, const Table& table)
{
    if (!json.isString())
        throw std::runtime_error("Enum value is not a string");
    for (const auto& [value, text] : table) {
        if (json.asString() == text)
            return value;
    }
    throw std::runtime_error("Enum value not found: " + std::string(json.asString()));
}

namespace detail {

using JsonRecordReader = void (*)(JsonValue json, void* record);

template <typename T>
void readJsonRecord(JsonValue json, void* record)
{
    readJson(json, *static_cast<T*>(record));
}

bool mapJson(JsonValue json, JsonRecordReader reader, void* record);
bool parseAndMapJson(std::string_view text, JsonRecordReader reader, void* record);

} // namespace detail

/// Reads a value into a record. A mismatch is logged and gives false; the fields read before it keep their new values.
template <typename T>
bool mapJsonObject(JsonValue json, T& out)
{
    return detail::mapJson(json, &detail::readJsonRecord<T>, &out);
}

/// Parses the text and maps it as `mapJsonObject` does. Text that is not exactly one JSON value, or that nests deeper
/// than 64 levels, gives false without a log line and leaves the record alone.
template <typename T>
bool fromJson(std::string_view text, T& out)
{
    return detail::parseAndMapJson(text, &detail::readJsonRecord<T>, &out);
}

} // namespace tervane
