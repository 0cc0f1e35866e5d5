/*
 * Checks the line-based text form of a session description. rewrite() reads a text and writes the
 * result again, so one string shows both what the reader kept and how the writer lays it out. Bad
 * input ends in one of two ways: the reader returns false and logs a reason, which shows as
 * "refused", or it throws, and the exception passes through rewrite(). Passwords must be masked
 * wherever the text reaches the log.
 */
#include "tests/p2p/helpers.h"
#include "tests/support/log_capture.h"
#include "tvcore/core/bad_format_error.h"
#include "tvcore/p2p/ice/session_description.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

using namespace ice;
using Type = DataObfuscator::Type;

std::string rewrite(const std::string& text)
{
    SessionDescription description;
    if (!readSessionDescription(text, description))
        return "refused";
    return writeSessionDescription(description.candidates, description.ufrag, description.password,
                                   description.obfuscationTypes);
}

TEST(SessionDescription, SurvivesARoundTrip)
{
    // Holds the edge values: priorities 0 and 4294967295, the largest in 32 bits, port 65535, and
    // a password with an equals sign, which shows that only the first one on a line separates.
    const std::string text = "candidate=UDP_0_10.0.0.1:5_203.0.113.5:3478 1 UDP 2130706177 10.0.0.1 5 typ host\n"
                             "candidate=b 1 UDP 4294967295 2001:db8::1 65535 typ srflx\n"
                             "candidate=c 1 UDP 1 10.0.0.3 1 typ prflx\n"
                             "candidate=d 1 UDP 0 10.0.0.4 1 typ relay\n"
                             "userfrag=ab$!\npassword=x=y\nobfuscate=pad32\n";
    EXPECT_EQ(rewrite(text), text);
}

TEST(SessionDescription, ReaderIsLenientAboutLayout)
{
    EXPECT_EQ(rewrite("\nother=1\r\n candidate = f 1 udp 7 10.0.0.1 9 typ host raddr x\r\nuserfrag=old\n\n"
                      "userfrag= new \r\nobfuscate=none,PAD32, pad32,rot13\npassword=p"),
              "candidate=f 1 UDP 7 10.0.0.1 9 typ host\nuserfrag=new\npassword=p\nobfuscate=pad32\n");
}

TEST(SessionDescription, TheTypeNoneIsNeverWritten)
{
    EXPECT_EQ(writeSessionDescription({}, "u", "p", {Type::None}), "userfrag=u\npassword=p\nobfuscate=\n");
    // A type without a name is written as its number.
    EXPECT_EQ(writeSessionDescription({}, "u", "p", {Type::None, Type::Pad32, Type{7}}),
              "userfrag=u\npassword=p\nobfuscate=pad32,7\n");
}

TEST(SessionDescription, BadLinesAreRefusedWithTheirReason)
{
    const std::pair<const char*, const char*> cases[] = {
        {"userfrag=u\n\r\n", "has no '=' char"},
        {"candidate=f 1 UDP 7 10.0.0.1 9 typ", "Candidate type string is empty"},
        {"candidate=f 2 UDP 7 10.0.0.1 9 typ host", "Invalid candidate line"},
        {"candidate=f 1 TCP 7 10.0.0.1 9 typ host", "Invalid candidate line"},
        {"candidate=f 1 UDP 7 10.0.0.1  9 typ host", "Invalid candidate line"},
        {"candidate=f 1 UDP 7 10.0.0.1 65536 typ host", "Invalid candidate line"},
        {"candidate=f 1 UDP 7 10.0.0.1 4294967295 typ host", "Invalid candidate line"},
        {"userfrag= ", "Empty user frag line"},
        {"password=", "Empty password line"},
    };
    for (const auto& [text, reason] : cases) {
        // A new capture for each case, so that a reason logged by an earlier one cannot satisfy
        // the check.
        const LogCapture log;
        EXPECT_EQ(rewrite(text), "refused") << text;
        EXPECT_TRUE(log.contains(reason)) << text;
    }

    EXPECT_THROW(rewrite("candidate=f 1 UDP -7 10.0.0.1 9 typ host"), BadFormatError);
    // This port is 2^32 + 1 and throws, where 65536 and 4294967295 above are merely refused. Cut
    // to 32 bits, it would pass as port 1.
    EXPECT_THROW(rewrite("candidate=f 1 UDP 7 10.0.0.1 4294967297 typ host"), BadFormatError);
    EXPECT_THROW(rewrite("candidate=f 1 UDP 7 10.0.0.1 9 typ HOST"), BadFormatError);
    EXPECT_THROW(rewrite("candidate=f 1 UDP 7 example 9 typ host"), std::invalid_argument);
}

TEST(SessionDescription, PasswordsAreMaskedWhateverTheLayout)
{
    // Everything after the first equals sign is replaced, including the carriage return, while the
    // blanks before it stay.
    EXPECT_EQ(maskPasswords("userfrag=u\n password = a=b\r\n\npassword=c"),
              "userfrag=u\n password =***\n\npassword=***");

    const LogCapture log;
    // There is no newline here: the password follows a bare carriage return, behind a broken
    // candidate. The refusal logs the text, and the mask must still find the password in it.
    EXPECT_EQ(rewrite("candidate=f 1 UDP\rpassword=secret\r"), "refused");
    EXPECT_TRUE(log.contains("password=***"));
    EXPECT_FALSE(log.contains("secret"));
}

} // namespace
} // namespace tervane::test
