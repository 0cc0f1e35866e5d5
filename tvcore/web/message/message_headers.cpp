#include "tvcore/web/message/message_headers.h"

#include "tvcore/web/message/web_text.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tervane {

namespace {

constexpr std::size_t kMaxNewResponseHead = 512;
constexpr std::size_t kStatusDigits = 3;
constexpr std::size_t kNotFound = StringSection::npos;

bool isContinuation(StringSection line)
{
    return !line.empty() && line.substr(0, 1).trimmed().empty();
}

void appendOnOneLine(std::string& line, StringSection text)
{
    for (const char c : text)
        line += c == '\r' || c == '\n' || c == '\0' ? ' ' : c;
}

} // namespace

MessageHeaders::FieldIterator::FieldIterator(const char* position, const char* end) : position_(position), end_(end)
{
    advance();
}

bool MessageHeaders::FieldIterator::readLine(StringSection& line)
{
    const StringSection rest(position_, end_);
    std::size_t lineEndLength = 0;
    const std::size_t length = rest.findLineEnd(lineEndLength);
    if (length == kNotFound)
        return false;
    line = rest.substr(0, length);
    position_ += length + lineEndLength;
    return true;
}

void MessageHeaders::FieldIterator::advance()
{
    StringSection line;
    const std::size_t colon = readLine(line) ? line.find(':') : kNotFound;
    if (colon == kNotFound) {
        *this = {};
        return;
    }
    name_ = line.substr(0, colon).trimmed();
    value_ = line.substr(colon + 1).trimmed();

    const char* const valueStart = value_.empty() ? line.data() + line.size() : value_.data();
    while (isContinuation({position_, end_})) {
        if (!readLine(line)) {
            *this = {};
            return;
        }
        value_ = {valueStart, line.data() + line.size()};
    }
}

MessageHeaders::MessageHeaders(StringSection method, StringSection uri, StringSection version)
{
    startLine_.method = appendToken(method, " ");
    startLine_.uri = appendToken(percentEncodeIf(uri, [](unsigned char c) { return c <= ' ' || c == 0x7F; }), " ");
    startLine_.version = appendToken(version, HttpHeader::Crlf);
    endStartLine();
}

MessageHeaders::MessageHeaders(std::uint32_t status, StringSection reason, StringSection version)
{
    startLine_.version = appendToken(version, " ");
    appendToken(std::to_string(status), " ");
    startLine_.reason = appendToken(reason, HttpHeader::Crlf);
    startLine_.status = status;
    endStartLine();
    if (size() > kMaxNewResponseHead)
        reset();
}

MessageHeaders::Span MessageHeaders::appendToken(StringSection token, StringSection separator)
{
    const Span span{text_.size(), token.size()};
    appendOnOneLine(text_, token);
    text_ += separator;
    return span;
}

void MessageHeaders::endStartLine()
{
    startLine_.size = text_.size();
    text_ += HttpHeader::Crlf;
}

MessageHeaders MessageHeaders::parse(const char* bytes, std::size_t length, bool isResponse)
{
    MessageHeaders head;
    head.text_.reserve(length + HttpHeader::CrlfLength);
    head.text_ = StringSection(bytes, length);
    if (!head.parseStartLine(isResponse) || !head.parseFieldLines())
        return {};
    head.text_ += HttpHeader::Crlf;
    return head;
}

bool MessageHeaders::parseStartLine(bool isResponse)
{
    std::size_t lineEndLength = 0;
    const std::size_t length = text().findLineEnd(lineEndLength);
    if (length == kNotFound)
        return false;
    startLine_.size = length + lineEndLength;

    StringSection third = text().substr(0, length);
    StringSection first;
    StringSection second;
    third.splitOnce(first, ' ');
    third.splitOnce(second, ' ');
    if (first.empty() || second.empty() || third.empty())
        return false;

    const auto spanOf = [this](StringSection token) {
        return Span{static_cast<std::size_t>(token.data() - text_.data()), token.size()};
    };
    if (!isResponse) {
        startLine_.method = spanOf(first);
        startLine_.uri = spanOf(second);
        startLine_.version = spanOf(third);
        return third.find(' ') == kNotFound;
    }
    if (second.size() != kStatusDigits || !isAllDigits(second))
        return false;
    startLine_.version = spanOf(first);
    startLine_.status = static_cast<std::uint32_t>(parseInteger(second));
    startLine_.reason = spanOf(third);
    return true;
}

