#pragma once

#include "tvcore/core/string_section.h"
#include "tvcore/core/time.h"

namespace tervane {

/// Reads a date as HTTP headers and cookies write it, such as "Sun, 06 Nov 1994 08:49:37 GMT" or
/// "06-Nov-94 08:49:37 +0100". Throws `BadFormatError`.
///
/// A date at or before the epoch gives `Time(1)`: servers delete cookies with such dates, and `Time` 0 means "not set".
Time parseHttpTime(StringSection text);

} // namespace tervane
