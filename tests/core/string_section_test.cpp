/*
 * Covers the text helpers: a section that views characters it does not own, and the functions for
 * tokens, integers, paths and URIs. Splitting and reading calls consume their input, moving the
 * start of the section forward while handing out the piece before it. Many tests therefore check
 * both the piece and the rest, and the order of their calls matters.
 */
#include "tvcore/core/string_section.h"

#include "tvcore/core/uri.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tervane {
namespace {

using Strings = std::vector<std::string>;

TEST(StringSection, NullPointerIsTheEmptyText)
{
    const char* none = nullptr;
    EXPECT_TRUE(StringSection(none) == "");
    // A null pointer may stand on either side of the comparison and equals empty text.
    EXPECT_TRUE(StringSection("") == none);
    EXPECT_FALSE(StringSection("a") == none);
    EXPECT_EQ(StringSection().trimmed().toString(), "");
}

TEST(StringSection, SubstrMayStartAtTheEndButNotPastIt)
{
    EXPECT_EQ(StringSection("abc").substr(3), "");
    // Position 3 is the end of "abc" and valid. Position 4 throws even though no characters are
    // asked for.
    EXPECT_THROW(StringSection("abc").substr(4, 0), std::out_of_range);
}

TEST(StringSection, SplitsAtASetOrAWholeDelimiter)
{
    StringSection rest = " a\t-: b :: c ";
    StringSection token;
    // The delimiter is a set here, so the "-" at index 3 ends the token, and nothing is trimmed.
    EXPECT_TRUE(rest.splitOnce(token, ":-"));
    EXPECT_EQ(token, " a\t");
    // The last flag makes "::" one delimiter, so the single ":" at the start is passed over.
    // Trimming covers the whole token but just the front of the rest, which keeps its last blank.
    EXPECT_TRUE(rest.splitOnce(token, "::", true, true));
    EXPECT_EQ(token, ": b");
    EXPECT_EQ(rest, "c ");
    // Without a delimiter the call returns false, yet the token still receives the remaining text
    // and the rest becomes null.
    EXPECT_FALSE(rest.splitOnce(token, ',', true));
    EXPECT_EQ(token, "c");
    EXPECT_EQ(rest.data(), nullptr);
}

TEST(StringSection, ReadsLinesWithAnyEnding)
{
    StringSection rest = "A\r\n\r\n B \nC";
    StringSection line;
    rest.readLine(line);
    EXPECT_EQ(line, "A");
    // The empty line after "A" was consumed together with its ending.
    EXPECT_EQ(rest, " B \nC");
    rest.readLine(line, true);
    EXPECT_EQ(line, "B");

    std::size_t length = 0;
    // A lone carriage return is ordinary text. The ending found at 3 is two characters long.
    EXPECT_EQ(StringSection("a\rb\r\n").findLineEnd(length), 3u);
    EXPECT_EQ(length, 2u);
    // Only the "\n" lies inside this section, so the ending has length 1 although "\r" stands
    // before it in memory.
    EXPECT_EQ(StringSection("\r\n").substr(1).findLineEnd(length), 0u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(StringSection("a\r").findLineEnd(length), StringSection::npos);

    std::ostringstream out;
    // Prints header lines with plain "\n" endings and drops the blank ones at both ends.
    out << HeaderLines{"\r\nA: 1\r\nB: 2\r\n\r\n"};
    EXPECT_EQ(out.str(), "A: 1\nB: 2\n");
}

TEST(StringSection, ParametersEndAtSeparatorsOutsideQuotes)
{
    // The comma inside the quotes belongs to the value, and blanks around "=" and "," are dropped.
    // The quote after q= is never closed, so it is taken literally, along with everything that
    // follows.
    StringSection rest = R"(realm = "a, b" , x='1',e=,q=", bare, y=2)";
    Strings found;
    for (StringSection name, value; rest.nextParameter(name, value, ',', true);)
        found.push_back(name.toString() + "|" + value.toString());
    EXPECT_EQ(found, (Strings{"realm|a, b", "x|1", "e|", "q|\", bare, y=2"}));

    StringSection name, value;
    rest = "bare, y=2";
    // A name without "=" before the separator stops the reading and leaves the input untouched, so
    // the caller can see where it stopped.
    EXPECT_FALSE(rest.nextParameter(name, value, ',', true));
    EXPECT_EQ(rest, "bare, y=2");
}

TEST(StringSection, FollowsItsCharactersToAnotherBuffer)
{
    const std::string before = "name: old", after = "name: new";
    StringSection value = StringSection(before).substr(6);
    // Keeps the offset 6 and the length 3, so the new buffer must have the same layout as the old
    // one.
    value.rebase(before.data(), after.data());
    EXPECT_EQ(value, "new");
}

TEST(StringSection, PrefixesAndSuffixesMatchWholeTokens)
{
    // Extra separators at the ends or doubled inside are ignored, as in "a//b/".
    for (const char* prefix : {"", "/", "/a/b", "a//b/", "/a/b/c"})
        EXPECT_TRUE(StringSection("/a/b/c").hasTokenPrefix(prefix, '/')) << prefix;
    // "/a/bc" shares its characters with the path as far as "b", but a token must match in full.
    for (const char* prefix : {"/a/bc", "/b", "/a/b/c/d"})
        EXPECT_FALSE(StringSection("/a/b/c").hasTokenPrefix(prefix, '/')) << prefix;
    for (const char* suffix : {"", "dvr.lan", ".dvr.lan.", "cam.dvr.lan"})
        EXPECT_TRUE(StringSection("cam.dvr.lan").hasTokenSuffix(suffix, '.')) << suffix;
    // "vr.lan" is a suffix of the characters but cuts a label in two.
    for (const char* suffix : {"vr.lan", "dvr", "x.cam.dvr.lan"})
        EXPECT_FALSE(StringSection("cam.dvr.lan").hasTokenSuffix(suffix, '.')) << suffix;
}

TEST(StringTokenizer, SkipsEmptyTokens)
{
    const std::pair<const char*, Strings> cases[] = {
        {"/a//b/", {"a", "b"}}, {"a//b", {"a", "b"}}, {"//", {}}, {"", {}}};
    for (const auto& [text, expected] : cases) {
        Strings tokens;
        for (const StringSection token : StringTokenizer(text, '/'))
            tokens.push_back(token.toString());
        EXPECT_EQ(tokens, expected) << text;
    }
}

TEST(ParseInteger, TakesPlainDigitsUpTo32Bits)
{
    EXPECT_EQ(parseInteger(""), 0);
    // Leading zeros do not count towards the limit.
    EXPECT_EQ(parseInteger("000000000042"), 42);
    EXPECT_EQ(parseInteger("fF", true), 255);
    // The result is a signed int holding the same 32 bits, so the largest value reads as -1.
    EXPECT_EQ(parseInteger("4294967295"), -1);
    // Signs and blanks are refused. The last number is 2^64 + 1, which would pass as 1 if the sum
    // could wrap unnoticed.
    for (const char* bad : {"ff", "12 ", " 1", "+1", "-1", "-0", "4294967296", "18446744073709551617"})
        EXPECT_THROW(parseInteger(bad), BadFormatError) << bad;
    for (const char* bad : {"0x1", "g", "100000000"})
        EXPECT_THROW(parseInteger(bad, true), BadFormatError) << bad;
}

TEST(EqualsIgnoreCase, FoldsLettersOnly)
{
    EXPECT_TRUE(equalsIgnoreCase("Content-AZ", "cONTENT-az"));
    // These pairs differ by 0x20, just as upper and lower case do, but they are not letters.
    EXPECT_FALSE(equalsIgnoreCase("[@", "{`"));
    EXPECT_FALSE(equalsIgnoreCase("a", "ab"));
}

TEST(JoinPaths, TheThreeFormsDifferOnAbsoluteAndEmptyParts)
{
    // The forms part ways at "/x", which joinUnlessAbsolute returns alone, and at an empty first
    // part, for which Uri::joinPath returns nothing.
    const struct {
        const char *first, *second, *joined, *unlessAbsolute, *uriPath;
    } cases[] = {
        {"/api/", "x", "/api/x", "/api/x", "/api/x"},
        {"/api", "x", "/api/x", "/api/x", "/api/x"},
        {"/api/", "/x", "/api/x", "/x", "/api/x"},
        {"/api", "", "/api", "/api", "/api"},
        {"", "x", "x", "x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joinWithSeparator(c.first, c.second, '/'), c.joined);
        EXPECT_EQ(joinUnlessAbsolute(c.first, c.second, '/'), c.unlessAbsolute);
        EXPECT_EQ(Uri::joinPath(c.first, c.second), c.uriPath);
    }
}

TEST(Uri, CutsItsParts)
{
    // Scheme, authority, host, path, query, and path with query.
    const std::pair<Uri, Strings> cases[] = {
        {"s://dvr.lan:8443/a/x?y=/1?", {"s", "dvr.lan:8443", "dvr.lan", "/a/x", "y=/1?", "/a/x?y=/1?"}},
        {"s://dvr.lan", {"s", "dvr.lan", "dvr.lan", "", "", ""}},
        {"mailto:a/b?c", {"mailto", "", "", "", "", ""}},
        {"//h/p", {"", "", "", "", "", ""}},
        {"", {"", "", "", "", "", ""}},
    };
    for (const auto& [uri, expected] : cases) {
        Strings parts;
        for (const auto part : {uri.scheme(), uri.authority(), uri.host(), uri.path(), uri.query(), uri.pathAndQuery()})
            parts.push_back(part.toString());
        EXPECT_EQ(parts, expected) << uri;
    }
    EXPECT_EQ(Uri::replaceScheme("https://h:1/", "wss"), "wss://h:1/");
    // Text without a scheme comes back unchanged.
    EXPECT_EQ(Uri::replaceScheme("h/p", "wss"), "h/p");
}

TEST(Uri, ResolvesReferences)
{
    // The slash in the base's query must not be taken for the end of its directory: "c" replaces
    // "b" and drops the query. A colon marks a scheme only after a valid name, so "00:1a", which
    // starts with a digit, and "cameras/aa:1a", with a slash before the colon, are paths.
    const std::pair<const char*, const char*> cases[] = {
        {"", "s://h/a/b?q=/"},
        {"c", "s://h/a/c"},
        {"/c", "s://h/c"},
        {"//g:81/c", "s://g:81/c"},
        {"t+1.x-y://x/", "t+1.x-y://x/"},
        {"/api/cameras/00:1a/gettoken", "s://h/api/cameras/00:1a/gettoken"},
        {"cameras/aa:1a", "s://h/a/cameras/aa:1a"},
        {"00:1a", "s://h/a/00:1a"},
        {":x", "s://h/a/:x"},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(Uri::resolve("s://h/a/b?q=/", reference).text(), expected);
    // A base without a path gets the missing slash.
    EXPECT_EQ(Uri::resolve("s://h", "c").text(), "s://h/c");
}

} // namespace
} // namespace tervane
