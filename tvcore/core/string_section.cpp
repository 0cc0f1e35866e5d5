#include "tvcore/core/string_section.h"

#include <algorithm>
#include <charconv>
#include <ostream>

namespace tervane {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr std::string_view kLineEnds = "\r\n";

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

char toLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void skipLeading(StringSection& text, std::string_view characters)
{
    text.remove_prefix(std::min(text.find_first_not_of(characters), text.size()));
}

/// Removes the last non-empty token from `text` and returns it; empty when none is left.
StringSection takeLastToken(StringSection& text, char separator)
{
    while (text.ends_with(separator))
        text.remove_suffix(1);
    const std::size_t lastSeparator = text.rfind(separator);
    const StringSection token = lastSeparator == text.npos ? text : text.substr(lastSeparator + 1);
    text.remove_suffix(token.size());
    return token;
}

/// The position of the first separator outside quotes, or the size.
std::size_t findUnquoted(StringSection text, char separator)
{
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isQuote(text[i]))
            quoted = !quoted;
        else if (text[i] == separator && !quoted)
            return i;
    }
    return text.size();
}

} // namespace

std::size_t StringSection::findLineEnd(std::size_t& lineEndLength) const
{
    const std::size_t lineFeed = find('\n');
    if (lineFeed == npos)
        return npos;
    lineEndLength = lineFeed > 0 && (*this)[lineFeed - 1] == '\r' ? 2 : 1;
    return lineFeed + 1 - lineEndLength;
}

StringSection StringSection::substr(std::size_t position, std::size_t length) const
{
    if (position > size())
        throw std::out_of_range("StringSection::substr pos out of range");
    return std::string_view::substr(position, length);
}

void StringSection::rebase(const char* oldStart, const char* newStart)
{
    if (data())
        *this = StringSection(newStart + (data() - oldStart), size());
}

StringSection& StringSection::trimLeft()
{
    skipLeading(*this, kWhiteSpace);
    return *this;
}

StringSection& StringSection::trimRight()
{
    const std::size_t last = find_last_not_of(kWhiteSpace);
    return *this = substr(0, last == npos ? 0 : last + 1);
}

StringSection& StringSection::trim()
{
    return trimLeft().trimRight();
}

void StringSection::cut(StringSection& token, std::size_t position, std::size_t delimiterLength, bool trimParts)
{
    const StringSection front = substr(0, position);
    *this = position == npos ? StringSection() : substr(position + delimiterLength);
    if (trimParts)
        trimLeft();
    token = trimParts ? front.trimmed() : front;
}

bool StringSection::splitOnce(StringSection& token, std::string_view delimiters, bool trimParts, bool wholeString)
{
    const std::size_t position = wholeString ? find(delimiters) : find_first_of(delimiters);
    cut(token, position, wholeString ? delimiters.size() : 1, trimParts);
    return position != npos;
}

bool StringSection::splitOnce(StringSection& token, char delimiter, bool trimParts)
{
    return splitOnce(token, std::string_view(&delimiter, 1), trimParts);
}

void StringSection::readLine(StringSection& line, bool trimParts)
{
    splitOnce(line, kLineEnds, trimParts);
    skipLeading(*this, kLineEnds);
}

bool StringSection::nextParameter(StringSection& name, StringSection& value, char separator, bool unquote)
{
    const std::size_t equals = find('=');
    if (equals == npos || substr(0, equals).find(separator) != npos)
        return false;

    const StringSection rest = substr(equals + 1);
    const std::size_t valueEnd = findUnquoted(rest, separator);
    name = substr(0, equals).trimmed();
    value = rest.substr(0, valueEnd).trimmed();
    if (unquote && value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        value = value.substr(1, value.size() - 2);

    *this = rest.substr(std::min(valueEnd + 1, rest.size()));
    trimLeft();
    return true;
}

bool StringSection::hasTokenPrefix(StringSection other, char separator) const
{
    StringTokenizer own(*this, separator);
    for (const StringSection wanted : StringTokenizer(other, separator)) {
        if (own.current() != wanted)
            return false;
        own.next();
    }
    return true;
}

bool StringSection::hasTokenSuffix(StringSection other, char separator) const
{
    StringSection own = *this;
    for (;;) {
        const StringSection wanted = takeLastToken(other, separator);
        if (wanted.empty())
            return true;
        if (takeLastToken(own, separator) != wanted)
            return false;
    }
}

void StringTokenizer::next()
{
    skipLeading(rest_, std::string_view(&separator_, 1));
    if (rest_.empty()) {
        rest_ = token_ = StringSection();
        return;
    }
    // After the last token the rest is empty but not null, which tells this position from the end.
    token_ = rest_.substr(0, rest_.find(separator_));
    rest_.remove_prefix(std::min(token_.size() + 1, rest_.size()));
}

std::int32_t parseInteger(StringSection text, bool hexadecimal)
{
    if (text.empty())
        return 0;
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, hexadecimal ? 16 : 10);
    if (result.ec != std::errc() || result.ptr != end)
        throw BadFormatError("Badly formatted number field");
    return static_cast<std::int32_t>(value);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, {}, toLowerAscii, toLowerAscii);
}

std::string joinWithSeparator(StringSection first, StringSection second, char separator)
{
    if (first.empty() || second.empty())
        return std::string(first.empty() ? second : first);
    std::string joined(first);
    if (!first.ends_with(separator))
        joined += separator;
    joined += second.substr(second.starts_with(separator) ? 1 : 0);
    return joined;
}

std::string joinUnlessAbsolute(StringSection first, StringSection second, char separator)
{
    return second.starts_with(separator) ? std::string(second) : joinWithSeparator(first, second, separator);
}

std::ostream& operator<<(std::ostream& out, const HeaderLines& lines)
{
    for (StringSection rest = lines.text; !rest.empty();) {
        StringSection line;
        rest.readLine(line);
        if (!line.empty())
            out << line << std::endl;
    }
    return out;
}

} // namespace tervane
