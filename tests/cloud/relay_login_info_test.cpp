/*
 * Feeds literal reply texts to RelayLoginInfo::parse and checks what comes back for a complete
 * reply, for replies that leave settings out and for replies that must give no result.
 */
#include "tvcore/cloud/relay_login_info.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

using namespace std::string_literals;

TEST(RelayLoginInfo, SettingsAndCookiesAreReadUpToTheFirstEmptyLine)
{
    // Names with a leading $ are settings, the others cookies. Only the first = splits a line, so
    // $SSOTKP=ab=c gives ab=c.
    const auto info = RelayLoginInfo::parse(
        "relay.example:8443\n$SSOTKP=ab=c\n$PROTOCOL=HTTP\n$OTHER=x\nRELAY_SESSION=LoCaL\nID=x y\n\nrubbish");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->host, "relay.example:8443");
    EXPECT_EQ(info->ssoToken, "ab=c");
    EXPECT_EQ(info->protocol, "http");
    EXPECT_TRUE(info->local);
    EXPECT_EQ(info->cookies, (decltype(info->cookies){{"RELAY_SESSION", "LoCaL"}, {"ID", "x y"}}));
}

TEST(RelayLoginInfo, WhatIsMissingMeansARemoteRelayOverTls)
{
    // The second reply shows that RELAY_SESSION must match as a whole: LoCaL counts as local
    // above, but locally does not.
    for (const char* reply : {"relay.example", "relay.example\nRELAY_SESSION=locally\n"}) {
        const auto info = RelayLoginInfo::parse(reply);
        ASSERT_TRUE(info) << reply;
        EXPECT_EQ(info->protocol, "https");
        EXPECT_FALSE(info->local);
    }
}

TEST(RelayLoginInfo, MalformedAndHostileRepliesAreRefused)
{
    // The s suffix keeps each literal's length, so the NUL in h\0i reaches the parser instead of
    // ending the text there.
    for (const std::string& reply : {""s, "\nID=x"s, "h\nID"s, "h\n=x"s, "h\nID="s, "h\n$OTHER="s, "h\r\nID=x"s,
                                     "h/path"s, "h i"s, "h\0i"s, "h\n$SSOTKP=a b"s, "h\n$SSOTKP=a\r"s,
                                     "h\nID=x\rEvil: 1"s, "h\nI\x7F=x"s, "h\n$PROTOCOL=ftp"s, "h\n$PROTOCOL=https\r"s})
        EXPECT_FALSE(RelayLoginInfo::parse(reply)) << testing::PrintToString(reply);
}

} // namespace
} // namespace tervane
