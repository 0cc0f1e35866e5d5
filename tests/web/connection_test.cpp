/*
 * Tests how requests get their connections: the pool with its limits, the connector that resolves,
 * connects and negotiates, and the way through a proxy. A ScriptedClient starts requests, and the
 * tests play the peer by feeding bytes, ends or errors into its scripted sockets. Sockets keep
 * their index after release, and connections() goes on counting them, so it tells how many were
 * opened in total. Fed data has its effect once the reactor runs, and time-outs come when a test
 * advances its clock.
 */
#include "tests/web/scripted_client.h"

#include <set>

namespace tervane::test {
namespace {

const std::string kProxyChallenge = "HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=r\r\n\r\n";

TEST(Pool, ALimitPerDestinationHoldsBackOnlyThatDestination)
{
    // One connection is allowed per destination. The 0 for the total does not hold back a second
    // destination.
    ScriptedClient web(0, 1);
    const auto first = web.start();
    auto cancelled = web.start();
    const auto waiting = web.start("GET", "http://dvr.test/waiting");
    const auto other = web.start("GET", "http://other.test/");
    // This request stood in the queue before the waiting one. It has to leave the queue with its
    // owner, so that the next free connection goes to /waiting.
    cancelled.reset();
    ASSERT_EQ(web.connections(), 2u);

    ScriptedSocket& socket = *web.sockets->sockets[0];
    // With the first request's bytes cleared, what the socket holds later is the next request
    // alone.
    socket.sent.clear();
    socket.feed(kHello);
    web.run();
    EXPECT_TRUE(socket.sent.starts_with("GET /waiting "));
    EXPECT_EQ(web.connections(), 2u);
}

TEST(Pool, WhenFullItQueuesAndThenClosesTheLongestIdleConnection)
{
    ScriptedClient web(2);
    const auto first = web.start("GET", "http://dvr.test:1/");
    const auto second = web.start("GET", "http://dvr.test:2/");
    const auto third = web.start("GET", "http://dvr.test:3/");
    // Two connections are in use and the limit is two, so the third request waits although its
    // destination has none yet.
    EXPECT_EQ(third->request->getState(), WebClientRequest::State::WaitingForConnection);

    // The second connection is answered first and so is idle the longest. It has to make room for
    // port 3, as an idle connection to another port is of no use to the third request.
    web.sockets->sockets[1]->feed(kHello);
    web.sockets->sockets[0]->feed(kHello);
    web.run();
    ASSERT_EQ(web.connections(), 3u);
    EXPECT_TRUE(web.sockets->isReleased(1));
    EXPECT_FALSE(web.sockets->isReleased(0));
}

TEST(Pool, APeerThatStopsAnsweringHoldsBackOnlyItsOwnRequests)
{
    constexpr std::size_t kShare = NetHttpClient::kDefaultMaxPerDestination;
    // This has to be more than twice the share, or no question would be left to time out in the
    // queue at the end.
    constexpr int kQuestions = 40;
    ScriptedClient web;
    web.useDefaultLimits();
    std::vector<std::unique_ptr<Call>> silent;
    for (int i = 0; i < kQuestions; ++i) {
        silent.push_back(web.make("GET", "http://dvr.test/q" + std::to_string(i)));
        silent.back()->send();
    }
    web.run();
    ASSERT_EQ(web.connections(), kShare);

    const auto other = web.start("GET", "http://other.test/");
    // The waiting questions do not hold back another host, which gets a connection beyond the
    // silent peer's share.
    ASSERT_EQ(web.connections(), kShare + 1);
    web.reply(kHello);
    EXPECT_EQ(other->outcome(), "200");

    // It answers once after a while, and its next questions go in their order on the same connections.
    web.reactor->advance(Duration::seconds(30));
    for (std::size_t i = 0; i < kShare; ++i) {
        web.sockets->sockets[i]->sent.clear();
        web.sockets->sockets[i]->feed(kHello);
    }
    web.run();
    std::set<std::string> asked;
    std::set<std::string> next;
    for (std::size_t i = 0; i < kShare; ++i) {
        EXPECT_EQ(silent[i]->outcome(), "200") << i;
        const std::string& sent = web.sockets->sockets[i]->sent;
        // sizeof("GET") is 4, as it counts the closing zero, so the search starts after the first
        // space and finds the one behind the path. "GET /q7 HTTP/1.1" gives "GET /q7".
        asked.insert(sent.substr(0, sent.find(' ', sizeof("GET"))));
        next.insert("GET /q" + std::to_string(kShare + i));
    }
    // Sets are compared because it does not matter which connection carries which question.
    EXPECT_EQ(asked, next);
    EXPECT_EQ(web.connections(), kShare + 1);

    // Then it is silent for good: each question ends with its time-out, whether it waited for a connection or for
    // its answer.
    web.reactor->advance(Duration::seconds(30));
    // These have waited in the queue since the start, and their 60 seconds are over now. Those
    // sent at 30 seconds have until 90, which the next step reaches.
    for (std::size_t i = 2 * kShare; i < silent.size(); ++i)
        EXPECT_EQ(silent[i]->outcome(), "ResponseTimeout") << i;
    web.reactor->advance(Duration::seconds(30));
    for (std::size_t i = kShare; i < 2 * kShare; ++i)
        EXPECT_EQ(silent[i]->outcome(), "ResponseTimeout") << i;
    // A time-out in the queue or on a connection must not lead to new connections to the silent
    // peer.
    EXPECT_EQ(web.connections(), kShare + 1);
}

TEST(Pool, TheIdleConnectionThatCameBackLastIsLent)
{
    ScriptedClient web;
    const auto first = web.start();
    const auto second = web.start();
    ASSERT_EQ(web.connections(), 2u);
    web.sockets->sockets[1]->feed(kHello);
    web.run();
    web.sockets->sockets[0]->feed(kHello);
    web.run();

    // Socket 0 came back after socket 1, so this request has to go there. An answer on socket 0
    // alone then completes it.
    const auto third = web.start();
    EXPECT_EQ(web.connections(), 2u);
    web.sockets->sockets[0]->feed(kHello);
    web.run();
    EXPECT_EQ(third->outcome(), "200");
}

TEST(Pool, RequestsOfTheirOwnNeitherWaitForItsLimitNorCountAgainstIt)
{
    ScriptedClient web(1);
    const auto lent = web.start();
    std::vector<std::unique_ptr<Call>> endless;
    for (int i = 0; i < 3; ++i) {
        endless.push_back(web.make("GET"));
        // This has to be set before sending, as it decides that the request takes a connection
        // outside the pool's limit.
        endless.back()->request->setEndlessResponse();
        endless.back()->send();
    }
    const auto waiting = web.start();
    const auto last = web.start();

    // While the lent connection holds the others back, each endless request takes one for good at once.
    ASSERT_EQ(web.connections(), 4u);
    // The limit of one applies to usedCount(), which holds the lent connection alone. The endless
    // ones are counted separately.
    EXPECT_EQ(web.pool().ownCount(), 3u);
    EXPECT_EQ(web.pool().usedCount(), 1u);
    EXPECT_EQ(waiting->request->getState(), WebClientRequest::State::WaitingForConnection);
    for (int i = 1; i <= 3; ++i)
        web.sockets->sockets[i]->feed("HTTP/1.1 200 OK\r\n\r\nendless");
    web.run();

    // However they end, nothing is given back twice: the limit still holds the waiting requests back.
    web.sockets->sockets[1]->feedEnd();
    // The three end in different ways: the peer closes, the connection breaks, and the caller
    // cancels. Each way has to give up its own connection once.
    web.sockets->sockets[2]->feedError(kErrorConnectionReset);
    endless[2]->request->cancel();
    web.run();
    // The response gave no length, so the close of the connection is the regular end of its body
    // and counts as success.
    EXPECT_EQ(endless[0]->outcome(), "200");
    EXPECT_EQ(endless[0]->body, "endless");
    EXPECT_EQ(endless[1]->outcome(), "ReadFailed");
    EXPECT_EQ(web.pool().ownCount(), 0u);
    EXPECT_EQ(web.pool().ownIdleCount(), 0u);
    EXPECT_EQ(web.pool().usedCount(), 1u);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(web.sockets->isReleased(i)) << i;
    EXPECT_EQ(waiting->request->getState(), WebClientRequest::State::WaitingForConnection);

    ScriptedSocket& shared = *web.sockets->sockets[0];
    // Each answer frees the one shared connection for the next in the queue, so three requests
    // finish on it in the order they were started.
    for (const auto* call : {&lent, &waiting, &last}) {
        shared.feed(kHello);
        web.run();
        EXPECT_EQ((*call)->outcome(), "200");
    }
    EXPECT_EQ(web.connections(), 4u);
}

TEST(Pool, AConnectionOfItsOwnIsKeptApartForTheNextRequestOfItsOwn)
{
    ScriptedClient web(2);
    std::vector<std::unique_ptr<Call>> own;
    auto startOwn = [&] {
        own.push_back(web.make("GET"));
        own.back()->request->setOwnConnection();
        own.back()->send();
    };
    for (int i = 0; i < 3; ++i)
        startOwn();
    const auto other = web.start("GET", "http://other.test/");
    // The pool's limit is two, but the three connections of their own stand outside it, so the
    // fourth opens at once.
    ASSERT_EQ(web.connections(), 4u);
    EXPECT_EQ(web.pool().ownCount(), 3u);
    // The reply goes to the connection opened last, which is the one to other.test.
    web.reply(kHello);
    EXPECT_EQ(other->outcome(), "200");

    for (int i = 0; i < 2; ++i)
        web.sockets->sockets[i]->feed(kHello);
    web.sockets->sockets[2]->feedError(kErrorConnectionReset);
    web.run();
    EXPECT_EQ(own[0]->outcome(), "200");
    EXPECT_EQ(own[1]->outcome(), "200");
    EXPECT_EQ(own[2]->outcome(), "ReadFailed");
    // ownCount() covers those in use, and ownIdleCount() those kept for later. The broken
    // connection is in neither, and the one free connection is that to other.test.
    EXPECT_EQ(web.pool().ownCount(), 0u);
    EXPECT_EQ(web.pool().ownIdleCount(), 2u);
    EXPECT_EQ(web.pool().freeCount(), 1u);
    EXPECT_FALSE(web.sockets->isReleased(0));
    EXPECT_FALSE(web.sockets->isReleased(1));
    EXPECT_TRUE(web.sockets->isReleased(2));

    // An ordinary request to that peer does not take them, and one of its own takes the one that came back last, so
    // that a surplus goes idle long enough to close.
    const auto ordinary = web.start();
    ASSERT_EQ(web.connections(), 5u);
    web.reply(kHello);
    EXPECT_EQ(ordinary->outcome(), "200");
    startOwn();
    // Socket 1 came back after socket 0, so the fourth request of its own has to be on it, and an
    // answer there completes it.
    web.sockets->sockets[1]->feed(kHello);
    web.run();
    EXPECT_EQ(own[3]->outcome(), "200");
    EXPECT_EQ(web.connections(), 5u);
    // The two free ones are those to other.test and of the ordinary request. The connections of
    // their own never join them.
    EXPECT_EQ(web.pool().freeCount(), 2u);

    // Idle, they go like the others.
    web.reactor->advance(HttpClientConnection::kIdleTimeout);
    EXPECT_EQ(web.pool().ownIdleCount(), 0u);
    EXPECT_TRUE(web.sockets->isReleased(0));
    EXPECT_TRUE(web.sockets->isReleased(1));
}

TEST(Pool, AnIdleConnectionGoesAfterThirtySeconds)
{
    ScriptedClient web;
    // The second round reuses the connection after 29 idle seconds, and its time starts anew. So
    // it is still there 58 seconds after the first answer, and goes one second later, when 30 have
    // passed since the second.
    for (int i = 0; i < 2; ++i) {
        const auto call = web.start();
        web.reply(kHello);
        web.reactor->advance(Duration::seconds(29));
    }
    EXPECT_EQ(web.connections(), 1u);
    EXPECT_EQ(web.pool().freeCount(), 1u);
    web.reactor->advance(Duration::seconds(1));
    EXPECT_EQ(web.pool().freeCount(), 0u);
    EXPECT_TRUE(web.sockets->isReleased(0));
}

TEST(Pool, AConnectionThatHasJustClosedIsNotLent)
{
    ScriptedClient web;
    const auto first = web.start();
    web.reply(kHello);
    // Nothing runs between the close and the next start, so the check has to come when the
    // connection is lent. A POST is not idempotent, so it cannot simply be sent again after going
    // out on a dead connection.
    web.socket().feedEnd();
    const auto second = web.start("POST");
    ASSERT_EQ(web.connections(), 2u);
    web.reply(kHello);
    EXPECT_EQ(second->outcome(), "200");
}

TEST(Pool, ARequestStartedFromACompletionGetsTheSameConnectionAndOutlivesTheClient)
{
    ScriptedClient web;
    const auto first = web.start();
    // The request has to be made while the client exists. From the reset on, the two requests must
    // keep alive what they need.
    const auto second = web.make("GET");
    web.client.reset();
    first->afterEnd = [&] { second->send(); };
    // This reply ends the first request, whose hook sends the second from within the completion.
    // By then the connection has to be back in the pool, or a second one would be opened.
    web.reply(kHello);
    web.reply(kHello);
    EXPECT_EQ(second->outcome(), "200");
    EXPECT_EQ(web.connections(), 1u);
}

TEST(Connector, PrefersIpv4AndIgnoresARefusedSocketOption)
{
    ScriptedClient web;
    web.sockets->onCreate = [](ScriptedSocket& socket) { socket.failOptions = true; };
    for (const char* host : {"both.test", "six.test"})
        web.resolver->add(host, SocketAddress(kFamilyIpv6, "fd00::1", 0));
    // The IPv4 address is added after the IPv6 one, so the choice cannot come from the order. The
    // port 80 in the peer's address comes from the URL's scheme.
    web.resolver->add("both.test", "10.0.0.3");

    const auto both = web.start("GET", "http://both.test/");
    EXPECT_EQ(web.socket().peer.toString(), "10.0.0.3:80");
    const auto six = web.start("GET", "http://six.test/");
    EXPECT_EQ(web.sockets->requests.back().family, kFamilyIpv6);
    web.reply(kHello);
    EXPECT_EQ(six->outcome(), "200");
}

TEST(Connector, EveryFailureEndsTheRequest)
{
    ScriptedClient web;
    EXPECT_EQ(web.start("GET", "http://unknown.test/")->outcome(), "BadHostName");
    EXPECT_EQ(web.start("GET", "https://dvr.test/")->outcome(), "ConnectFailed") << "no TLS";

    web.enableTls();
    // The peer answers the TLS handshake with plain HTTP, which has to end as a failure to
    // connect.
    const auto rubbish = web.start("GET", "https://dvr.test/");
    web.reply(kHello);
    EXPECT_EQ(rubbish->outcome(), "ConnectFailed");

    web.sockets->onCreate = [](ScriptedSocket& socket) { socket.connectMode = ScriptedSocket::ConnectMode::Fail; };
    EXPECT_EQ(web.start()->outcome(), "ConnectFailed");
    // An exception from making the socket must turn into the request's result and not escape
    // through the reactor.
    web.sockets->onCreate = [](ScriptedSocket&) { throw std::runtime_error("too many open files"); };
    EXPECT_EQ(web.start()->outcome(), "ConnectFailed");
}

TEST(Connector, TheResponseTimeoutBoundsEachSilentPhase)
{
    // A held resolver or connect stops its own phase. The tunnel phase has a proxy that does not
    // answer CONNECT, and the handshake phase needs no setup, as the scripted peer stays silent by
    // itself.
    for (const std::string phase : {"resolve", "connect", "tunnel", "handshake"}) {
        ScriptedClient web;
        web.enableTls();
        web.resolver->hold(phase == "resolve");
        if (phase == "connect")
            web.sockets->onCreate = [](ScriptedSocket& s) { s.connectMode = ScriptedSocket::ConnectMode::Hold; };
        if (phase == "tunnel")
            web.connectors->setProxy("other.test", 3128);

        const auto call = web.start("GET", "https://dvr.test/");
        web.reactor->advance(Duration::seconds(59));
        EXPECT_FALSE(call->hasEnded()) << phase;
        web.reactor->advance(Duration::seconds(1));
        // The held answer of the resolver arrives after the time-out, and must not open a
        // connection for a request that has ended.
        web.resolver->hold(false);
        web.run();
        EXPECT_EQ(call->outcome(), "ConnectFailed") << phase;
        // In the first phase no socket was made. In the others the one that was made has to be
        // released, or it would leak.
        EXPECT_TRUE(phase == "resolve" ? web.connections() == 0 : web.sockets->isReleased(0)) << phase;
    }
}

TEST(Proxy, TunnelFailuresHaveTheirKinds)
{
    // The 8192 letters hold no line end, so a head that never ends has to be given up. The last
    // case splits the end of the head over two replies, and then fails in TLS, which has a kind of
    // its own.
    const struct {
        std::vector<std::string> replies;
        WebClientError result;
    } cases[] = {{{"HTTP/1.1 403 No\r\n\r\n"}, WebClientError::ProxyConnectFailed},
                 {{"rubbish\r\n\r\n"}, WebClientError::ProxyConnectFailed},
                 {{std::string(8192, 'x')}, WebClientError::ProxyConnectFailed},
                 {{"HTTP/1.1 407 Who\r\nproxy-authenticate: Basic realm=r\r\n\r\n"}, WebClientError::ProxyAuthFailed},
                 {{kProxyChallenge, kProxyChallenge}, WebClientError::ProxyAuthFailed},
                 {{"HTTP/1.1 200 OK\r", "\n\r\n", "not TLS at all"}, WebClientError::NegotiationFailed}};
    for (const auto& [replies, expected] : cases) {
        ScriptedClient web;
        web.enableTls();
        web.connectors->setProxy("other.test", 3128, basicAuthenticator("u", "p"));
        auto connector = web.connectors->createConnector();
        std::vector<WebClientError> results;
        auto done = [&](WebClientError result, std::shared_ptr<AsyncSocket> socket) {
            EXPECT_FALSE(socket);
            results.push_back(result);
            // The connector is destroyed from within its own completion, so it must not touch
            // itself after the call.
            connector.reset();
        };
        const LivenessToken owner;
        connector->connect(owner, "https", "dvr.test", HttpConnector::Completion::referTo(done));
        web.run();
        // Credentials are set, but the first CONNECT goes without them, since the proxy has not
        // asked yet.
        EXPECT_EQ(web.socket().sent,
                  "CONNECT dvr.test:443 HTTP/1.1\r\nHost: dvr.test:443\r\nProxy-Connection: Keep-Alive\r\n\r\n");
        for (const std::string& reply : replies)
            web.reply(reply);
        // Comparing the whole list also shows that the completion was called once, even where
        // further replies follow the failure.
        EXPECT_EQ(results, std::vector{expected});
    }
}

TEST(Proxy, APlainRequestCarriesTheWholeUrlAndOneAuthorization)
{
    ScriptedClient web;
    web.connectors->setProxy("other.test", 3128, basicAuthenticator("u", "p"));
    const auto call = web.start("GET", "http://dvr.test/a b");
    web.reply(kProxyChallenge);
    // The proxy closes after its challenge, so the request has to go out again on a new
    // connection, this time with the authorization. "dTpw" is the Base64 form of "u:p".
    web.hangUp();
    EXPECT_EQ(web.socket().peer.toString(), "10.0.0.2:3128");
    EXPECT_EQ(web.socket().sent, "GET http://dvr.test/a%20b HTTP/1.1\r\nHost: dvr.test\r\n"
                                 "Proxy-Authorization: Basic dTpw\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    // The two fields disagree, and towards a proxy Proxy-Connection decides, so the connection is
    // kept and counts as free below.
    web.reply("HTTP/1.1 204 None\r\nConnection: close\r\nProxy-Connection: keep-alive\r\n\r\n");
    EXPECT_EQ(call->outcome(), "204");
    EXPECT_EQ(web.pool().freeCount(), 1u);

    // Requests to localhost bypass the proxy. They carry the bare path and no proxy fields.
    const auto direct = web.start("GET", "http://localhost/");
    EXPECT_EQ(web.socket().sent, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

} // namespace
} // namespace tervane::test
