#pragma once

#include "tvcore/core/string_section.h"
#include "tvcore/web/message/http_header.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tervane {

/// The start line and the fields of one HTTP/1.1 message, kept as the very bytes that go on the wire.
///
/// Sections and iterators point into the head and are good until it is changed, moved or destroyed.
class MessageHeaders {
public:
    /// One field during a walk over head text. It converts to false once the walk has passed the last field.
    class FieldIterator {
    public:
        FieldIterator() = default;
        /// Starts at the first field line of the text.
        FieldIterator(const char* position, const char* end);

        StringSection name() const { return name_; }
        /// A folded value includes its inner line breaks.
        StringSection value() const { return value_; }

        void advance();

        explicit operator bool() const { return position_ != nullptr; }
        bool operator==(const FieldIterator& other) const { return position_ == other.position_; }
        const FieldIterator& operator*() const { return *this; }
        FieldIterator& operator++()
        {
            advance();
            return *this;
        }

    private:
        bool readLine(StringSection& line);

        const char* position_ = nullptr;
        const char* end_ = nullptr;
        StringSection name_;
        StringSection value_;
    };

    /// `for (const auto& field : headers.fields())`
    struct FieldRange {
        FieldIterator begin() const { return first; }
        FieldIterator end() const { return {}; }

        FieldIterator first;
    };

    /// The invalid head.
    MessageHeaders() = default;
    /// A request head. Blanks and control characters in the URI are percent-encoded, so it cannot break the line.
    MessageHeaders(StringSection method, StringSection uri, StringSection version);
    /// A response head; invalid when the status line is longer than 510 bytes.
    MessageHeaders(std::uint32_t status, StringSection reason, StringSection version);

    MessageHeaders(const MessageHeaders&) = default;
    MessageHeaders(MessageHeaders&& other) noexcept { swap(other); }
    MessageHeaders& operator=(MessageHeaders other) noexcept
    {
        swap(other);
        return *this;
    }

    /// The invalid head unless the bytes are one well-formed head. Its closing empty line may be missing.
    static MessageHeaders parse(const char* bytes, std::size_t length, bool isResponse);

    void swap(MessageHeaders& other) noexcept;
    void reset() { *this = MessageHeaders(); }
    bool isValid() const { return !text_.empty(); }

    /// The whole head, with its closing empty line.
    StringSection text() const { return text_; }
    const char* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }

    StringSection method() const { return section(startLine_.method); }
    StringSection uri() const { return section(startLine_.uri); }
    StringSection uriPath() const;
    StringSection uriQuery() const;
    StringSection version() const { return section(startLine_.version); }
    StringSection reason() const { return section(startLine_.reason); }
    /// 0 in a request.
    std::uint32_t status() const { return startLine_.status; }

    /// Appends a field, also when there is one of that name. CR, LF and NUL are written as blanks, so a value cannot
    /// add a line. Throws `std::logic_error` on an invalid head.
    void addField(StringSection name, StringSection value);
    void addField(StringSection name, std::uint32_t value);

    FieldIterator firstField() const;
    FieldRange fields() const { return {firstField()}; }
    /// The first field of that name in any letter case: `if (const auto field = headers.findField(name))`.
    FieldIterator findField(StringSection name) const;
    /// Whether that field is there and its whole value is `value`, in any letter case.
    bool fieldEquals(StringSection name, StringSection value) const;
    void copyFieldsTo(MessageHeaders& other) const;

    /// Whether a body follows this head. For a response, pass the method of the request that it answers. Throws
    /// `BadFormatError` when that depends on a malformed Content-Length.
    bool hasBody(StringSection requestMethod) const;
    /// Whether the transfer coding is "chunked" and nothing else. It overrides any Content-Length.
    bool isChunked() const;
    /// 0 when absent or empty. Throws `BadFormatError` unless it is a decimal number below 2^63, and the same one if
    /// repeated.
    std::uint64_t contentLength() const;

    bool findCookie(StringSection name, StringSection& value) const;
    bool hasConnectionUpgrade() const;

private:
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    struct StartLine {
        Span method;
        Span uri;
        Span version;
        Span reason;
        std::uint32_t status = 0;
        std::size_t size = 0;
    };

    StringSection section(Span span) const { return {text_.data() + span.offset, span.length}; }
    Span appendToken(StringSection token, StringSection separator);
    void endStartLine();
    bool parseStartLine(bool isResponse);
    bool parseFieldLines();

    std::string text_;
    StartLine startLine_;
};

} // namespace tervane
