#pragma once

#include "tvcore/core/string_section.h"

#include <string>

namespace tervane {

/// Makes a camera or device id safe as one segment of a request path, for a server that takes the path as it comes.
///
/// Only the bytes that would change the request are percent-encoded: controls, the blank, everything from 0x7F on,
/// and "/?#\". All others, "%" among them, stay as they are, because peers know their ids in that form. What a server
/// that decodes the path would make of it is for `namesAnotherPath` to say.
std::string encodePathSegment(StringSection id);

/// Whether the id, sent by `encodePathSegment`, could reach another path than its own segment: when it is empty, or
/// once percent-decoded is "." or "..", or holds a slash or backslash. Servers and proxies may decode a path before
/// they resolve its dot segments or split it, and some take "\" for "/". A "%" that does not begin two hex digits
/// stays as it is, as such servers leave it.
bool namesAnotherPath(StringSection id);

} // namespace tervane
