/*
 * Tests the STUN message format byte by byte, reading and writing. The published vectors are
 * parsed and checked field by field, then rebuilt from their first attributes and sealed again,
 * which must give the same bytes. Further tests feed in handmade or damaged bytes: a message that
 * cannot be parsed must hold nothing, and isStunPacket() must turn it away.
 */
#include "tests/p2p/helpers.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

using namespace stun;

std::string fromHex(std::string_view hex)
{
    std::string bytes;
    // Takes two digits for each byte, so the text must have an even number of them.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// The test vectors of RFC 5769, sections 2.1 to 2.3.
constexpr std::string_view kPassword = "VOgYmcXo6WrTqBz/QlBxDz";
const std::string kRequest =
    fromHex("000100582112a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e74002400046e0001ff"
            "80290008932ff9b151263b36000600096576746a3a68367659202020000800149aeaa70cbfd8cb56781ef2b5b2d3f249"
            "c1b571a280280004e57a3bcf");
const std::string kIpv4Response =
    fromHex("0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220002000080001a147e112a643"
            "000800142b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96");
const std::string kIpv6Response =
    fromHex("010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220002000140002a1470113a9fa"
            "a5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf11784c97c8292c275bfe3ed4180280004c8fb0b4c");

const std::string kIdHex = "b7e7a701bc34d686fa87dfae";
// Depends on the string above, which is set first because globals in one file are initialized in
// order.
const TransactionId kId(fromHex(kIdHex));

/// The message as it was when it had `size` bytes. The vectors pad with blanks, so we cannot write them from scratch.
Message beginningOf(const std::string& whole, std::size_t size)
{
    std::string bytes = whole.substr(0, size);
    // The length field, bytes 2 and 3, counts what follows the 20-byte header, so a size of 76
    // gives 56. Writing the low byte is enough because these messages have bodies under 256 bytes.
    // The size must fall on the end of an attribute.
    bytes[3] = static_cast<char>(size - Message::kHeaderSize);
    return Message(bytes);
}

Message withAttribute(AttributeType type, std::string_view hex)
{
    Message message(MessageClass::SuccessResponse, Method::Binding, kId);
    // Stores the raw value without checking it, which lets tests build attributes that are too
    // short or contradict themselves.
    message.addAttribute(type, fromHex(hex));
    return message;
}

TEST(StunMessage, ReadsAndRewritesTheRfcRequest)
{
    ASSERT_TRUE(Message::isStunPacket(kRequest, true));
    const Message request(kRequest);
    EXPECT_EQ(request.getClass(), MessageClass::Request);
    EXPECT_EQ(request.getMethod(), Method::Binding);
    EXPECT_EQ(request.getTransactionId(), kId);
    EXPECT_TRUE(request.checkUsernameAndIntegrity("evtj:h6vY", kPassword));
    EXPECT_FALSE(request.checkUsernameAndIntegrity("evtj:h6v", kPassword));
    EXPECT_FALSE(request.checkUsernameAndIntegrity("evtj:h6vY", "another key"));

    std::vector<unsigned> types;
    for (auto attribute = request.firstAttribute(); attribute; attribute = request.nextAttribute(*attribute))
        types.push_back(static_cast<unsigned>(attribute->type));
    // In the order of the wire, with the integrity value (8) and the fingerprint (0x8028) last.
    EXPECT_EQ(types, (std::vector<unsigned>{0x8022, 0x24, 0x8029, 6, 8, 0x8028}));

    // The first 76 bytes end with the user name. Sealing adds 24 bytes of integrity and 8 of
    // fingerprint, which makes the full 108.
    EXPECT_EQ(seal(beginningOf(kRequest, 76), kPassword), kRequest);
}

TEST(StunMessage, ReadsAndRewritesTheRfcResponses)
{
    const std::pair<std::string, SocketAddress> cases[] = {
        {kIpv4Response, ipv4("192.0.2.1", 32853)},
        {kIpv6Response, SocketAddress(kFamilyIpv6, "2001:db8:1234:5678:11:2233:4455:6677", 32853)}};
    for (const auto& [bytes, mapped] : cases) {
        SCOPED_TRACE(mapped);
        EXPECT_TRUE(Message::isStunPacket(bytes, true));
        const Message response(bytes);
        EXPECT_EQ(response.getClass(), MessageClass::SuccessResponse);
        EXPECT_TRUE(response.checkIntegrity(kPassword));
        EXPECT_EQ(response.getMappedAddress(), mapped);

        // Keeps the header and the software attribute, 20 + 16 bytes. The id must survive, as an
        // IPv6 address is masked with it as well as with the cookie.
        Message rewritten = beginningOf(bytes, 36);
        rewritten.addXorMappedAddress(mapped);
        EXPECT_EQ(seal(rewritten, kPassword), bytes);
    }
}

TEST(StunMessage, WritesTypeBitsAndZeroPadding)
{
    // The two class bits sit among the method bits: 0xABC splits into 10101, 011 and 1100, and the
    // indication's 0 and 1 go in between, giving 0x2a7c.
    Message message(MessageClass::Indication, Method{0xABC}, kId);
    message.addAttribute(AttributeType::Software, std::string_view("abcde"));
    // The attribute keeps its true length of 5, while the message length of 12 counts the 4-byte
    // header and the value padded to 8.
    EXPECT_EQ(bytesOf(message), fromHex("2a7c000c2112a442" + kIdHex + "802200056162636465000000"));
    EXPECT_EQ(message.getClass(), MessageClass::Indication);
    EXPECT_EQ(message.getMethod(), Method{0xABC});
}

TEST(StunMessage, MalformedDatagramsAreHeldEmpty)
{
    const std::string rest = "2112a442" + kIdHex;
    const std::pair<const char*, std::string> cases[] = {
        {"short header", "00010000" + rest.substr(0, 30)},
        {"top bits", "40010000" + rest},
        {"declared length", "00010004" + rest},
        {"half an attribute header", "00010002" + rest + "0006"},
        {"no padding", "00010005" + rest + "0006000141"},
        {"value past the end", "00010008" + rest + "0006ffff41414141"},
        {"junk after the declared length", "00010000" + rest + "00"},
    };
    for (const auto& [name, hex] : cases) {
        SCOPED_TRACE(name);
        const Message message(fromHex(hex));
        EXPECT_FALSE(message.isValid());
        EXPECT_FALSE(message.firstAttribute());
        // Except in the first case the bytes contain the whole id, yet an invalid message shows
        // the default one, so it cannot be matched to a request.
        EXPECT_EQ(message.getTransactionId(), TransactionId());
        EXPECT_FALSE(Message::isStunPacket(fromHex(hex), true));
    }
}

TEST(StunMessage, NoDamagedCopyOfASignedMessagePassesAsIntact)
{
    // The fingerprint is the last attribute: a 4-byte header and a 4-byte checksum.
    const std::size_t fingerprintStart = kIpv6Response.size() - 8;
    for (std::size_t i = 0; i < kIpv6Response.size(); ++i) {
        SCOPED_TRACE(i);
        // Exactly sized, so that a sanitizer sees a read past the end.
        std::vector<char> bytes(kIpv6Response.begin(), kIpv6Response.end());
        // Each prefix, from the empty one up, is refused even when no fingerprint is asked for.
        EXPECT_FALSE(Message::isStunPacket(std::vector(bytes.begin(), bytes.begin() + i), false));

        // Flips two bits, so the byte is certain to change.
        bytes[i] ^= 0x14;
        EXPECT_FALSE(Message::isStunPacket(bytes, true));
        const Message message(bytes);
        // The result does not matter. The call makes the damaged address be read, where a
        // sanitizer can watch it.
        message.getMappedAddress();
        const bool inLengthField = i == 2 || i == 3;
        // The integrity value covers only what comes before it, so damage to the fingerprint
        // escapes it. The length bytes are left out as well, since the integrity calculation uses
        // an adjusted length.
        if (i < fingerprintStart && !inLengthField) {
            EXPECT_FALSE(message.checkIntegrity(kPassword));
        }
    }
}

TEST(StunMessage, FingerprintIsOnlyRequiredOnRequestButTheCookieAlways)
{
    std::string bare = bytesOf(Message(MessageClass::Request, Method::Binding, kId));
    EXPECT_TRUE(Message::isStunPacket(bare, false));
    EXPECT_FALSE(Message::isStunPacket(bare, true));
    // A fingerprint attribute without a value does not count as one.
    EXPECT_FALSE(Message::isStunPacket(bytesOf(withAttribute(AttributeType::Fingerprint, "")), true));
    // Spoils the last byte of the cookie, which fills bytes 4 to 7.
    bare[7] = 0;
    EXPECT_FALSE(Message::isStunPacket(bare, false));
}

TEST(StunMessage, AddressValuesMustFitTheirFamily)
{
    // The value reads as a zero byte, family 1 for IPv4, port 0x01bb = 443, and four address
    // bytes.
    EXPECT_EQ(withAttribute(AttributeType::MappedAddress, "000101bbc0000201").getMappedAddress(),
              ipv4("192.0.2.1", 443));
    // In turn: nothing at all, no port, no address, an unknown family, IPv6 with 4 address bytes,
    // and IPv4 with 16.
    for (const char* hex :
         {"", "0001", "000101bb", "000301bbc0000201", "000201bbc0000201", "000101bb00000000000000000000000000000001"})
        EXPECT_FALSE(withAttribute(AttributeType::XorMappedAddress, hex).getMappedAddress().isValid()) << hex;
}

TEST(StunMessage, ErrorCodesAreRangeCheckedAndReasonsCut)
{
    Message message(MessageClass::ErrorResponse, Method::Binding, kId);
    EXPECT_THROW(message.setErrorCode(299, ""), std::invalid_argument);
    EXPECT_THROW(message.setErrorCode(700, ""), std::invalid_argument);
    // The refused codes left no attribute behind, and a message without one reads as code 0.
    EXPECT_EQ(message.getErrorCode(), 0u);
    // Three bytes are too few for the four that come before the reason.
    EXPECT_EQ(withAttribute(AttributeType::ErrorCode, "000004").getErrorCode(), 0u);

    message.setErrorCode(401, std::string(100, 'x'));
    // Skips the header. The length 0x40 is 4 bytes plus the 60 that remain of the reason, and 401
    // is stored as the hundreds, 4, and the rest, 1.
    EXPECT_EQ(bytesOf(message).substr(20, 8), fromHex("0009004000000401"));
    std::string_view reason;
    EXPECT_EQ(message.getErrorCode(&reason), 401u);
    EXPECT_EQ(reason, std::string(60, 'x'));
}

} // namespace
} // namespace tervane::test
