#pragma once

#include "tvcore/core/string_section.h"

#include <compare>
#include <iosfwd>
#include <string>
#include <utility>

namespace tervane {

/// The text of an absolute URI, scheme "://" authority path ["?" query]. The parts point into the text, so they live
/// only as long as the `Uri`; a missing part is empty. Nothing is validated or decoded.
class Uri {
public:
    Uri() = default;
    Uri(std::string text) : text_(std::move(text)) {}
    Uri(const char* text) : text_(StringSection(text)) {}
    explicit Uri(std::string_view text) : text_(text) {}

    /// Puts a "/" before a path that lacks one.
    static Uri build(StringSection scheme, StringSection authority, StringSection path);
    /// Resolves a reference, such as a redirect's target. The base's query is not carried over; "." and ".." and
    /// "#" have no special meaning.
    static Uri resolve(const Uri& base, StringSection reference);
    /// Joins with exactly one "/". When either is empty, the result is the first.
    static std::string joinPath(StringSection first, StringSection second);
    /// A text without a scheme is returned as it is.
    static std::string replaceScheme(StringSection uri, StringSection scheme);

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

    StringSection scheme() const;
    StringSection authority() const;
    /// The authority up to its first ":".
    StringSection host() const;
    StringSection path() const;
    StringSection query() const;
    StringSection pathAndQuery() const;

    auto operator<=>(const Uri&) const = default;

private:
    StringSection afterScheme() const;

    std::string text_;
};

std::ostream& operator<<(std::ostream& out, const Uri& uri);

} // namespace tervane
