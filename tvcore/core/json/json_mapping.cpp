/*
 * Parses JSON text into a RapidJSON document and lets typed readers copy values out of it. The
 * parser's events pass through a handler that limits depth and converts numbers, and the finished
 * tree is handed to a record reader as an untyped `JsonValue`. Readers report a mismatch by
 * throwing, and `detail::mapJson` turns that into a log line and false. The document lives only
 * inside `detail::parseAndMapJson`, so no view or `string_view` taken from it may outlast that
 * call.
 */
#include "tvcore/core/json/json_mapping.h"

#include "tvcore/core/json/json_library.h"
#include "tvcore/core/log.h"

#include <charconv>
#include <ostream>

namespace tervane {

// The friend through which this code converts between the untyped pointer of `JsonValue` and
// RapidJSON's type. `unwrap` relies on `wrap` being the source of the pointer.
struct JsonAccess {
    static JsonValue wrap(const rapidjson::Value& value) { return JsonValue(&value); }
    static const rapidjson::Value& unwrap(JsonValue json) { return *static_cast<const rapidjson::Value*>(json.value_); }
};

namespace {

const Logger logger = getLogger("json");

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Parsing and printing recurse, so a peer could otherwise exhaust the stack.
constexpr int kMaxDepth = 64;

constexpr const char* kNotANumber = "Value is not a number";

std::string_view textOf(const rapidjson::Value& string)
{
    return {string.GetString(), string.GetStringLength()};
}

// Succeeds only if the number uses up the whole text: for "12.5" an integer parse stops at the
// point and is refused, which lets the caller try the next type.
template <typename Number>
bool parseWhole(std::string_view text, Number& number)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

/// Passes the parser's events on to a document, and stops the parser where the text nests too deeply.
class GuardedHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, GuardedHandler> {
public:
    explicit GuardedHandler(rapidjson::Document& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool value) { return document_.Bool(value); }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return document_.String(text, length, copy);
    }
    // The 64th open level is accepted and the 65th gives false, which makes the reader stop with
    // an error. Objects and arrays share the one counter.
    bool StartObject() { return ++depth_ <= kMaxDepth && document_.StartObject(); }
    bool StartArray() { return ++depth_ <= kMaxDepth && document_.StartArray(); }

    bool EndObject(rapidjson::SizeType members)
    {
        --depth_;
        return document_.EndObject(members);
    }

    bool EndArray(rapidjson::SizeType elements)
    {
        --depth_;
        return document_.EndArray(elements);
    }

    /// Numbers are converted here because RapidJSON's own conversion overflows an `int` on extreme exponents.
    bool RawNumber(const char* digits, rapidjson::SizeType length, bool)
    {
        // The narrowest fitting type wins: "-5" becomes an Int64, "18446744073709551615" overflows
        // that and becomes a Uint64, and "1.5" falls through to Double. Trying Double first would
        // lose digits of large integers.
        const std::string_view text(digits, length);
        if (std::int64_t number = 0; parseWhole(text, number))
            return document_.Int64(number);
        if (std::uint64_t number = 0; parseWhole(text, number))
            return document_.Uint64(number);
        if (double number = 0; parseWhole(text, number))
            return document_.Double(number);
        // Here the number is out of a double's range. The search skips a leading sign, so a minus
        // found later belongs to the exponent: "1e-999" becomes 0, while "1e999" gives false and
        // ends the parse.
        const bool tooCloseToZero = text.find('-', 1) != text.npos;
        return tooCloseToZero && document_.Double(0);
    }

private:
    rapidjson::Document& document_;
    int depth_ = 0;
};

bool parse(std::string_view text, rapidjson::Document& document)
{
    bool parsed = false;
    // `Populate` takes over the built value only if the generator returns true, and it does not
    // hand that result back, hence the captured `parsed`.
    auto generate = [&](rapidjson::Document& target) {
        rapidjson::MemoryStream stream(text.data(), text.size());
        GuardedHandler handler(target);
        // The parser takes a NUL for the end of the text, so its position has to be checked too.
        parsed = !rapidjson::Reader().Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, handler).IsError() &&
                 stream.Tell() == text.size();
        return parsed;
    };
    document.Populate(generate);
    return parsed;
}

