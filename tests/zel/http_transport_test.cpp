/*
 * Runs the HTTP transport, and the WebSocket client that falls back on it, over scripted sockets,
 * and checks the requests and the order of reports. A session is one long GET that brings objects
 * in, and POSTs that take objects out one after the other, all under one sessid. The fixture's
 * connect() takes the two opening requests unanswered and establish() answers them; the tests then
 * feed bytes, errors or time. Some results come only when the reactor runs, so where a test calls
 * run() matters.
 */
#include "tests/zel/scripted_network.h"
#include "tests/zel/wire.h"
#include "tvcore/zel/http_zel_client_transport.h"
#include "tvcore/zel/web_socket_zel_connect_client.h"
#include "tvcore/zel/zel_connection.h"

namespace tervane::test {
namespace {

// Acts as the transport's handler and notes its calls as lines, such as "255 ack 1" or "lost".
// Tests compare the whole list, so a repeated report fails like a missing one.
class HttpTransport : public ScriptedNetwork, private ZelTransport::TransportHandler {
protected:
    HttpTransport() { create(); }

    void create()
    {
        transport = std::make_shared<HttpZelClientTransport>(reactor, service, buffers, random);
        transport->setHandler(this);
        transport->setMultiplexEnabled(true);
    }

    /// Starts a session, and takes its two first requests.
    void connect()
    {
        events.clear();
        transport->connect([this](bool ok) { events.push_back(ok ? "connected" : "failed"); });
        get = takeRequest("GET /streaming?sessid=");
        noop = takeRequest("POST /streaming?sessid=");
        // Drops the four characters of "GET " and all from " HTTP" on, which leaves the target
        // with its sessid.
        path = get.head.substr(4, get.head.find(" HTTP") - 4);
    }

    // One good answer is enough for "connected", but POSTs wait for the noop's, so both are given
    // here.
    void establish()
    {
        connect();
        feed(*noop.socket, kEmptyOk);
        feed(*get.socket, kEndlessOk);
    }

    void send(int channel, const std::string& bytes)
    {
        transport->send(channel, BufferChainPtr(makeBufferChain(bytes, *buffers)), nullptr);
    }

