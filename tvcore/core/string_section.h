#pragma once

#include "tvcore/core/bad_format_error.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tervane {

/// A `std::string_view` (with its `find`, `rfind`, comparisons and printing) that can also be consumed piece by
/// piece, as parsers do. It never owns its characters and never allocates.
class StringSection : public std::string_view {
public:
    constexpr StringSection() = default;
    constexpr StringSection(std::string_view text) : std::string_view(text) {}
    StringSection(const std::string& text) : std::string_view(text) {}
    /// A null pointer gives the empty section.
    constexpr StringSection(const char* text) : std::string_view(text ? std::string_view(text) : std::string_view()) {}
    constexpr StringSection(const char* text, std::size_t length) : std::string_view(text, length) {}
    template <std::convertible_to<const char*> End>
    constexpr StringSection(const char* begin, End end) : std::string_view(begin, static_cast<std::size_t>(end - begin))
    {}

    std::string toString() const { return std::string(*this); }

    std::size_t findFirstOf(std::string_view set, std::size_t start = 0) const { return find_first_of(set, start); }
    /// The position of the first LF or CR LF, or `npos`. `lineEndLength` becomes 1 or 2 when one is found.
    std::size_t findLineEnd(std::size_t& lineEndLength) const;

    /// Throws `std::out_of_range` when `position` is past the end.
    StringSection substr(std::size_t position, std::size_t length = npos) const;

    /// Follows characters that were moved to another buffer. The null section stays null.
    void rebase(const char* oldStart, const char* newStart);

    StringSection& trimLeft();
    StringSection& trimRight();
    StringSection& trim();
    [[nodiscard]] StringSection trimmed() const { return StringSection(*this).trim(); }

    /// Moves the text before the first delimiter into `token` and keeps the text after it. Without a delimiter the
    /// token is everything, the section becomes null and the result is false.
    ///
    /// `delimiters` is a set of characters or, with `wholeString`, one delimiter. `trimParts` trims the token on
    /// both sides and the rest on its left.
    bool splitOnce(StringSection& token, std::string_view delimiters, bool trimParts = false, bool wholeString = false);
    bool splitOnce(StringSection& token, char delimiter, bool trimParts = false);

    /// Moves the text before the first CR or LF into `line` and skips the whole run of line ends after it.
    void readLine(StringSection& line, bool trimParts = false);

    /// Consumes one "name=value" up to the next separator outside quotes. Returns false, and consumes nothing, when
    /// no "=" comes before the next separator.
    bool nextParameter(StringSection& name, StringSection& value, char separator, bool unquote);

    /// Whether the non-empty tokens of `other` are the first tokens here: "/a/b/c" has "/a/b", but not "/a/bc".
    bool hasTokenPrefix(StringSection other, char separator) const;
    /// Whether they are the last tokens here: "cam.dvr.lan" has "dvr.lan", but not "vr.lan".
    bool hasTokenSuffix(StringSection other, char separator) const;

    friend constexpr bool operator==(const StringSection& section, const char* text)
    {
        return section.compare(StringSection(text)) == 0;
    }

private:
    void cut(StringSection& token, std::size_t position, std::size_t delimiterLength, bool trimParts);
};

/// Walks the non-empty pieces between separators: `for (StringSection part : StringTokenizer(path, '/'))`.
class StringTokenizer {
public:
    /// The end position.
    StringTokenizer() = default;
    StringTokenizer(StringSection text, char separator) : rest_(text), separator_(separator) { next(); }

    void next();
    StringSection current() const { return token_; }
    bool atEnd() const { return token_.empty(); }

    bool operator==(const StringTokenizer& other) const
    {
        return rest_.data() == other.rest_.data() && rest_.size() == other.rest_.size();
    }

    StringTokenizer begin() const { return *this; }
    StringTokenizer end() const { return {}; }
    StringSection operator*() const { return token_; }
    StringTokenizer& operator++()
    {
        next();
        return *this;
    }

private:
    StringSection rest_;
    StringSection token_;
    char separator_ = 0;
};

/// Reads the whole text as an unsigned 32-bit number without sign, prefix or blanks; the empty text is 0. Values from
/// 2^31 keep their bit pattern and so come out negative. Throws `BadFormatError` for anything else.
std::int32_t parseInteger(StringSection text, bool hexadecimal = false);

/// Compares ASCII letters without regard to case or to the host's locale.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

/// Joins two paths with one separator between them: "/api/" and "/cameras" give "/api/cameras".
std::string joinWithSeparator(StringSection first, StringSection second, char separator);
/// The same, except that a second path that starts with the separator replaces the first: "/api/" and "/cameras"
/// give "/cameras".
std::string joinUnlessAbsolute(StringSection first, StringSection second, char separator);

/// Prints a block of header text as one line per non-empty line, whatever its line ends are.
struct HeaderLines {
    StringSection text;
};
std::ostream& operator<<(std::ostream& out, const HeaderLines& lines);

} // namespace tervane