// Mirrors the tree into the writer. Under a "token" name the whole value, even an object or array,
// is replaced by one string, so the output stays well-formed JSON.
void writeWithoutTokens(const rapidjson::Value& value, Writer& writer)
{
    if (value.IsObject()) {
        writer.StartObject();
        for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
            member->name.Accept(writer);
            if (textOf(member->name) == "token")
                writer.String("***");
            else
                writeWithoutTokens(member->value, writer);
        }
        writer.EndObject();
    } else if (value.IsArray()) {
        writer.StartArray();
        for (const rapidjson::Value& element : value.GetArray())
            writeWithoutTokens(element, writer);
        writer.EndArray();
    } else {
        value.Accept(writer);
    }
}

/// The number in two's complement. A floating number must lie strictly between the bounds.
std::uint64_t readIntegerBits(JsonValue json, double lowerBound, double upperBound)
{
    const rapidjson::Value& value = JsonAccess::unwrap(json);
    // Integers are taken as they are, without a look at the bounds, which apply to floating
    // numbers only. RapidJSON counts a non-negative integer as Uint64 too, so the Int64 branch
    // sees just negative ones.
    if (value.IsUint64())
        return value.GetUint64();
    if (value.IsInt64())
        return static_cast<std::uint64_t>(value.GetInt64());
    if (!value.IsDouble() || value.GetDouble() <= lowerBound || value.GetDouble() >= upperBound)
        throw std::runtime_error(kNotANumber);
    const double number = value.GetDouble();
    // Converting a negative double straight to an unsigned type is undefined, so it goes through
    // the signed type: -1.5 is cut to -1 and gives 2^64 - 1.
    return number < 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(number))
                      : static_cast<std::uint64_t>(number);
}

} // namespace

void JsonValue::requireObject() const
{
    if (!JsonAccess::unwrap(*this).IsObject())
        throw std::runtime_error("Struct value is not an object");
}

std::optional<JsonValue> JsonValue::findMember(std::string_view name) const
{
    requireObject();
    const rapidjson::Value& object = JsonAccess::unwrap(*this);
    // A linear search, in which the first of several equal names wins. Lengths are compared too,
    // so a name with a NUL inside is matched in full.
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        if (textOf(member->name) == name)
            return JsonAccess::wrap(member->value);
    }
    return std::nullopt;
}

std::size_t JsonValue::arraySize() const
{
    const rapidjson::Value& array = JsonAccess::unwrap(*this);
    if (!array.IsArray())
        throw std::runtime_error("Value is not an array");
    return array.Size();
}

JsonValue JsonValue::element(std::size_t index) const
{
    // The index must be below `arraySize()`. RapidJSON checks it, and an index equal to the size
    // throws `JsonError`.
    return JsonAccess::wrap(JsonAccess::unwrap(*this)[static_cast<rapidjson::SizeType>(index)]);
}

bool JsonValue::isString() const
{
    return JsonAccess::unwrap(*this).IsString();
}

std::string_view JsonValue::asString() const
{
    if (!isString())
        throw std::runtime_error("Value is not a string");
    return textOf(JsonAccess::unwrap(*this));
}

std::ostream& operator<<(std::ostream& out, JsonValue json)
{
    rapidjson::StringBuffer text;
    Writer writer(text);
    writeWithoutTokens(JsonAccess::unwrap(json), writer);
    return out << text.GetString();
}

void readJson(JsonValue json, std::string& out)
{
    out = json.asString();
}

void readJson(JsonValue json, bool& out)
{
    const rapidjson::Value& value = JsonAccess::unwrap(json);
    if (!value.IsBool())
        throw std::runtime_error("Value is not a bool");
    out = value.GetBool();
}

void readJson(JsonValue json, std::int32_t& out)
{
    // The exclusive bounds allow for truncation: 2147483647.9 becomes 2147483647 and -2147483648.5
    // becomes -2147483648. An integer such as 4294967297 skips them and is cut to 1.
    out = static_cast<std::int32_t>(readIntegerBits(json, -0x1p31 - 1, 0x1p31));
}

void readJson(JsonValue json, std::uint64_t& out)
{
    out = readIntegerBits(json, -0x1p63, 0x1p64);
}

bool detail::mapJson(JsonValue json, JsonRecordReader reader, void* record)
{
    // `JsonError` derives from `std::runtime_error`, so a failed RapidJSON check ends here just
    // like a reader's own exception.
    try {
        reader(json, record);
        return true;
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Notice, "Failed to map JSON to object: %s\n%s", error.what(), json);
        return false;
    }
}

bool detail::parseAndMapJson(std::string_view text, JsonRecordReader reader, void* record)
{
    rapidjson::Document document;
    // The reader does not run after a failed parse, which is what leaves the record untouched.
    return parse(text, document) && mapJson(JsonAccess::wrap(document), reader, record);
}

} // namespace tervane
