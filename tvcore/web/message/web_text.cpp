#include "tvcore/web/message/web_text.h"

#include "tvcore/web/message/http_header.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace tervane {

namespace {

constexpr const char* kSecretFields[] = {HttpHeader::Authorization, HttpHeader::ProxyAuthorization, HttpHeader::Cookie,
                                         HttpHeader::SetCookie, HttpHeader::SessionId};

bool isSecretField(StringSection name)
{
    return std::ranges::any_of(kSecretFields, [name](const char* secret) { return equalsIgnoreCase(name, secret); });
}

bool isReserved(unsigned char c)
{
    constexpr StringSection kUnreserved = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._~";
    return kUnreserved.find(static_cast<char>(c)) == StringSection::npos;
}

// A query runs to the next blank, which leaves the version of a request line in place.
void appendWithoutQueries(StringSection line, std::string& output)
{
    StringSection kept;
    while (line.splitOnce(kept, '?')) {
        output += kept;
        line.remove_prefix(std::min(line.find(' '), line.size()));
    }
    output += kept;
}

} // namespace

void base64Encode(ConstBuffer bytes, std::string& output)
{
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t start = 0; start < bytes.size; start += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size - start);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < count; ++i)
            group |= std::uint32_t{bytes.data[start + i]} << (16 - 8 * i);
        for (std::size_t i = 0; i < 4; ++i)
            output += i <= count ? kAlphabet[group >> (18 - 6 * i) & 0x3F] : '=';
    }
}

std::string base64Encode(ConstBuffer bytes)
{
    std::string text;
    base64Encode(bytes, text);
    return text;
}

std::string percentEncode(StringSection text)
{
    return percentEncodeIf(text, isReserved);
}

std::string percentEncodeIf(StringSection text, bool (*mustEscape)(unsigned char))
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (mustEscape(byte))
            encoded += {'%', kDigits[byte >> 4], kDigits[byte & 0xF]};
        else
            encoded += c;
    }
    return encoded;
}

std::string percentDecode(StringSection text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (text.size() - i < 3)
            throw BadFormatError("Unexpected end of input in percent-encoded text");
        decoded += static_cast<char>(16 * hexDigitValue(text[i + 1]) + hexDigitValue(text[i + 2]));
        i += 2;
    }
    return decoded;
}

int hexDigitValue(char digit)
{
    unsigned value = 0;
    if (std::from_chars(&digit, &digit + 1, value, 16).ec != std::errc())
        throw BadFormatError("Bad hex character in percent-encoded text");
    return static_cast<int>(value);
}

bool isAllDigits(StringSection text)
{
    return text.find_first_not_of("0123456789") == StringSection::npos;
}

std::uint64_t parseBodySize(StringSection text, int base)
{
    std::uint64_t size = 0;
    const char* const end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, size, base);
    if (result.ec != std::errc() || result.ptr != end || size > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
        throw BadFormatError("Badly formatted number field");
    return size;
}

StringSection requestTarget(const Uri& url)
{
    const StringSection target = url.pathAndQuery();
    return target.empty() ? "/" : target;
}

StringSection withoutQuery(StringSection url)
{
    return url.substr(0, url.find('?'));
}

std::string withoutSecrets(StringSection headText)
{
    std::string shown;
    bool inSecretField = false;
    while (!headText.empty()) {
        std::size_t lineEndLength = 0;
        const StringSection line = headText.substr(0, headText.findLineEnd(lineEndLength));
        const StringSection lineEnd = headText.substr(line.size(), lineEndLength);
        headText.remove_prefix(line.size() + lineEnd.size());

        const bool continuesField = !line.empty() && line.substr(0, 1).trimmed().empty();
        if (inSecretField && continuesField)
            continue;
        const StringSection name = line.substr(0, line.find(':'));
        inSecretField = isSecretField(name.trimmed());
        if (inSecretField)
            shown.append(name).append(": ***");
        else
            appendWithoutQueries(line, shown);
        shown += lineEnd;
    }
    return shown;
}

} // namespace tervane