    std::shared_ptr<ZelTransport> transport;
    Lines events;
    Request get;
    Request noop;
    std::string path;

private:
    void onObject(int channel, BufferChainPtr object) override
    {
        events.push_back(std::to_string(channel) + " " + describeObjects(object->toString()).at(0));
    }
    void onDisconnected() override { events.push_back("lost"); }
};

TEST_F(HttpTransport, SessionOpensWithAGetAndANoopPost)
{
    connect();
    const std::string id = path.substr(path.find('=') + 1);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string common = path + " HTTP/1.1\r\nHost: " + kHost + "\r\n";
    EXPECT_EQ(get.head, "GET " + common + "Accept: application/zel-stream\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(noop.head, "POST " + common + "Content-Type: application/zel-stream\r\nContent-Length: 8\r\n\r\n");
    // Eight bytes in all, as the last four say: the length in the head counts the head too.
    EXPECT_EQ(noop.body, fromHex("6E6F6F70 00000008"));

    // The GET's answer alone makes the session connected and brings objects: the wrapped one on
    // channel 255, the bare one as 0. What is sent meanwhile waits for the noop's answer.
    feed(*get.socket, kEndlessOk + onChannel(255, ack(1)) + ack(2));
    send(1, ack(3));
    EXPECT_FALSE(hasRequest("POST"));
    feed(*noop.socket, kEmptyOk);
    EXPECT_TRUE(hasRequest("POST"));
    EXPECT_EQ(events, (Lines{"connected", "255 ack 1", "0 ack 2"}));
}

TEST_F(HttpTransport, PostsFollowOneAnotherOnOneConnection)
{
    establish();
    send(1, ack(1));
    send(255, ack(2));
    send(ZelTransport::kNoChannel, ack(3));

    const Request first = takeRequest("POST " + path + " ");
    EXPECT_EQ(first.body, onChannel(1, ack(1)));
    EXPECT_FALSE(hasRequest("POST"));
    feed(*first.socket, kEmptyOk);

    // An answer's body may come after its head.
    const Request second = answer("POST", "HTTP/1.1 202 Accepted\r\nContent-Length: 2\r\n\r\n");
    // The first object left at once and alone. These two waited for its answer and share a body in
    // the order sent, the one for kNoChannel without a wrapper.
    EXPECT_EQ(second.body, onChannel(255, ack(2)) + ack(3));
    // The connection is free again only after these two bytes, which would otherwise be read as
    // the start of the next answer.
    feed(*second.socket, "OK");
    send(1, ack(4));
    EXPECT_EQ(answer("POST", kEmptyOk).body, onChannel(1, ack(4)));

    transport->close(7);
    answer("GET " + path + "&close=7 ", kNotFound);
    // One socket is the streaming GET's; the other carried the noop, three POSTs and the close in
    // turn.
    EXPECT_EQ(sockets->sockets.size(), 2u);
    EXPECT_EQ(events, Lines{"connected"});
}

TEST_F(HttpTransport, MisuseThrowsAndSendsNothing)
{
    establish();
    // Channel 255 is accepted elsewhere and 256 is not; an object of 509 bytes is too large with
    // or without a channel, while 508 still fits on channel 1.
    EXPECT_THROW(send(256, ack(1)), std::logic_error);
    EXPECT_THROW(send(1, controlOfSize(509)), std::logic_error);
    EXPECT_THROW(send(ZelTransport::kNoChannel, controlOfSize(509)), std::logic_error);
    EXPECT_THROW(transport->send(1, BufferChainPtr(buffers->allocate(36)), samples->allocate(1, 1)), std::logic_error);
    transport->setMultiplexEnabled(false);
    EXPECT_THROW(send(0, ack(1)), std::logic_error);

    transport->setMultiplexEnabled(true);
    send(1, controlOfSize(508));
    EXPECT_EQ(takeRequest("POST").body, onChannel(1, controlOfSize(508)));
}

// All cases share one transport, so each also starts from what the one before left. Trouble before
// either request has a good answer gives "failed" alone; after one, it gives "connected" and then
// "lost".
TEST_F(HttpTransport, EveryFailureIsReportedOnceAndLeavesNothingBehind)
{
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const auto confirm = [&] { feed(*noop.socket, kEmptyOk); };
    const auto halfAnObject = [&] { feed(*get.socket, kEndlessOk + onChannel(1, objectHead("sack", 12))); };
    // The first object goes into the POST returned here, and the second stays queued behind it
    // when the session ends.
    const auto sendAndTake = [&] {
        send(1, ack(1));
        send(1, ack(2));
        return takeRequest("POST").socket;
    };
    const Lines failed{"failed"};
    const Lines lost{"connected", "lost"};

    const struct {
        const char* name;
        std::function<void()> script;
        const Lines& expected;
    } cases[] = {
        {"GET refused", [&] { send(1, ack(1)), feed(*get.socket, kNotFound), confirm(); }, failed},
        {"GET without a body", [&] { feed(*get.socket, kEmptyOk), confirm(); }, failed},
        {"noop refused", [&] { feed(*noop.socket, kNotFound), feed(*get.socket, kEndlessOk + ack(1)); }, failed},
        {"noop cut", [&] { noop.socket->feedError(kErrorConnectionReset); }, failed},
        {"no answer", [&] { reactor->advance(Duration::seconds(61)); }, failed},
        {"GET refused late", [&] { confirm(), feed(*get.socket, kNotFound); }, lost},
        {"GET without a body late", [&] { confirm(), feed(*get.socket, kEmptyOk); }, lost},
        {"noop refused late", [&] { halfAnObject(), feed(*noop.socket, kNotFound); }, lost},
        {"GET closed", [&] { halfAnObject(), get.socket->feedEnd(); }, lost},
        {"GET ended", [&] { feed(*get.socket, chunked + "0\r\n\r\n"); }, lost},
        {"GET cut", [&] { feed(*get.socket, chunked), get.socket->feedEnd(); }, lost},
        {"POST refused", [&] { confirm(), halfAnObject(), feed(*sendAndTake(), kNotFound); }, lost},
        {"POST cut", [&] { confirm(), sendAndTake()->feedError(kErrorConnectionReset); }, lost},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.name);
        connect();
        failure.script();
        run();
        EXPECT_EQ(events, failure.expected);
        EXPECT_EQ(transport->getState(), ZelTransport::State::Disconnected);

        // The next session must inherit nothing: its sessid differs, half an object from before
        // does not spoil ack 9, and what was queued is not posted.
        const std::string oldPath = path;
        establish();
        feed(*get.socket, ack(9));
        EXPECT_NE(path, oldPath);
        EXPECT_EQ(events, (Lines{"connected", "0 ack 9"}));
        EXPECT_FALSE(hasRequest("POST"));
    }
}

TEST_F(HttpTransport, RequestThatCannotBeMadeEndsTheSession)
{
    struct FailingService final : WebServiceClient {
        std::string getHost() const override { return {}; }
        std::string getApiPath() const override { return {}; }
        const HeaderList& getSessionHeaders() const override { return inner->getSessionHeaders(); }
        std::shared_ptr<WebClientRequest> createRequest(StringSection method, StringSection target) override
        {
            if (!inner)
                throw std::runtime_error("Not logged in");
            return inner->createRequest(method, target);
        }

        std::shared_ptr<WebServiceClient> inner;
    };
    const auto failing = std::make_shared<FailingService>();
    // Puts the real service inside the wrapper and the wrapper in its place. create() must follow,
    // as the present transport was built with the old one.
    failing->inner = std::exchange(service, failing);
    create();
    establish();

    failing->inner.reset();
    send(1, ack(1));
    run();
    transport->connect([this](bool ok) { events.push_back(ok ? "connected" : "failed"); });
    // Checked before run(): a connect that cannot make its request reports "failed" later through
    // the reactor, not from inside the call.
    EXPECT_EQ(events, (Lines{"connected", "lost"}));
    run();
    EXPECT_EQ(events.back(), "failed");
}

TEST_F(HttpTransport, LastObjectBeforeTheEndOfTheGetIsDelivered)
{
    connect();
    // Twelve bytes are exactly one ack, so the object must be handed over before the end of the
    // body is reported.
    feed(*get.socket, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n" + ack(1));
    EXPECT_EQ(events, (Lines{"connected", "0 ack 1", "lost"}));
}

TEST_F(HttpTransport, ObjectInTinyPiecesCannotExhaustThePool)
{
    establish();
    // Each receive yields one byte of an object that claims 1,000,000. The transport must give up
    // with more than 30,000 bytes unread, instead of collecting pieces until no buffer is left.
    get.socket->maxReceiveSize = 1;
    get.socket->feed(objectHead("smpl", 1'000'000) + std::string(kMaxBuffers, 'p'));
    run();
    EXPECT_EQ(events.back(), "lost");
    EXPECT_GT(get.socket->unreadBytes(), 30'000u);
}

// The recorder learns of the end from its GET's connection, and a close already on its way still arrives.
TEST_F(HttpTransport, DisconnectEndsTheSessionWithoutTellingTheHandler)
{
    establish();
    send(1, ack(1));
    const Request post = takeRequest("POST");
    transport->close(2);
    const Request close = takeRequest("GET");
    // Queued behind the POST in flight; the last check shows that it does not turn up in the next
    // session.
    send(1, ack(2));
    transport->disconnect();
    run();

    EXPECT_EQ(transport->getState(), ZelTransport::State::Disconnected);
    EXPECT_FALSE(get.socket->isReceivePending());
    EXPECT_FALSE(post.socket->isReceivePending());
    EXPECT_TRUE(close.socket->isReceivePending());
    EXPECT_EQ(events, Lines{"connected"});

    const std::string oldPath = path;
    establish();
    EXPECT_NE(path, oldPath);
    EXPECT_FALSE(hasRequest("POST"));
}

TEST_F(HttpTransport, DestructionCancelsEveryRequest)
{
    establish();
    send(1, ack(1));
    transport->close(2);
    const Request post = takeRequest("POST");
    const Request close = takeRequest("GET");
    // Unlike disconnect(), this cancels the close as well. Answers fed afterwards must not call
    // into the destroyed transport.
    transport.reset();
    run();

    for (const auto& socket : {get.socket, post.socket, close.socket}) {
        EXPECT_FALSE(socket->isReceivePending());
        feed(*socket, kNotFound);
    }
    EXPECT_EQ(events, Lines{"connected"});
}

// The client asks for an upgrade first and turns to the streaming requests when that is refused. A
// null entry in results is a failed connect.
class WebSocketFallback : public ScriptedNetwork {
protected:
    void connect()
    {
        client.connect([this](auto connection) { results.push_back(connection); });
    }

    void refuseUpgrade() { answer("GET /ws/zelserver ", kNotFound); }

    WebSocketZelConnectClient client{reactor, httpClient, buffers, samples, random, kHost, false};
    std::vector<std::shared_ptr<ZelConnection>> results;
};

TEST_F(WebSocketFallback, FailureOfBothCarriersIsReportedOnce)
{
    EXPECT_FALSE(hasRequest(""));
    connect();
    refuseUpgrade();
    EXPECT_TRUE(results.empty());
    answer("GET /streaming", kNotFound);
    answer("POST /streaming", kNotFound);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]);
}

TEST_F(WebSocketFallback, ConnectRightAfterAResultIsNotForgotten)
{
    connect();
    refuseUpgrade();
    takeRequest("GET /streaming").socket->feed(kEndlessOk);
    // Stops at the first result, so the next connect() comes while work of the first may still be
    // waiting in the reactor. A plain run() would finish that work and miss the case.
    while (results.empty() && reactor->runOne()) {
    }

    connect();
    refuseUpgrade();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1]);
    // The first connection, kept in results, holds the HTTP session open, and the second shares
    // it.
    EXPECT_FALSE(hasRequest("GET /streaming"));
}

TEST_F(WebSocketFallback, ResetWithdrawsTheAttempt)
{
    // Withdraws an attempt at both stages: with the upgrade unanswered, then with the streaming
    // GET unanswered, whose late success must reach nobody.
    connect();
    const Request upgrade = takeRequest("GET /ws/zelserver ");
    client.reset();
    feed(*upgrade.socket, kNotFound);
    EXPECT_FALSE(hasRequest(""));

    connect();
    refuseUpgrade();
    client.reset();
    answer("GET /streaming", kEndlessOk);
    EXPECT_TRUE(results.empty());
}

} // namespace
} // namespace tervane::test
