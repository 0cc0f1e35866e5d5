/*
 * Tests which requests get an Authorization or a Cookie field. An authenticator is given
 * challenges and then asked for the value it would send to a URL. The cookie tests put Set-Cookie
 * values from made-up responses into one store and read back the Cookie field that it adds to a
 * request. Time in the store comes from a manual clock, so expiry happens just when a test
 * advances it.
 */
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/web/call.h"
#include "tvcore/web/auth/basic_client_auth_scheme.h"
#include "tvcore/web/auth/scheme_client_authenticator.h"
#include "tvcore/web/cookies/memory_cookie_store.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

std::string authorizationFor(WebClientAuthenticator& authenticator, const std::string& url)
{
    // The start value tells an authenticator that writes nothing from one that writes an empty
    // value.
    std::string value = "none";
    authenticator.getAuthorization("GET", url, value);
    return value;
}

TEST(Authentication, AChallengeCoversItsOriginOnly)
{
    const auto authenticator = basicAuthenticator("Aladdin", "open sesame");
    EXPECT_EQ(authorizationFor(*authenticator, "https://dvr/a"), "none");
    ASSERT_TRUE(authenticator->challenge("https://dvr/a", "Basic realm=\"WallyWorld\""));
    // The value is the Base64 form of "Aladdin:open sesame". The path and query differ from those
    // of the challenge, which does not matter within one origin.
    EXPECT_EQ(authorizationFor(*authenticator, "https://dvr/b?c"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The scheme, the port and the full host name all belong to the origin, so a host that merely
    // begins with the same letters gets nothing.
    for (const char* url : {"http://dvr/a", "https://dvr:8443/a", "https://dvr.evil/a"})
        EXPECT_EQ(authorizationFor(*authenticator, url), "none") << url;

    // The challenge is accepted even with an empty user name, but no credentials follow from it.
    const auto nobody = basicAuthenticator("", "x");
    ASSERT_TRUE(nobody->challenge("https://dvr/", "Basic realm=r"));
    EXPECT_EQ(authorizationFor(*nobody, "https://dvr/"), "none");
}

TEST(Authentication, TheNewestAcceptedChallengeGivesTheRealm)
{
    // The realm comes back as the user name, so the authorization shows which challenge is in
    // force.
    struct RealmAsUser : CredentialsProvider {
        bool getCredentials(const std::string&, const std::string& realm, Credentials& credentials) override
        {
            credentials = {realm, ""};
            return true;
        }
    };
    SchemeClientAuthenticator authenticator;
    authenticator.addScheme(std::make_shared<BasicClientAuthScheme>(std::make_shared<RealmAsUser>()));

    EXPECT_TRUE(authenticator.challenge("http://dvr/", "Basic realm=old"));
    // Scheme and parameter names ignore case, the last realm wins, and the comma inside the quotes
    // does not separate parameters.
    EXPECT_TRUE(authenticator.challenge("http://dvr/", "bAsIc  REALM=first, charset=x, realm=\"a, b\""));
    // A refused challenge must leave the accepted one in place, which the authorization after the
    // loop confirms.
    for (const char* refused : {"Digest realm=r", "Basics realm=r", "Basic", "Basic realm=\"\"", "Basic x, realm=r"})
        EXPECT_FALSE(authenticator.challenge("http://dvr/", refused)) << refused;
    EXPECT_EQ(authorizationFor(authenticator, "http://dvr/"), makeBasicAuthorization({"a, b", ""}));
}

struct Cookies : testing::Test {
    void set(const Uri& url, StringSection value)
    {
        MessageHeaders response(200, "OK", "HTTP/1.1");
        response.addField("Set-Cookie", value);
        store.storeResponseCookies(url, response);
    }

    std::string sentTo(const Uri& url)
    {
        MessageHeaders request("GET", "/", "HTTP/1.1");
        // The last argument says whether the request is secure. It follows the scheme here, and
        // cookies marked Secure depend on it.
        store.addRequestCookies(url, request, url.scheme() == "https");
        return request.findField("Cookie").value().toString();
    }

    // Members are initialised in the order they are declared, so the clock has to stand before the
    // store that takes it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MemoryCookieStore store{clock};
};

TEST_F(Cookies, GoWhereTheirScopeSays)
{
    set("https://x.y.z:8443/api/login?q", "own=1");
    set("https://x.y.z/", "wide = 2 ; DOMAIN=.y.z; path=/api; HttpOnly");
    set("https://x.y.z/", "tls=3; Secure");
    set("http://10.0.0.1/", "ip=4");
    // The port given here does not restrict the cookie: it goes to port 80 below, and to a
    // subdomain of relay.y.z as well.
    store.storeSessionCookie("relay.y.z:443", "session", "5");

    // The cookie "own" was set through port 8443 and is sent to the default port, as ports play no
    // part in the scope.
    EXPECT_EQ(sentTo("https://x.y.z/api/login/more"), "own=1; wide=2; tls=3");
    // Without a Path attribute the whole path of the setting URL counts, /api/login, so "own" is
    // not sent to /api/cameras. "tls" stays away because the request is plain http.
    EXPECT_EQ(sentTo("http://x.y.z:81/api/cameras"), "wide=2");
    // A path matches at whole segments, so /api does not cover /apix.
    EXPECT_EQ(sentTo("http://x.y.z/apix"), "");
    // A cookie without a Domain attribute belongs to its exact host, and the end of "wx.y.z" does
    // not make it x.y.z.
    EXPECT_EQ(sentTo("https://wx.y.z/api/login"), "wide=2");
    EXPECT_EQ(sentTo("http://a.relay.y.z/"), "session=5");
    EXPECT_EQ(sentTo("http://10.0.0.1:80/"), "ip=4");
    EXPECT_EQ(sentTo("http://11.0.0.1/"), "");
}

TEST_F(Cookies, RefusalsAreLoggedWithoutSecrets)
{
    const LogCapture log;
    for (const char* value : {"a=SECRET; Domain=q.z", "a=SECRET; Domain=z", "a=SECRET; Max-Age=1x",
                              "a=SECRET; Expires=soon", "a=", "=SECRET"})
        set("http://x.y.z/?token=SECRET", value);
    set("http://localhost/", "a=SECRET");
    set("http://x_x.y.z/", "a=SECRET; Domain=y.z");

    // The joined text is empty just when each of the three is, so none of the refused cookies was
    // kept.
    EXPECT_EQ(sentTo("http://x.y.z/") + sentTo("http://q.z/") + sentTo("http://localhost/"), "");
    // The query of the URL held a secret too, and the message has to show the URL without it.
    EXPECT_EQ(log.count("Attempt to set cookie on domain q.z from URL http://x.y.z/"), 1u);
    EXPECT_EQ(log.count("Failed to parse domain"), 2u);
    EXPECT_EQ(log.count("Failed to parse cookie descriptor"), 2u);
    EXPECT_FALSE(log.contains("SECRET")) << log.text();
}

TEST_F(Cookies, ExpireAndAreReplacedInPlace)
{
    const Uri url = "http://y.z/";
    // The age of "d" is far beyond 64 bits and has to count as very long instead of wrapping
    // round. The second "a" takes the place of the first, so it still leads the list.
    for (const char* value : {"a=1", "b=1", "c=1", "d=1; Max-Age=99999999999999999999999", "a=2; Max-Age=60"})
        set(url, value);
    EXPECT_EQ(sentTo(url), "a=2; b=1; c=1; d=1");

    set(url, "b=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    set(url, "c=gone; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Max-Age=0");
    // "b" went because its date has passed, and "c" because Max-Age=0 outranks its date in 2100.
    // "a" has a second left after this step and is gone once its age reaches 60.
    clock->advance(Duration::seconds(59));
    EXPECT_EQ(sentTo(url), "a=2; d=1");
    clock->advance(Duration::seconds(1));
    EXPECT_EQ(sentTo(url), "d=1");
    clock->advance(Duration::days(20000));
    EXPECT_EQ(sentTo(url), "d=1");
}

} // namespace
} // namespace tervane::test
