/*
 * Tests JSON in both directions: text mapped onto structs through overloads of readJson(), and
 * text written with a builder. The overloads call each other by way of the fields, from a record
 * to its parts and on to an enum. A mismatch makes fromJson() return false and log its reason with
 * the document, while bad syntax fails before any field is touched and without a log entry.
 */
#include "tvcore/core/json/json_builder.h"
#include "tvcore/core/json/json_mapping.h"

#include "tests/support/log_capture.h"
#include "tvcore/core/enum_names.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

using namespace std::string_literals;

enum class Colour { Red, Green, Unnamed };
// Unnamed is left out, so that writing it can fail.
constexpr EnumName<Colour> kColourNames[] = {{Colour::Red, "RED"}, {Colour::Green, "GREEN"}};

struct Part {
    Colour colour = Colour::Unnamed;
};

struct Record {
    std::string name = "unset";
    bool flag = false;
    std::int32_t small = 7;
    std::uint64_t big = 0;
    std::vector<Part> parts;
};

void readJson(JsonValue json, Colour& colour)
{
    colour = readEnum<Colour>(json, kColourNames);
}

void readJson(JsonValue json, Part& part)
{
    json.required("colour", part.colour);
}

void readJson(JsonValue json, Record& record)
{
    // Optional members that are absent leave the field as it was, while a missing required one
    // fails the whole mapping.
    json.optional("name", record.name);
    json.optional("flag", record.flag);
    json.optional("small", record.small);
    json.optional("big", record.big);
    json.optional("parts", record.parts);
}

/// A record with an ignored member, nested this many levels in all.
std::string nested(std::size_t depth)
{
    // The object is one level and the arrays are the others: depth 3 gives {"x":[[]]}.
    return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(JsonMapping, FillsARecordAndKeepsDefaults)
{
    Record record;
    // The array in the text replaces these five elements; only its own two remain.
    record.parts.resize(5);
    ASSERT_TRUE(fromJson(R"( {"other":[{},null], "name":"a\u0000\u00e9", "flag":true,
                              "parts":[{"colour":"GREEN"}, {"colour":"RED"}]} )",
                         record));
    EXPECT_EQ(record.name, "a\0\xc3\xa9"s);
    EXPECT_TRUE(record.flag);
    EXPECT_EQ(record.small, 7);
    ASSERT_EQ(record.parts.size(), 2u);
    EXPECT_EQ(record.parts[0].colour, Colour::Green);
    EXPECT_EQ(record.parts[1].colour, Colour::Red);
}

TEST(JsonMapping, ConvertsNumbers)
{
    // Whole numbers keep their low 32 bits, so 4294967301, which is 2^32 + 5, gives 5. Numbers
    // with a fraction or exponent are cut towards zero.
    const std::pair<const char*, std::int32_t> small[] = {
        {"-60", -60},    {"4294967295", -1},           {"4294967301", 5}, {"-2.9", -2},
        {"1.5E+2", 150}, {"-2147483648.5", INT32_MIN}, {"-0", 0},         {"0.00000000000000001e-2147483639", 0},
    };
    for (const auto& [text, expected] : small) {
        std::int32_t number = 99;
        EXPECT_TRUE(fromJson(text, number)) << text;
        EXPECT_EQ(number, expected) << text;
    }
    const std::pair<const char*, std::uint64_t> big[] = {
        {"-1", UINT64_MAX},
        {"-1.5", UINT64_MAX},
        {"18446744073709551615", UINT64_MAX},
        {"1e19", 10000000000000000000u},
        {"1539677103123456.7", 1539677103123456},
    };
    for (const auto& [text, expected] : big) {
        std::uint64_t number = 99;
        EXPECT_TRUE(fromJson(text, number)) << text;
        EXPECT_EQ(number, expected) << text;
    }
}