// Leaves the text without its closing empty line.
bool MessageHeaders::parseFieldLines()
{
    for (std::size_t position = startLine_.size; position < text_.size();) {
        const StringSection rest = text().substr(position);
        std::size_t lineEndLength = 0;
        const std::size_t length = rest.findLineEnd(lineEndLength);
        if (length == kNotFound)
            return false;
        if (length == 0) {
            text_.resize(position);
            return rest.size() == lineEndLength;
        }
        const StringSection line = rest.substr(0, length);
        if (isContinuation(line) ? position == startLine_.size : line.find(':') == kNotFound)
            return false;
        position += length + lineEndLength;
    }
    return true;
}

void MessageHeaders::swap(MessageHeaders& other) noexcept
{
    text_.swap(other.text_);
    std::swap(startLine_, other.startLine_);
}

StringSection MessageHeaders::uriPath() const
{
    return withoutQuery(uri());
}

StringSection MessageHeaders::uriQuery() const
{
    const std::size_t mark = uri().find('?');
    return mark == kNotFound ? StringSection() : uri().substr(mark + 1);
}

void MessageHeaders::addField(StringSection name, StringSection value)
{
    if (!isValid())
        throw std::logic_error("Can't add a field to invalid MessageHeaders");

    // Built apart, because the arguments may point into this head.
    std::string line;
    appendOnOneLine(line, name);
    line += ": ";
    appendOnOneLine(line, value);
    line += HttpHeader::Crlf;
    text_.insert(text_.size() - HttpHeader::CrlfLength, line);
}

void MessageHeaders::addField(StringSection name, std::uint32_t value)
{
    addField(name, std::to_string(value));
}

MessageHeaders::FieldIterator MessageHeaders::firstField() const
{
    if (!isValid())
        return {};
    return {data() + startLine_.size, data() + size() - HttpHeader::CrlfLength};
}

MessageHeaders::FieldIterator MessageHeaders::findField(StringSection name) const
{
    for (const auto& field : fields()) {
        if (equalsIgnoreCase(field.name(), name))
            return field;
    }
    return {};
}

bool MessageHeaders::fieldEquals(StringSection name, StringSection value) const
{
    const auto field = findField(name);
    return field && equalsIgnoreCase(field.value(), value);
}

void MessageHeaders::copyFieldsTo(MessageHeaders& other) const
{
    for (const auto& field : fields())
        other.addField(field.name(), field.value());
}

bool MessageHeaders::hasBody(StringSection requestMethod) const
{
    const bool isResponse = status() != 0;
    if (isResponse && (requestMethod == "HEAD" || status() < 200 || status() == 204 || status() == 304))
        return false;
    if (isChunked())
        return true;
    return findField(HttpHeader::ContentLength) ? contentLength() != 0 : isResponse;
}

bool MessageHeaders::isChunked() const
{
    return fieldEquals(HttpHeader::TransferEncoding, "chunked");
}

std::uint64_t MessageHeaders::contentLength() const
{
    std::optional<std::uint64_t> length;
    for (const auto& field : fields()) {
        if (!equalsIgnoreCase(field.name(), HttpHeader::ContentLength))
            continue;
        // An empty value is read as no body. It still has to agree with any other length given.
        const std::uint64_t value = field.value().empty() ? 0 : parseBodySize(field.value(), 10);
        if (length.value_or(value) != value)
            throw BadFormatError("Conflicting Content-Length fields");
        length = value;
    }
    return length.value_or(0);
}

bool MessageHeaders::findCookie(StringSection name, StringSection& value) const
{
    for (const auto& field : fields()) {
        if (!equalsIgnoreCase(field.name(), HttpHeader::Cookie))
            continue;
        StringSection rest = field.value();
        StringSection piece;
        for (rest.splitOnce(piece, ';', true); !piece.empty(); rest.splitOnce(piece, ';', true)) {
            StringSection pieceName;
            piece.splitOnce(pieceName, '=', true);
            if (pieceName == name) {
                value = piece;
                return true;
            }
        }
    }
    return false;
}

bool MessageHeaders::hasConnectionUpgrade() const
{
    for (const StringSection token : StringTokenizer(findField(HttpHeader::Connection).value(), ',')) {
        if (equalsIgnoreCase(token.trimmed(), "upgrade"))
            return true;
    }
    return false;
}

} // namespace tervane
