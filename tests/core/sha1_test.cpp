/*
 * Compares SHA-1 with Python's hashlib and with published digests, and HMAC with the cases of RFC
 * 2202. The hash is fed in pieces, finalized once and then only read, while computeHmac does its
 * work in a single call.
 */
#include "tvcore/core/sha1.h"

#include "tests/support/peer_process.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

std::string toHex(const Sha1::Digest& digest)
{
    std::string hex;
    // The high half of the byte comes first.
    for (const std::uint8_t byte : digest)
        hex += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
    return hex;
}

TEST(Sha1, AgreesWithPythonAtEveryPaddingLength)
{
    // Python prints one digest per line for lengths 0 to 130, in the order in which the loop below
    // reads them.
    test::PeerProcess python({test::kPython, "-c",
                              "import hashlib\n"
                              "for n in range(131): print(hashlib.sha1(bytes(range(120, 120 + n))).hexdigest())"});
    std::string message;
    for (int length = 0; length <= 130; ++length) {
        Sha1 hash;
        // Two uneven pieces make the hash carry a partly filled block between updates: 130 bytes
        // arrive as 43 and 87, with block ends at 64 and 128.
        hash.update(message.substr(0, length / 3));
        hash.update(message.substr(length / 3));
        EXPECT_EQ(toHex(hash.finalize()), python.readLine()) << length;
        // Grows the message after the comparison, so it holds exactly "length" bytes at the top of
        // the loop. The values run past 127 and so cover negative chars too.
        message += static_cast<char>(120 + length);
    }
}

TEST(Sha1, DigestAppearsWithFinalizeAndThenStays)
{
    Sha1 hash;
    hash.update(std::string(1000000, 'a'));
    // Until finalize the digest range is empty.
    EXPECT_EQ(hash.digestBegin(), hash.digestEnd());
    hash.finalize();
    // After finalize even an empty update is refused, and a second finalize returns the same
    // digest without padding again.
    EXPECT_THROW(hash.update({}), std::logic_error);
    EXPECT_EQ(toHex(hash.finalize()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(hash.digestSize(), 20u);
}

TEST(Hmac, GivesThePublishedResults)
{
    std::string countingKey;
    for (char byte = 1; byte <= 25; ++byte)
        countingKey += byte;
    // The last two cases of RFC 2202 have a long key, which stands for its digest.
    Sha1 longKey;
    // An 80-byte key exceeds the 64-byte block. HMAC replaces such a key by its digest, which the
    // caller must do here.
    longKey.update(std::string(80, '\xaa'));
    longKey.finalize();
    const std::string hashedKey(longKey.digestBegin(), longKey.digestEnd());

    const struct {
        std::string key, message, expected;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {countingKey, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {hashedKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {hashedKey, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
        {std::string(64, '\0'), "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(computeHmac(c.message, c.key)), c.expected);
    // One byte more than a block is rejected, not hashed silently.
    EXPECT_THROW(computeHmac({}, std::string(65, 'k')), std::logic_error);
}

} // namespace
} // namespace tervane
