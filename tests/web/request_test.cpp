/*
 * Checks the request state machine, BasicWebServiceClient and HttpExchange byte by byte, without a
 * network. ScriptedClient supplies sockets that record what is sent and play back replies, and a
 * reactor that moves only when a test calls run, runOne, advance or a helper such as reply. A
 * typical test makes a call, runs the reactor so that the request goes out, replies or hangs up,
 * and then compares the outcome, the bytes sent and the state of the connections. Time is
 * simulated, so advancing by an hour costs nothing and brings out timers left behind.
 */
#include "tests/support/log_capture.h"
#include "tests/web/scripted_client.h"
#include "tvcore/web/basic_web_service_client.h"
#include "tvcore/web/cookies/memory_cookie_store.h"
#include "tvcore/web/http_exchange.h"

namespace tervane::test {
namespace {

using State = WebClientRequest::State;

// Offers Digest before Basic, so an authenticator that knows only Basic has to look past the first
// field. The zero length completes the response at once.
const std::string kChallenge = "HTTP/1.1 401 Who\r\nWWW-Authenticate: Digest realm=r\r\n"
                               "WWW-Authenticate: Basic realm=r\r\nContent-Length: 0\r\n\r\n";

// The request must contain a complete head. The first blank line is taken, so a body may contain
// further ones.
std::string bodyOf(const std::string& request)
{
    return request.substr(request.find("\r\n\r\n") + 4);
}

// Announces three body bytes but does not include them. A test appends "end" when the redirect
// should reach the caller as a complete response; without it the body stays unread. The lower-case
// field name checks that case is ignored.
std::string redirectTo(const std::string& location)
{
    return "HTTP/1.1 302 Found\r\nConnection: keep-alive\r\nlocation: " + location + "\r\nContent-Length: 3\r\n\r\n";
}

TEST(Request, GoesOutInOneWriteToItsDestination)
{
    ScriptedClient web;
    Call call(web.reactor, web.client->createRequestWithDestination("PUT", "http", "a.b:81", "other.test:82", "/x?y"));
    call.request->setCloseConnection();
    // Asking twice must still give a single Connection field.
    call.request->setCloseConnection();
    call.send(std::string("data"));
    // A request can be sent once only; a second send throws and leaves the first one intact.
    EXPECT_THROW(call.send(), std::logic_error);
    EXPECT_EQ(call.request->getState(), State::WaitingForConnection);
    web.run();

    // The connection goes to the destination, other.test:82, while the Host field names the
    // authority, a.b:81.
    EXPECT_EQ(web.socket().peer.toString(), "10.0.0.2:82");
    EXPECT_EQ(web.socket().sent,
              "PUT /x?y HTTP/1.1\r\nHost: a.b:81\r\nConnection: close\r\nContent-Length: 4\r\n\r\ndata");
    // Head and body have to share one write.
    EXPECT_EQ(web.socket().sendCount, 1);
    web.reply("HTTP/1.1 204 None\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(call.request->getState(), State::Sent);
    // The reply offers keep-alive, but the request asked for a close, and that decides.
    EXPECT_TRUE(web.sockets->isReleased(0));
}

TEST(Request, StreamsChunksAndSkipsAnEmptyOne)
{
    ScriptedClient web;
    const auto call = web.make("POST");
    call->startStreaming();
    // A chunk of size zero marks the end of a chunked body, so writing this empty piece as a chunk
    // would cut off what follows it.
    BufferChain empty = web.chain("x");
    empty.truncate(0);
    call->push(web.chain(std::string(26, 'a')));
    call->push(std::move(empty));
    call->push(web.chain(std::string(3000, 'b')));
    // The body is still open, so the wait for a response must not have started: even an hour later
    // the request is sending.
    web.reactor->advance(Duration::hours(1));
    EXPECT_EQ(call->request->getState(), State::Sending);
    call->endBody();
    web.run();

    // Chunk sizes are hexadecimal: 26 is 1A and 3000 is BB8.
    EXPECT_EQ(bodyOf(web.socket().sent),
              "1A\r\n" + std::string(26, 'a') + "\r\nBB8\r\n" + std::string(3000, 'b') + "\r\n0\r\n\r\n");
    EXPECT_EQ(call->request->getState(), State::Sent);
    web.reply(kHello);
    EXPECT_EQ(call->outcome(), "200");
    EXPECT_EQ(web.pool().freeCount(), 1u);
}

TEST(Request, AStreamedBodyHasToMatchItsContentLength)
{
    // With a length of 4, "four" fits and merely gets no answer. "two" is one byte short when the
    // body ends. "seven" is one byte too long, so none of it may be sent.
    const struct {
        const char* content;
        const char* outcome;
        const char* sent;
    } cases[] = {{"four", "ResponseTimeout", "four"}, {"two", "WriteFailed", "two"}, {"seven", "WriteFailed", ""}};
    for (const auto& [content, outcome, sent] : cases) {
        ScriptedClient web;
        const auto call = web.make("POST");
        call->request->headers().addField("content-length", 4u);
        call->startStreaming();
        // Sends the head before any content, so that bodyOf finds its blank line even when the
        // content is refused.
        web.run();
        call->push(web.chain(content));
        call->endBody();
        // The failure must be reported later from the reactor, since the producer may not expect
        // its request to end while it is still pushing.
        EXPECT_FALSE(call->hasEnded()) << "not inside the producer's call";
        web.reactor->advance(Duration::seconds(60));
        EXPECT_EQ(call->outcome(), outcome);
        EXPECT_EQ(bodyOf(web.socket().sent), sent);
    }
}

TEST(Request, AFailedWriteFailsItAndItsProducer)
{
    // Each round lets the error hit a later write, after zero, one or two good ones.
    for (int goodWrites = 0; goodWrites < 3; ++goodWrites) {
        ScriptedClient web;
        web.sockets->onCreate = [&](ScriptedSocket& socket) { socket.holdSends(true); };
        const auto call = web.make("PUT");
        call->startStreaming();
        call->push(web.chain("x"));
        call->endBody();
        web.run();
        web.socket().holdSends(false);
        // Steps one task at a time until sendCount is goodWrites + 1; for 2 it stops at a count of
        // 3. Running freely would finish the writes before the failure is set.
        while (web.socket().sendCount <= goodWrites)
            ASSERT_TRUE(web.reactor->runOne());
        web.socket().failSends(kErrorConnectionReset);
        web.run();
        EXPECT_EQ(call->outcome(), "WriteFailed");
        EXPECT_EQ(call->request->getState(), State::Failed);
        // The producer learns of the failure through its end of the pipe.
        EXPECT_EQ(call->source->status(), kPipeStatusFailed);
    }
}

TEST(Request, AnEarlyAnswerEndsTheConnectionButNotThePendingWritesBytes)
{
    ScriptedClient web;
    const auto call = web.make("POST");
    call->startStreaming();
    web.run();
    // Keeps the write of "piece" pending while the answer arrives.
    web.socket().holdSends(true);
    call->push(web.chain("piece"));
    web.reply("HTTP/1.1 204 None\r\n\r\n");
    EXPECT_EQ(call->outcome(), "204");
    EXPECT_TRUE(web.sockets->isReleased(0));
    // The request is over and its connection released, but the pending write still refers to the
    // bytes, so their buffer must stay in use until the socket itself is gone.
    EXPECT_EQ(web.buffers->buffersInUse(), 1u);
    web.sockets->sockets.clear();
    EXPECT_EQ(web.buffers->buffersInUse(), 0u);
}

TEST(Request, IsRepeatedAfterALostConnectionOnlyWhenThatIsSafe)
{
    // A null streamed means a plain send of "data", and an empty one a stream that ends without
    // content. Five attempts are the first and four repeats. A repeat needs a method that may be
    // repeated, no response head so far ("HTTP/1." is not yet one) and no streamed content already
    // used up.
    const struct {
        const char* method;
        const char* streamed;
        std::string replied;
        std::size_t attempts;
    } cases[] = {{"GET", nullptr, "HTTP/1.", 5},
                 {"POST", nullptr, "", 1},
                 {"GET", nullptr, kChunkedHead, 1},
                 {"PUT", "", "", 5},
                 {"PUT", "piece", "", 1}};
    for (const auto& [method, streamed, replied, attempts] : cases) {
        ScriptedClient web;
        const auto call = web.make(method);
        if (streamed) {
            call->startStreaming();
            if (*streamed)
                call->push(web.chain(streamed));
            call->endBody();
        } else {
            call->send("data");
        }
        web.run();
        // The bound of 10 ends the loop should the request never stop repeating.
        for (int i = 0; i < 10 && !call->hasEnded(); ++i) {
            // A repeat must send the same bytes as the first attempt.
            EXPECT_EQ(web.socket().sent, web.sockets->sockets[0]->sent);
            web.reply(replied);
            web.hangUp();
        }
        EXPECT_EQ(call->outcome(), "ConnectionLost");
        EXPECT_EQ(web.connections(), attempts) << method;
    }
}

TEST(Request, AnswersOneChallengeUnlessTheCallerAuthorised)
{
    ScriptedClient web;
    web.client->setAuthenticator(basicAuthenticator("u", "p"));
    const auto own = web.make("GET");
    // The caller's own authorization, here in lower case, keeps the client from answering the
    // challenge, so the 401 is passed on.
    own->request->headers().addField("authorization", "Bearer t");
    own->send();
    web.run();
    web.reply(kChallenge);
    EXPECT_EQ(own->outcome(), "401");

    const auto call = web.make("POST");
    call->send("data");
    web.run();
    web.reply(kChallenge);
    EXPECT_EQ(web.socket().sent,
              "POST / HTTP/1.1\r\nHost: dvr.test\r\nContent-Length: 4\r\nAuthorization: Basic dTpw\r\n\r\ndata");
    // A second challenge to the same request is passed on as well, otherwise wrong credentials
    // would be tried without end.
    web.reply(kChallenge);
    EXPECT_EQ(call->outcome(), "401");
    // Three requests went out over two connections, so one of them was used twice.
    EXPECT_EQ(web.connections(), 2u);
}

TEST(Request, AChallengeToAStreamedBodyOnlyTeachesTheAuthenticator)
{
    ScriptedClient web;
    web.client->setAuthenticator(basicAuthenticator("u", "p"));
    const auto call = web.make("POST");
    call->startStreaming();
    call->push(web.chain("piece"));
    web.run();
    web.reply(kChallenge);
    // The pushed piece is gone and cannot be sent again, so the caller gets the 401.
    EXPECT_EQ(call->outcome(), "401");
    EXPECT_EQ(web.connections(), 1u);

    // The authenticator has seen the challenge by now, so the next request carries the login from
    // the start.
    const auto next = web.start();
    EXPECT_EQ(web.socket().sent, "GET / HTTP/1.1\r\nHost: dvr.test\r\nAuthorization: Basic dTpw\r\n\r\n");
}

TEST(Request, FollowsTenRedirectsWithoutItsFieldsAndBody)
{
    ScriptedClient web;
    const auto call = web.make("GET", "http://dvr.test/a/b");
    call->request->setFollowRedirects(true);
    call->request->headers().addField("X-Session-ID", "s");
    call->send("data");
    web.run();

    // The relative location resolves against /a/b and becomes /a/c. The colon in the query must
    // not be taken for the end of a scheme. The request that follows carries neither the session
    // field nor the body.
    web.reply(redirectTo("c?t=1:2"));
    EXPECT_EQ(web.socket().sent, "GET /a/c?t=1:2 HTTP/1.1\r\nHost: dvr.test\r\n\r\n");
    EXPECT_TRUE(web.sockets->isReleased(0)) << "the unread body would precede the next response";
    // Nine more make ten redirects, the limit. This location has no path, so "/" is requested.
    for (int i = 0; i < 9; ++i)
        web.reply(redirectTo("http://other.test:81"));
    EXPECT_EQ(web.socket().sent, "GET / HTTP/1.1\r\nHost: other.test:81\r\n\r\n");
    EXPECT_EQ(web.socket().peer.toString(), "10.0.0.2:81");
    // The eleventh redirect goes to the caller, with "end" as its body. Ten followed redirects on
    // new connections plus the first request give eleven connections.
    web.reply(redirectTo("/") + "end");
    EXPECT_EQ(call->outcome(), "302");
    EXPECT_EQ(web.connections(), 11u);
}

TEST(Request, SomeRedirectsGoToTheCaller)
{
    // In turn: following is off, a POST is not followed, the scheme is not supported, and the
    // location names no host.
    const struct {
        const char* method;
        bool follow;
        const char* location;
    } cases[] = {{"GET", false, "/x"}, {"POST", true, "/x"}, {"GET", true, "ftp://dvr.test/"}, {"GET", true, "http:x"}};
    for (const auto& [method, follow, location] : cases) {
        ScriptedClient web;
        const auto call = web.start(method);
        call->request->setFollowRedirects(follow);
        web.reply(redirectTo(location) + "end");
        EXPECT_EQ(call->outcome(), "302") << location;
    }
}

/// A server that challenges, then redirects, then sends two chunks, each as soon as it is asked.
void serveInStages(ScriptedClient& web)
{
    web.client->setAuthenticator(basicAuthenticator("u", "p"));
    // The counter lives in the lambda and gives each new socket the next reply. There are three,
    // so a test may open at most three connections.
    web.sockets->onCreate = [stage = 0](ScriptedSocket& socket) mutable {
        const std::string replies[] = {kChallenge, redirectTo("/x"), kChunkedHead + "1\r\na\r\n1\r\nb\r\n0\r\n\r\n"};
        // Small reads split the longer replies, which adds points at which a test can step in.
        socket.maxReceiveSize = 51;
        socket.onSend = [&socket, reply = replies[stage++]](std::string_view) { socket.feed(reply); };
    };
}

TEST(Request, CanBeCancelledOrDroppedBetweenAnyTwoSteps)
{
    for (const bool drop : {false, true}) {
        // Each round runs one more reactor task than the last before stepping in. The loop ends
        // with the first round in which the call finishes by itself, so the places in between are
        // covered without knowing their number.
        for (int steps = 0;; ++steps) {
            ScriptedClient web;
            serveInStages(web);
            auto call = web.make("GET");
            call->request->setFollowRedirects(true);
            call->send();
            for (int i = 0; i < steps && !call->hasEnded(); ++i)
                ASSERT_TRUE(web.reactor->runOne());
            if (call->hasEnded()) {
                EXPECT_EQ(call->body, "ab");
                break;
            }

            // From here on no handler may run.
            call->afterResponse = call->afterData = call->afterEnd = [&] { ADD_FAILURE() << "after step " << steps; };
            drop ? call->request.reset() : call->request->cancel();
            web.run();
            // The request must give its connection back, whichever stage it had reached.
            EXPECT_EQ(web.pool().usedCount(), 0u);
            for (std::size_t i = 0; i < web.connections(); ++i)
                EXPECT_TRUE(web.sockets->isReleased(i)) << steps;
            // Lets forgotten timers fire, which would reach the handlers set above.
            web.reactor->advance(Duration::hours(1));
        }
    }
}

TEST(Request, ItsOwnerAndTheClientMayGoInsideAnyHandler)
{
    // A complete body, a good chunk followed by a malformed one, a chunk whose data never comes,
    // and a response without a body, so that afterEnd is reached by success, by error and by
    // timeout.
    for (const std::string& reply : {kHello, kChunkedHead + "1\r\na\r\nbad\n\r\n", kChunkedHead + "9\r\n",
                                     std::string("HTTP/1.1 204 None\r\n\r\n")}) {
        for (const auto hook : {&Call::afterResponse, &Call::afterData, &Call::afterEnd}) {
            ScriptedClient web;
            auto call = web.start();
            (*call).*hook = [&] {
                // Drops the call, and with it the request, while that request is delivering an
                // event, and then the client too.
                call.reset();
                web.client.reset();
            };
            web.reply(reply);
            web.reactor->advance(Duration::hours(1));
            EXPECT_TRUE(web.sockets->isReleased(0));
        }
    }
}

TEST(Request, CancelInsideAHandlerSilencesTheRest)
{
    for (const auto hook : {&Call::afterResponse, &Call::afterData}) {
        ScriptedClient web;
        const auto call = web.start();
        (*call).*hook = [&] { call->request->cancel(); };
        web.reply(kHello);
        // Neither the call nor the sink that takes the body may hear of an end after the cancel.
        EXPECT_FALSE(call->hasEnded() || call->sink->hasEnded());
    }
}

TEST(Request, DroppingItInItsHandlerKeepsTheConnectionIfTheBodyIsIn)
{
    ScriptedClient web;
    auto call = web.start();
    // The whole reply has arrived when the handler runs, so nothing unread is left on the
    // connection and it can go back to the pool.
    call->afterResponse = [&] { call.reset(); };
    web.reply(kHello);
    EXPECT_EQ(web.pool().freeCount(), 1u);
}

TEST(Request, NeitherLogNorDumpShowsASecret)
{
    const LogCapture log;
    ScriptedClient web;
    web.client->setAuthenticator(basicAuthenticator("u", "p"));
    web.client->setCookieStore(std::make_shared<MemoryCookieStore>(web.reactor->timeProvider()));
    web.client->storeSessionCookie("dvr.test", "c", "SECRET");
    // The secret is placed in the query, a header field, the cookies and the response body; the
    // login adds another after the challenge.
    const auto call = web.make("GET", "http://dvr.test/login?ssotkp=SECRET");
    call->request->headers().addField("X-Session-ID", "SECRET");
    call->send();
    web.run();
    web.reply(kChallenge);
    // Six of nine announced bytes arrive, so the request is still active when the dump is made and
    // can time out afterwards.
    web.reply("HTTP/1.1 200 OK\r\nSet-Cookie: c=SECRET\r\nContent-Length: 9\r\n\r\nSECRET");

    JsonBuilder json = JsonBuilder::makeDocument();
    web.client->getDiagnostics(json);
    const std::string dump = json.toString();
    // Longer than the response timeout of one minute that the dump shows, so the timeout is logged
    // too.
    web.reactor->advance(Duration::minutes(10));

    // Makes sure that the dump still says something useful, as an empty one would hide secrets
    // just as well.
    for (const char* part : {R"({"connectionPool":{"usedConnections":[{"protocol":"http","destination":"dvr.test")",
                             R"("state":"Connected")", R"("responseTimeout":"00:01:00.000000")", "Cookie: ***",
                             R"("rspContentLength":9)", R"("freeConnections":[])"})
        EXPECT_NE(dump.find(part), std::string::npos) << part << " in " << dump;
    EXPECT_TRUE(log.contains("Request timed out: /login") && log.contains("Authorization: ***"));
    for (const char* secret : {"SECRET", "dTpw"})
        EXPECT_EQ((dump + log.text()).find(secret), std::string::npos) << dump << log.text();
}

TEST(BasicWebServiceClient, ResolvesPathsAgainstItsBase)
{
    ScriptedClient web;
    // The base path ends in a slash, so relative paths are appended to it, while "/other" replaces
    // it. The colon in "cameras/00:1a" must not turn the part before it into a scheme.
    BasicWebServiceClient service(web.client, "https://dvr:8443/api/");
    EXPECT_EQ(service.getHost(), "dvr");
    EXPECT_EQ(service.createRequest("GET", "cameras/00:1a?x")->headers().text(),
              "GET /api/cameras/00:1a?x HTTP/1.1\r\nHost: dvr:8443\r\n\r\n");
    EXPECT_EQ(service.createRequest("GET", "/other")->headers().uri(), "/other");
    EXPECT_EQ(BasicWebServiceClient(web.client, "http://dvr").createRequest("GET", "")->headers().uri(), "/");
}

TEST(HttpExchange, EndsOnceAndMayBeReleasedInItsCompletion)
{
    const std::string largest = patternBytes(kMaxCollectedBodySize);
    // One chunk more than the collector's segment limit, each of a single byte, so the body fails
    // by its number of pieces while its size is small.
    std::string crumbs = kChunkedHead;
    for (std::size_t i = 0; i <= ChainBodyCollector::kMaxSegments; ++i)
        crumbs += "1\r\nx\r\n";
    // A body of exactly the largest size is accepted and one more byte is not. Refused bodies are
    // dropped, but a lost connection leaves what had arrived. A 404 is no error here, since the
    // exchange itself succeeded.
    const struct {
        std::string reply;
        bool thenClose;
        WebClientError error;
        std::string body;
    } cases[] = {{"HTTP/1.1 204 None\r\n\r\n", false, WebClientError::NoError, ""},
                 {"HTTP/1.1 404 Where\r\n\r\n" + largest, true, WebClientError::NoError, largest},
                 {"HTTP/1.1 200 OK\r\n\r\n" + largest + "x", false, WebClientError::BadFormat, ""},
                 {crumbs, false, WebClientError::BadFormat, ""},
                 {kChunkedHead + "1\r\nx\r\n", true, WebClientError::ConnectionLost, "x"},
                 {"", true, WebClientError::ConnectionLost, ""}};
    for (const auto& expected : cases) {
        ScriptedClient web;
        auto exchange =
            std::make_shared<HttpExchange>(web.reactor, web.client->createRequest("POST", "http", "dvr.test", "/"));
        int completions = 0;
        auto onComplete = [&] {
            ++completions;
            const HttpExchange& done = *exchange;
            // Gives up the test's reference inside the completion. The exchange has to stay alive
            // until the completion returns, because its results are read through done below.
            exchange.reset();
            std::string body;
            appendBufferChain(done.body(), body);
            EXPECT_TRUE(body == expected.body);
            EXPECT_EQ(done.error(), expected.error);
            // Only the case without any reply has no response; a refused body still leaves its
            // head available.
            EXPECT_EQ(done.response() != nullptr, !expected.reply.empty());
        };
        exchange->start(Delegate<void()>::referTo(onComplete), "data");
        web.run();
        EXPECT_EQ(bodyOf(web.socket().sent), "data");
        web.reply(expected.reply);
        if (expected.thenClose)
            web.hangUp();
        EXPECT_EQ(completions, 1);
    }
}

TEST(HttpExchange, ReleasingItCancelsARequestThatOthersHold)
{
    ScriptedClient web;
    // The test keeps its own reference to the request, so releasing the exchange has to cancel it
    // explicitly.
    const auto request = web.client->createRequest("GET", "http", "dvr.test", "/");
    auto exchange = std::make_shared<HttpExchange>(web.reactor, request);
    auto onComplete = [] { ADD_FAILURE(); };
    exchange->start(Delegate<void()>::referTo(onComplete));
    web.run();
    exchange.reset();
    // This reply comes after the release and must not reach the completion, which would fail the
    // test.
    web.reply(kHello);
    EXPECT_TRUE(web.sockets->isReleased(0));
}

} // namespace
} // namespace tervane::test
