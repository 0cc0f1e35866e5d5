#pragma once

#include "tvcore/web/message/web_text.h"

#include <string>

namespace tervane {

/// Makes a camera or device id safe as one segment of a request path.
///
/// Only the bytes that would change the request are percent-encoded: controls, the blank, everything from 0x7F on,
/// and "/?#\". All others, "%" among them, stay as they are, because peers know their ids in that form.
inline std::string encodePathSegment(StringSection id)
{
    return percentEncodeIf(id, [](unsigned char byte) {
        return byte <= 0x20 || byte >= 0x7F || byte == '/' || byte == '?' || byte == '#' || byte == '\\';
    });
}

} // namespace tervane
