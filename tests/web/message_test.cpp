/*
 * Tests the text layer of HTTP: heads that are built or parsed, the encodings used in them, and
 * the decoder for chunked bodies. Heads are compared as full text, so a stray byte or line end
 * shows. The decoder is fed the way a connection does it: bytes are written into the buffer it
 * offers, it is told their number, and its output is collected and cleared before the next read.
 * Random input comes from a fixed seed, so a failing round can be repeated.
 */
#include "tests/web/call.h"
#include "tvcore/core/buffers/buffer_chain_reader.h"
#include "tvcore/web/message/message_headers.h"
#include "tvcore/web/message/web_encoding_parser.h"
#include "tvcore/web/message/web_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace tervane::test {
namespace {

using namespace std::string_literals;

MessageHeaders parse(const std::string& text, bool isResponse = true)
{
    return MessageHeaders::parse(text.data(), text.size(), isResponse);
}

TEST(MessageHeaders, BuildsTheBytesOfTheWire)
{
    MessageHeaders request("GET", "/a?b=c", "HTTP/1.1");
    request.addField("N", 0u);
    request.addField("N", std::string(2000, 'v'));
    // The copy has to keep its text when the original is reset. After that the original has no
    // head to add to, so a further field is a logic error.
    const MessageHeaders copy = request;
    request.reset();
    EXPECT_EQ(copy.text(), "GET /a?b=c HTTP/1.1\r\nN: 0\r\nN: " + std::string(2000, 'v') + "\r\n\r\n");
    EXPECT_EQ(copy.uriPath(), "/a");
    EXPECT_EQ(copy.uriQuery(), "b=c");
    EXPECT_EQ(copy.findField("n").value(), "0");
    EXPECT_THROW(request.addField("A", "b"), std::logic_error);

    EXPECT_EQ(MessageHeaders(404, "Not Found", "HTTP/1.1").text(), "HTTP/1.1 404 Not Found\r\n\r\n");
    // A start line that is too long makes the head invalid, and is not cut short.
    EXPECT_FALSE(MessageHeaders(200, std::string(500, 'r'), "HTTP/1.1").isValid());
}

TEST(MessageHeaders, NeitherTargetNorFieldCanAddALine)
{
    // An escape already in the target, %41, stays as it is, while space, CR, LF and DEL are
    // escaped.
    MessageHeaders request("GET", "/a b\r\nEvil: 1\x7f%41", "HTTP/1.1");
    // The suffix keeps the zero byte in the string, where a plain literal would end before it.
    // Each control character turns into one space, so "1\r\nEvil" becomes "1", two spaces and
    // "Evil", on the same line.
    request.addField("X\n", "1\r\nEvil: 2\0"s);
    EXPECT_EQ(request.text(), "GET /a%20b%0D%0AEvil:%201%7F%41 HTTP/1.1\r\nX : 1  Evil: 2 \r\n\r\n");
}

TEST(MessageHeaders, ParsesPaddedAndFoldedFields)
{
    const MessageHeaders head = parse("HTTP/1.0 404 Not Found\nA \t:  1 \r\nB: x\r\n  y\nEmpty:\nLast:\r\n z\r\n\n");
    ASSERT_TRUE(head.isValid());
    EXPECT_EQ(head.version(), "HTTP/1.0");
    EXPECT_EQ(head.status(), 404u);
    EXPECT_EQ(head.reason(), "Not Found");
    // The input ended its head with a bare LF, and the parsed text closes with CRLF all the same.
    EXPECT_TRUE(head.text().ends_with(" z\r\n\r\n"));

    std::string fields;
    for (const auto& field : head.fields())
        fields += "[" + field.name().toString() + "|" + field.value().toString() + "]";
    // The blanks around a name and value are gone, but a folded value keeps its line break and
    // indent as received.
    EXPECT_EQ(fields, "[A|1][B|x\r\n  y][Empty|][Last|\r\n z]");
    EXPECT_FALSE(head.findField("Las"));
}

TEST(MessageHeaders, RefusesMalformedHeads)
{
    // A head may do without its closing empty line, but not without the end of its last line, and
    // bytes after the empty line are refused too.
    for (const char* text :
         {"", "HTTP/1.1 200 OK", "HTTP/1.1 200\r\n", "HTTP/1.1 200 \r\n", " HTTP/1.1 200 OK\r\n",
          "HTTP/1.1  200 OK\r\n", "HTTP/1.1 2x0 OK\r\n", "HTTP/1.1 2000 OK\r\n", "HTTP/1.1 200 OK\r\nNoColon\r\n",
          "HTTP/1.1 200 OK\r\n A: folded\r\n", "HTTP/1.1 200 OK\r\nA: cut", "HTTP/1.1 200 OK\r\n\r\nbody"})
        EXPECT_FALSE(parse(text).isValid()) << text;
    EXPECT_FALSE(parse("GET / HTTP/1.1 x\r\n", false).isValid());
    EXPECT_TRUE(parse("GET / HTTP/1.1\r\n", false).isValid());
}

TEST(MessageHeaders, TellsTheBodyAndItsLength)
{
    const auto withLength = [](const std::string& n) { return parse("H 200 OK\r\nContent-Length: " + n + "\r\n"); };
    // This is 2^63 - 1, the largest length accepted. The first value in the refused list is one
    // more.
    EXPECT_EQ(withLength("9223372036854775807").contentLength(), 9223372036854775807u);
    for (const char* length : {"0", "", " \t "}) {
        EXPECT_EQ(withLength(length).contentLength(), 0u) << length;
        EXPECT_FALSE(withLength(length).hasBody("GET")) << length;
    }
    // The second value is 2^64 + 5 and would pass as 5 if it wrapped. The last two build a pair of
    // Content-Length fields, which is refused even when one of them is empty.
    for (const char* length : {"9223372036854775808", "18446744073709551621", "-1", "+1", "1 2", "0x1",
                               "\r\nContent-Length: 5", "5\r\nContent-Length:"})
        EXPECT_THROW(withLength(length).hasBody("GET"), BadFormatError) << length;

    EXPECT_FALSE(parse("POST / H\r\n", false).hasBody(""));
    EXPECT_TRUE(parse("POST / H\r\nTransfer-Encoding: CHUNKED\r\n", false).hasBody(""));
    EXPECT_FALSE(parse("POST / H\r\nTransfer-Encoding: gzip, chunked\r\n", false).hasBody(""));
}

TEST(MessageHeaders, FindsCookies)
{
    // The first "=" ends the name, so the value of "b" is "2=2". The empty pair ends the search in
    // its field, so "c" is not found, but the next Cookie field is still read. Names have to match
    // in case.
    const MessageHeaders head = parse("GET / H\r\nCookie: a=1; b = 2=2 ;; c=3\r\ncookie: d\r\n", false);
    StringSection value;
    EXPECT_TRUE(head.findCookie("b", value) && value == "2=2");
    EXPECT_TRUE(head.findCookie("d", value) && value.empty());
    EXPECT_FALSE(head.findCookie("c", value));
    EXPECT_FALSE(head.findCookie("A", value));
}

TEST(WebText, EncodesBase64AsInRfc4648)
{
    // The index is the number of letters taken from "foobar", so the endings with two, one and no
    // "=" all occur.
    const char* const encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (std::size_t length = 0; length < std::size(encoded); ++length)
        EXPECT_EQ(base64Encode({"foobar", length}), encoded[length]);
    // These three bytes split into the values 62, 63, 63 and 62, the two digits that are neither
    // letters nor numbers.
    EXPECT_EQ(base64Encode("\xfb\xff\xfe"s), "+//+");
}

TEST(WebText, PercentCoding)
{
    EXPECT_EQ(percentEncode("aZ9-._~ /\xff\0"s), "aZ9-._~%20%2F%FF%00");
    // A plus sign stays a plus sign, as this is percent coding and not the form encoding, in which
    // it means a space.
    EXPECT_EQ(percentDecode("%2f%2F+%FF%00"), "//+\xff\0"s);
    // "%-1" would pass if the two digits were read as a signed number.
    for (const char* text : {"%", "a%2", "%2g", "%-1"})
        EXPECT_THROW(percentDecode(text), BadFormatError) << text;
}

TEST(WebText, SecretsAreLeftOutOfHeadText)
{
    // The folded line belongs to the secret and goes with it. Queries are cut from the request
    // line and from Location, names match in any case, and the last field is masked without a line
    // end.
    EXPECT_EQ(withoutSecrets("GET /?ssotkp=S HTTP/1.1\r\nauthorization : S\r\n S\r\nHost: h\nX-Session-ID: S\r\n"
                             "Proxy-Authorization: S\r\nCookie: S\r\nLocation: /a?S\r\nSet-Cookie: S"),
              "GET / HTTP/1.1\r\nauthorization : ***\r\nHost: h\nX-Session-ID: ***\r\n"
              "Proxy-Authorization: ***\r\nCookie: ***\r\nLocation: /a\r\nSet-Cookie: ***");
}

/// Gives the parser one read of at most `most` bytes, as a connection would.
void readInto(WebEncodingParser& parser, std::string_view& input, std::size_t most, std::string& output)
{
    // The parser may have part of its buffer filled already, so writing starts at its offset. The
    // input moves on by what fitted, which may be less than was asked for.
    BufferChainReader room(parser.getBuffer());
    room.advance(parser.getBufferOffset());
    const std::size_t count = room.write(input.substr(0, most));
    input.remove_prefix(count);
    parser.onDataReceived(count);
    appendBufferChain(parser.getOutput(), output);
    parser.clearOutput();
}

TEST(ChunkedEncodingParser, DecodesRandomChunksInRandomReads)
{
    std::mt19937 random(1);
    const std::string content = patternBytes(60000);
    for (int round = 0; round < 60; ++round) {
        std::ostringstream wire;
        for (std::size_t start = 0; start < content.size();) {
            // Three chunks in four have up to 100 bytes, the rest up to 20000. At the end substr()
            // cuts the last one to what is left, so the size line is taken from the chunk itself.
            const std::string chunk = content.substr(start, 1 + random() % (random() % 4 != 0 ? 100 : 20000));
            wire << std::hex << (round % 2 ? std::uppercase : std::nouppercase) << chunk.size() << "\r\n"
                 << chunk << "\r\n";
            start += chunk.size();
        }
        const std::string text = wire.str() + "0\r\n\r\n";

        // Every third round gives the pool 7 in place of 1024, and every second one writes the
        // chunk sizes with capital hex digits.
        const auto pool = std::make_shared<BufferPool>(round % 3 == 0 ? 7 : 1024);
        ChunkedEncodingParser parser(pool);
        std::string_view input = text;
        std::string output;
        readInto(parser, input, random() % 4096, output);
        while (!parser.isComplete() && !input.empty()) {
            ASSERT_EQ(parser.failure(), WebClientError::NoError);
            const std::size_t space = parser.getBufferSpace();
            // When the parser asks for a full read it must get its whole space. Otherwise a read
            // brings between 1 byte and that space, so size lines and line ends are cut at random
            // places.
            readInto(parser, input, parser.needsFullRead() ? space : 1 + random() % space, output);
        }
        ASSERT_TRUE(parser.isComplete() && input.empty() && !parser.hasSurplus()) << round;
        ASSERT_TRUE(output == content) << round;
    }
}

TEST(ChunkedEncodingParser, EndsOnlyWhereTheFramingSays)
{
    const struct {
        const char* wire;
        const char* output;
        WebClientError failure;
    } cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello", WebClientError::NoError},
        {"5\r\nhello\r\n\r\n\r\n", "hello", WebClientError::NoError},
        {"\r\n\r\n", "", WebClientError::NoError},
        // An empty line in place of a size ends the body only when the empty line follows it.
        {"5\r\nhello\r\n\r\n5\r\nworld\r\n0\r\n\r\n", "hello", WebClientError::BadFormat},
        {"5\r\nhello\r\n\r\nA: b\r\n\r\n", "hello", WebClientError::BadFormat},
        {" \r\n\r\n", "", WebClientError::BadFormat},
        {"5 \r\nhello\r\n0\r\n\r\n", "", WebClientError::BadFormat},
    };
    for (const auto& [wire, expected, failure] : cases) {
        SCOPED_TRACE(wire);
        // Reads of one byte and of 64 must give the same result, so the outcome does not depend on
        // where the input is split.
        for (const std::size_t readSize : {std::size_t{1}, std::size_t{64}}) {
            ChunkedEncodingParser parser(std::make_shared<BufferPool>(1024));
            std::string_view input = wire;
            std::string output;
            while (!input.empty() && !parser.isComplete() && parser.failure() == WebClientError::NoError)
                readInto(parser, input,
                         parser.needsFullRead() ? parser.getBufferSpace() : std::min(readSize, parser.getBufferSpace()),
                         output);
            // What was decoded before a fault is still handed out: "hello" arrives although the
            // line after it is wrong.
            EXPECT_EQ(output, expected);
            EXPECT_EQ(parser.failure(), failure);
            EXPECT_EQ(parser.isComplete(), failure == WebClientError::NoError);
        }
    }
}

TEST(ChunkedEncodingParser, AFailedSplitIsNotTheEndOfTheBody)
{
    // The pool is too small for the parser to split its buffer after "hello". The whole body with
    // its end is already in the input, yet the failure has to be reported, or a cut body would
    // pass as complete.
    ChunkedEncodingParser parser(std::make_shared<BufferPool>(1024, 8, 8));
    std::string_view input = "5\r\nhello\r\n0\r\n\r\n";
    std::string output;
    readInto(parser, input, 64, output);
    EXPECT_EQ(parser.failure(), WebClientError::OutOfMemory);
    EXPECT_FALSE(parser.isComplete());
}

} // namespace
} // namespace tervane::test