TEST(JsonMapping, LogsWhatDidNotMatch)
{
    const std::pair<const char*, std::string> cases[] = {
        {"[]", "Struct value is not an object"},
        {R"({"name":null})", "Value is not a string"},
        {R"({"flag":1})", "Value is not a bool"},
        {R"({"small":"1"})", "Value is not a number"},
        {R"({"small":2147483648.0})", "Value is not a number"},
        {R"({"big":18446744073709551616})", "Value is not a number"},
        {R"({"big":-1e300})", "Value is not a number"},
        {R"({"parts":{}})", "Value is not an array"},
        {R"({"parts":[1]})", "Struct value is not an object"},
        {R"({"parts":[{}]})", "Required field missing: colour"},
        {R"({"parts":[{"colour":0}]})", "Enum value is not a string"},
        {R"({"parts":[{"colour":"red"}]})", "Enum value not found: red"},
        {R"({"parts":[{"colour":"REDS"}]})", "Enum value not found: REDS"},
    };
    for (const auto& [text, message] : cases) {
        test::LogCapture log;
        Record record;
        EXPECT_FALSE(fromJson(text, record)) << text;
        EXPECT_TRUE(log.contains("Failed to map JSON to object: " + message + "\n")) << text;
    }
}

TEST(JsonMapping, FailureKeepsEarlierFieldsAndLogsNoToken)
{
    test::LogCapture log;
    Record record;
    // The mapping stops at flag, so the name is already stored. In the log each token value is
    // masked whatever its type or depth, also when the member's name is spelt with an escape.
    EXPECT_FALSE(fromJson(R"({"name":"n", "flag":0, "token":"s3cret", "a":[{"tok\u0065n":["s3cret"]}]})", record));
    EXPECT_EQ(record.name, "n");
    EXPECT_TRUE(log.contains(R"({"name":"n","flag":0,"token":"***","a":[{"token":"***"}]})"));
    EXPECT_FALSE(log.contains("s3cret"));
}

TEST(JsonMapping, BadSyntaxIsRefusedSilently)
{
    test::LogCapture log;
    const std::string valid = R"({"name":"n"})";
    // The texts are cut short, have something after their end, even behind a null character, hold
    // a number too large for a double, or nest too deeply. The huge depth would exhaust the stack
    // of a parser that recursed without a limit.
    for (const std::string& text : {""s, " "s, valid.substr(0, 10), valid + "x", valid + valid, valid + "\0junk"s,
                                    R"({"big":17e308})"s, nested(65), nested(500000)}) {
        Record record;
        EXPECT_FALSE(fromJson(text, record)) << text.substr(0, 40);
        // The record keeps its default, so the whole text is parsed before mapping begins.
        EXPECT_EQ(record.name, "unset");
    }
    Record record;
    EXPECT_FALSE(fromJson({}, record));
    EXPECT_FALSE(log.contains("JSON"));
    // 64 levels are the most that is accepted.
    EXPECT_TRUE(fromJson(nested(64), record));
}

struct Careless {};

void readJson(JsonValue json, Careless&)
{
    // Asks an object for an array element. The failed check must come back as a failed mapping.
    json.element(0);
}

TEST(JsonMapping, MisuseOfAValueIsAFailureAndNotAnAbort)
{
    test::LogCapture log;
    Careless record;
    EXPECT_FALSE(fromJson("{}", record));
    EXPECT_TRUE(log.contains("JSON check failed: IsArray()"));
}

TEST(JsonBuilder, WritesCompactText)
{
    JsonBuilder root = JsonBuilder::makeDocument();
    EXPECT_EQ(root.toString(), "null");
    // Adding an element or a member turns the value into the kind it needs, so the next line
    // replaces this element with an object. setObject() then keeps what is there: "text" is still
    // in the result.
    root.pushBack();
    root.addMember("text", "a\"b");
    root.setObject();
    // The name is a temporary, so the builder has to copy it. The view has no data at all and is
    // written as "".
    root.addMember(std::string(40, 'n'), std::string_view());
    root.addMember("flag", true);
    root.addMember("big", UINT64_MAX);
    root.addMember("negative", -1);
    JsonBuilder list = root.addMember("list");
    list.pushBack().setObject();
    list.setArray();
    writeEnum(Colour::Green, list.pushBack(), kColourNames);
    // The element is added before the name is looked up, so the throw leaves a null at the end of
    // the list.
    EXPECT_THROW(writeEnum(Colour::Unnamed, list.pushBack(), kColourNames), std::runtime_error);

    EXPECT_EQ(root.toString(), R"({"text":"a\"b",")" + std::string(40, 'n') +
                                   R"(":"","flag":true,"big":18446744073709551615,"negative":-1,)"
                                   R"("list":[{},"GREEN",null]})");
}

} // namespace
} // namespace tervane
