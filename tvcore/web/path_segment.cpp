#include "tvcore/web/path_segment.h"

#include "tvcore/web/message/web_text.h"

namespace tervane {

namespace {

/// -1 for anything but a hex digit, whatever the locale.
int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

/// Decodes what a server would, and leaves every other "%" as it is.
std::string decodeLikeAServer(StringSection text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low < 0) {
            decoded += text[i];
            continue;
        }
        decoded += static_cast<char>(16 * high + low);
        i += 2;
    }
    return decoded;
}

} // namespace

std::string encodePathSegment(StringSection id)
{
    return percentEncodeIf(id, [](unsigned char byte) {
        return byte <= 0x20 || byte >= 0x7F || byte == '/' || byte == '?' || byte == '#' || byte == '\\';
    });
}

bool namesAnotherPath(StringSection id)
{
    const std::string decoded = decodeLikeAServer(id);
    return decoded.empty() || decoded == "." || decoded == ".." || decoded.find_first_of("/\\") != std::string::npos;
}

} // namespace tervane
