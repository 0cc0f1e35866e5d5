#pragma once

// The only place that includes RapidJSON, so that all its code is compiled with the same checks. A failed check throws
// instead of aborting the host's process. Some checks sit in noexcept members, so test a value's type before using it.

#include "tvcore/core/json/json_error.h"

#define RAPIDJSON_ASSERT(condition) ((condition) ? void() : ::tervane::detail::throwJsonError(#condition))

namespace tervane::detail {

[[noreturn]] inline void throwJsonError(const char* expression)
{
    throw JsonError(expression);
}

} // namespace tervane::detail

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
