/*
 * Cuts a URI's text into parts by searching for delimiters on every call, and puts new URIs
 * together from such parts. Authority, path and query all start from the text behind the scheme's
 * "//", so without that marker they are empty. The host is cut from the authority, and the path
 * from the path with its query. Resolving a reference picks the parts to keep from the base and
 * rebuilds the rest.
 */
#include "tvcore/core/uri.h"

#include <algorithm>
#include <ostream>

namespace tervane {
namespace {

constexpr std::size_t kNotFound = StringSection::npos;

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeCharacter(char c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

/// A ":" alone does not make a reference absolute: camera identifiers in paths contain them.
bool startsWithScheme(StringSection reference)
{
    const std::size_t colon = reference.find(':');
    // A colon that was found guarantees a first character to read. "/cam:1" fails on its first
    // character and "a/b:1" on the slash before the colon, so both stay relative.
    return colon != kNotFound && isLetter(reference[0]) &&
           std::ranges::all_of(reference.substr(0, colon), isSchemeCharacter);
}

StringSection upTo(StringSection text, char delimiter)
{
    // Without the delimiter, `find` gives `npos` and the whole text is kept.
    return text.substr(0, text.find(delimiter));
}

} // namespace

Uri Uri::build(StringSection scheme, StringSection authority, StringSection path)
{
    std::string text(scheme);
    text.append("://").append(authority);
    if (!path.starts_with('/'))
        text += '/';
    text += path;
    return text;
}

Uri Uri::resolve(const Uri& base, StringSection reference)
{
    if (reference.empty())
        return base;
    if (startsWithScheme(reference))
        return Uri(reference);
    // Such a reference brings its own authority and takes only the scheme from the base.
    if (reference.starts_with("//"))
        return base.scheme().toString().append(":").append(reference);

    const StringSection basePath = base.path();
    if (reference.starts_with('/') || basePath.empty())
        return build(base.scheme(), base.authority(), reference);
    // Keeps the last slash: base path "/a/b" gives the folder "/a/", so the reference "c" becomes
    // "/a/c".
    const StringSection folder = basePath.substr(0, basePath.rfind('/') + 1);
    return build(base.scheme(), base.authority(), folder.toString().append(reference));
}

std::string Uri::joinPath(StringSection first, StringSection second)
{
    return first.empty() ? std::string() : joinWithSeparator(first, second, '/');
}

std::string Uri::replaceScheme(StringSection uri, StringSection scheme)
{
    const std::size_t colon = uri.find(':');
    if (colon == kNotFound)
        return uri.toString();
    // The colon stays with the remainder, so the new scheme is passed without one.
    return scheme.toString().append(uri.substr(colon));
}

StringSection Uri::scheme() const
{
    const std::size_t colon = text_.find(':');
    return colon == kNotFound ? StringSection() : StringSection(text_.data(), colon);
}

StringSection Uri::afterScheme() const
{
    StringSection rest = text_;
    StringSection scheme;
    rest.splitOnce(scheme, ':');
    return rest.starts_with("//") ? rest.substr(2) : StringSection();
}

StringSection Uri::authority() const
{
    return upTo(afterScheme(), '/');
}

StringSection Uri::host() const
{
    return upTo(authority(), ':');
}

StringSection Uri::path() const
{
    return upTo(pathAndQuery(), '?');
}

StringSection Uri::query() const
{
    StringSection rest = afterScheme();
    StringSection beforeQuery;
    rest.splitOnce(beforeQuery, '?');
    return rest;
}

StringSection Uri::pathAndQuery() const
{
    const StringSection rest = afterScheme();
    const std::size_t slash = rest.find('/');
    return slash == kNotFound ? StringSection() : rest.substr(slash);
}

std::ostream& operator<<(std::ostream& out, const Uri& uri)
{
    return out << uri.text();
}

} // namespace tervane
