/*
 * Plays scripted server bytes to the HTTP client in two ways: a session of GET requests that carry
 * cookies, credentials and redirects from one to the next, and one POST whose response is played
 * in pieces and then whole. Both build a Network from the script, feed it the steps, wait until
 * every timeout has passed and then hold each Call to checkEnd. A Network is declared before its
 * calls, so they are destroyed first.
 */
#include "tests/fuzz/network.h"
#include "tests/web/call.h"

#include <utility>

namespace tervane::test::fuzz {

namespace {

void checkEnd(const Call& call)
{
    // Comes first, because ends[0] is read below.
    require(call.ends.size() == 1, "a request ends exactly once");
    require(call.responses <= 1, "a request has one response at most");
    const bool succeeded = call.ends[0] == WebClientError::NoError;
    require(succeeded == call.sink->hasEnded(), "the body ends cleanly on success, and only then");
    if (!succeeded)
        return;
    const MessageHeaders& head = call.response->headers();
    // Only Content-Length framing declares a size. A chunked body or one that lasts until the
    // connection closes has none to compare.
    if (head.hasBody("GET") && !head.isChunked() && head.findField(HttpHeader::ContentLength))
        require(call.body.size() == head.contentLength(), "a body has its declared length");
}

/// Requests follow one another for as long as the script lasts, with the cookies and the challenges of those before.
/// 'p' pauses the consumer of the body and 'r' resumes it. Odd variants go through a proxy.
bool playSession(const Script& script)
{
    Network network(script);
    network.enableCookies();
    network.client->setAuthenticator(basicAuthenticator("user", "secret"));
    if (script.variant & 1)
        network.connectors->setProxy("proxy.test", 8080, basicAuthenticator("agent", "secret"));

    std::vector<std::unique_ptr<Call>> calls;
    for (const Script::Step& step : script.steps) {
        // At most one request is open at a time, and it is calls.back(). A step that finds it
        // ended starts the next one, which its bytes then answer.
        if (calls.empty() || calls.back()->hasEnded()) {
            auto request = network.client->createRequest("GET", "http", "a.dvr.test", "/a/b?c");
            request->setFollowRedirects(true);
            calls.emplace_back(std::make_unique<Call>(network.reactor, std::move(request)))->send();
        }
        if (step.action == 'p' || step.action == 'r')
            calls.back()->pause(step.action == 'p');
        network.play(step);
    }

    // checkEnd wants an end from each call, so no consumer may stay paused while the timeouts run
    // out.
    for (const auto& call : calls)
        call->pause(false);
    network.outwait();
    for (const auto& call : calls)
        checkEnd(*call);
    return !calls.empty() && calls.back()->outcome() == "200";
}

std::vector<std::string> sessionSeeds()
{
    const std::string hello = ".HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    const std::string noBody = "Content-Length: 0\r\n\r\n";
    // In each step the first character is the action and the rest is what the server sends. The
    // three redirects and the final hello answer a single call, while the last hello after the 401
    // answers a second one.
    return {
        makeInput(0, {".HTTP/1.1 200 OK\r\n"
                      "Set-Cookie: a=b; Domain=dvr.test; Path=/a; Expires=Sun, 06 Nov 2094 08:49:37 GMT\r\n"
                      "Set-Cookie: c=d; Max-Age=60; Secure; expires=06-Nov-94 08:49:37 +0100\r\n" +
                          noBody,
                      hello}),
        makeInput(0, {".HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"a\\\"b\", x=y\r\n" + noBody, hello, hello}),
        makeInput(
            0, {".HTTP/1.1 302 Found\r\nLocation: ../d/./e?f#g\r\nConnection: close\r\n" + noBody,
                ".HTTP/1.1 307 There\r\nLocation: http://10.0.0.1:81/\r\n" + noBody,
                ".HTTP/1.1 301 Moved\r\nLocation: //dvr.test:8000\r\nSet-Cookie: a=b; Domain=1\r\nSet-Cookie: c=d\r\n" +
                    noBody,
                hello}),
        makeInput(1, {".HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=p\r\nProxy-Connection: close\r\n" + noBody,
                      hello}),
        makeInput(0, {"e", "pHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "*1\r\na\r\n", "r0\r\n\r\n"}),
    };
}

std::pair<std::string, std::string> outcomeAndBody(const Script& script)
{
    Network network(script);
    // Not a GET, which would be repeated on another connection.
    Call call(network.reactor, network.service->createRequest("POST", "/"));
    call.send();
    for (const Script::Step& step : script.steps) {
        call.pause(step.action == 'p');
        // Only the last step closes the connection, and other actions are dropped, since a reset
        // or a silence halfway has no counterpart in the whole response.
        network.play({&step == &script.steps.back() ? 'e' : '.', step.bytes});
    }
    call.pause(false);
    network.outwait();
    checkEnd(call);
    // How much of a body arrives before a failure may depend on the cuts, so it is compared only
    // after success.
    return {call.outcome(), call.ends[0] == WebClientError::NoError ? call.body : ""};
}

/// One response, once in pieces and once whole. The consumer is paused during a step 'p'.
bool playBody(const Script& script)
{
    // With no step the connection would never be closed, while the whole response, though empty,
    // would still close it.
    if (script.steps.empty())
        return false;
    Script whole("");
    whole.steps = {{'.', script.joined()}};
    const auto result = outcomeAndBody(script);
    require(result == outcomeAndBody(whole), "where a response is cut makes no difference");
    return result.first == "200";
}

std::vector<std::string> bodySeeds()
{
    // The cuts fall inside tokens: "Content-Le" is continued by "ngth: 5" after the action 'p'.
    return {
        makeInput(0, {".HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Le", "pngth: 5\r\n\r\nhe", ".llo"}),
        makeInput(0, {".HTTP/1.0 200 OK\nA: b\n c\n\nuntil", ". the end"}),
        makeInput(0, {".HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe", "pllo\r", ".\n1E00\r\n",
                      "*" + std::string(160, 'a'), ".\r\n0\r\n\r\n"}),
    };
}

} // namespace

const Target kHttpTarget{"http", playSession, sessionSeeds};
const Target kHttpBodyTarget{"http_body", playBody, bodySeeds};

} // namespace tervane::test::fuzz
