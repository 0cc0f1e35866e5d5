#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/core/string_section.h"
#include "tvcore/core/uri.h"

#include <cstdint>
#include <string>

namespace tervane {

/// Appends the Base64 text (RFC 4648) of the bytes.
void base64Encode(ConstBuffer bytes, std::string& output);
std::string base64Encode(ConstBuffer bytes);

/// Escapes every byte but letters, digits and "-._~".
std::string percentEncode(StringSection text);
/// Escapes the bytes that `mustEscape` picks.
std::string percentEncodeIf(StringSection text, bool (*mustEscape)(unsigned char));
/// A "+" stays as it is. Throws `BadFormatError`.
std::string percentDecode(StringSection text);
/// Throws `BadFormatError`.
int hexDigitValue(char digit);

/// True for the empty text too.
bool isAllDigits(StringSection text);
/// Reads a Content-Length or a chunk size. Throws `BadFormatError` unless it is digits of that base and below 2^63. The
/// empty text is refused too, so that a caller which reads it as 0 has to say so.
std::uint64_t parseBodySize(StringSection text, int base);

/// The path and query to ask a server for: "/" when the URL has none.
StringSection requestTarget(const Uri& url);

/// A URL or path as it may be logged. Queries carry tokens.
StringSection withoutQuery(StringSection url);
/// Head text as it may be logged: without credentials, cookies, session identifiers and queries. The text need be
/// neither complete nor well-formed.
std::string withoutSecrets(StringSection headText);

} // namespace tervane
