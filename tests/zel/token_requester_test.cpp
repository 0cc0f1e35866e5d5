/*
 * Puts raw HTTP replies before an HttpStreamTokenRequester and checks what it tells its caller. A
 * test sends a request through the fixture, answers it with response text, and compares the lines
 * that onResult has collected. Each callback adds one line, so a missing or repeated callback
 * fails the comparison just as a wrong token does.
 */
#include "tests/support/log_capture.h"
#include "tests/zel/scripted_network.h"
#include "tests/zel/wire.h"
#include "tvcore/cloud/http_stream_token_requester.h"
#include "tvcore/web/http_client.h"

namespace tervane::test {
namespace {

class TokenRequester : public ScriptedNetwork {
protected:
    static std::string reply(const std::string& body, const std::string& status = "200 OK")
    {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    void request() { request(*requester); }
    void request(StreamTokenRequester& to) { to.requestToken(caller, makeDelegate<&TokenRequester::onResult>(this)); }

    void onResult(StreamTokenRequester::Outcome outcome, const std::string& token, Duration validity)
    {
        using enum StreamTokenRequester::Outcome;
        // The action is moved out of the member first, so it runs for one result only, even if it
        // asks again. It also runs before the token is read, so the token must outlive a requester
        // that the action destroys.
        if (const auto action = std::exchange(afterResult, nullptr))
            action();
        const char* failure = outcome == Refused ? "refused" : outcome == Unreached ? "unreached" : "";
        results.push_back(failure + token + " " + std::to_string(validity.totalSeconds()));
    }

    const std::string granted = reply(R"({"content": {"token": "s3cret", "expires": 300}})");
    std::shared_ptr<StreamTokenRequester> requester = std::make_shared<HttpStreamTokenRequester>(reactor, service, "3");
    LivenessToken caller;
    std::function<void()> afterResult;
    Lines results;
};

TEST_F(TokenRequester, EveryReplyGivesOneResultAndNoTokenIsLogged)
{
    const LogCapture log;
    // Edges: 299 still grants and 300 does not, 12.9 seconds become 12, and a missing or
    // non-numeric expiry gives 0 but keeps the token.
    const std::pair<std::string, const char*> cases[] = {
        {granted, "s3cret 300"},
        {reply(R"({"content": {"token": "s3cret"}})", "299 Fine"), "s3cret 0"},
        {reply(R"({"content": {"token": "s3cret", "expires": 12.9}})"), "s3cret 12"},
        {reply(R"({"content": {"token": "s3cret", "expires": "soon"}})"), "s3cret 0"},
        {reply(R"({"content": {"token": "s3cret"}})", "300 Multiple Choices"), "refused 0"},
        {reply(R"({"content": {"token": "", "expires": 300}})"), "refused 0"},
        {reply(R"({"content": {}})"), "refused 0"},
        {reply(R"({"error": "no licence"})"), "refused 0"},
        {reply("<html>"), "refused 0"},
        {"HTTP/1.1 204 No Content\r\n\r\n", "refused 0"},
        {kEndlessOk + std::string(kMaxCollectedBodySize + 1, ' '), "refused 0"},
        {reply("", "403 Forbidden"), "refused 0"},
        {reply("", "501 Not Implemented"), "refused 0"},
        // A web API that fails in itself, a gateway that cannot reach it, or one not ready yet, is no refusal.
        {reply("", "500 Internal Server Error"), "unreached 0"},
        {reply("", "502 Bad Gateway"), "unreached 0"},
        {reply("", "503 Service Unavailable"), "unreached 0"},
        {reply("", "504 Gateway Timeout"), "unreached 0"},
        {"not HTTP\r\n\r\n", "unreached 0"},
    };
    for (const auto& [text, expected] : cases) {
        results.clear();
        request();
        answer("GET /api/cameras/3/gettoken ", text);
        // The reply is cut to 100 characters because one of them is longer than
        // kMaxCollectedBodySize.
        EXPECT_EQ(results, Lines{expected}) << text.substr(0, 100);
    }
    EXPECT_TRUE(log.contains("No token in gettoken response, error is \"no licence\""));
    EXPECT_FALSE(log.contains("s3cret")) << log.text();
}

TEST_F(TokenRequester, CameraIdCannotChangeTheRequest)
{
    // The "%41" must arrive as it stands, neither decoded nor escaped again. The slash, question
    // mark, blank and line break must be escaped, or they would end the path segment or the
    // request line.
    requester = std::make_shared<HttpStreamTokenRequester>(reactor, service, "00:1a%41+&/?#\\ \r\n\x7F\xE9");
    request();
    answer("GET /api/cameras/00:1a%41+&%2F%3F%23%5C%20%0D%0A%7F%E9/gettoken ",
           "HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n");
    answer("GET /moved ", granted);
    EXPECT_EQ(results, Lines{"s3cret 300"});
}

TEST_F(TokenRequester, OnlyTheLatestLivingCallerIsAnswered)
{
    request();
    const Request dropped = takeRequest("GET");
    request();
    // The first request was replaced by the second, so its late reply must stay silent. Renewing
    // the caller then silences the second one too.
    feed(*dropped.socket, granted);
    caller.renew();
    answer("GET", granted);
    EXPECT_EQ(results, Lines{});
}

TEST_F(TokenRequester, CallbackMayAskAgainOrDestroyTheRequester)
{
    afterResult = [this] { request(); };
    request();
    answer("GET", kNotFound);
    afterResult = [this] { requester.reset(); };
    // This answers the request that was made inside the first callback.
    answer("GET", granted);
    // The parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(results, (Lines{"refused 0", "s3cret 300"}));
}

// A web API that takes connections and never answers holds each request for its whole response time-out.
TEST_F(TokenRequester, RequestsToASilentWebApiHoldUpNoOtherRequest)
{
    constexpr int kStreams = 40;
    // One requester answers only its latest request, so 40 pending requests need 40 requesters,
    // kept alive here.
    std::vector<std::shared_ptr<StreamTokenRequester>> silent;
    for (int i = 0; i < kStreams; ++i) {
        silent.push_back(std::make_shared<HttpStreamTokenRequester>(reactor, service, std::to_string(i)));
        request(*silent.back());
    }
    run();
    const auto other = httpClient->createRequest("GET", "http", kOtherHost, "/api/system/time");
    other->send(nullptr, 0);
    EXPECT_TRUE(hasRequest("GET /api/system/time "));
    EXPECT_EQ(results, Lines{});
}

} // namespace
} // namespace tervane::test
