/*
 * Checks the WebSocket framing on a bare scripted socket, and then the HTTP upgrade that leads to
 * one. Wire joins a WebSocket to a scripted base socket, so tests can feed raw frames and read the
 * raw answer; Handshake puts a connector on top of the real HTTP client. Both use the same
 * predictable random source, which makes masks and keys known in advance. Completions arrive as
 * text through SocketUser once the loop has run.
 */
#include "tests/support/log_capture.h"
#include "tests/web/scripted_client.h"
#include "tests/web/socket_user.h"
#include "tvcore/web/websocket/web_socket.h"
#include "tvcore/web/websocket/web_socket_connector.h"

#include <algorithm>

namespace tervane::test {
namespace {

using namespace std::string_literals;

// The masking key, nonce and frames of the examples in RFC 6455.
const std::string kMask = "\x37\xfa\x21\x3d";
// The key followed by "Hello" combined with it by exclusive or: 'H' is 0x48, and 0x48 ^ 0x37 gives
// 0x7f. The fifth letter starts the key over: 'o' is 0x6f, and 0x6f ^ 0x37 gives 0x58.
const std::string kMaskedHello = kMask + "\x7f\x9f\x4d\x51\x58";
// The right answer to the key that ExampleRandom produces, and so to every request of a Handshake.
const std::string kAccept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";

// Tells the two uses apart by size: four bytes are a masking key, and anything else gets the
// nonce. The nonce is copied whole, so such a buffer needs room for 16 bytes.
struct ExampleRandom : RandomSource {
    std::uint32_t next() override { return 0; }
    void fill(MutableBuffer buffer) override
    {
        std::ranges::copy(buffer.size == kMask.size() ? kMask : "the sample nonce", buffer.begin());
    }
};

struct Wire : SocketUser {
    explicit Wire(WebSocket::Role role = WebSocket::Role::Client)
    {
        socket = std::make_shared<WebSocket>(reactor, base, std::make_shared<ExampleRandom>(), role);
    }
    ~Wire() { reactor->discardPendingWork(); }

    // Runs the loop as well. Tests that want several things to be waiting at once call
    // base->feed() instead.
    void feed(std::string_view bytes)
    {
        base->feed(bytes);
        reactor->runPending();
    }

    // Lets the completions happen and returns them, leaving the record empty for the next step.
    std::string settle()
    {
        reactor->runPending();
        return takeEvents();
    }

    std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    std::shared_ptr<ScriptedSocket> base = std::make_shared<ScriptedSocket>(reactor);
};

// Several pieces passed to one send make one frame. 0x82 marks a final binary frame, and 0x85 is
// the mask bit plus length 5.
TEST(WebSocket, SendsOneBinaryFrameWithTheShortestLength)
{
    Wire client;
    const std::string_view hello = "Hello";
    const ConstBuffer pieces[] = {hello.substr(0, 3), hello.substr(3)};
    client.socket->send(pieces, makeDelegate<&SocketUser::onSent>(&client));
    // The first send has not completed before the loop runs, and a second one in the meantime is
    // refused without disturbing it.
    EXPECT_THROW(client.send("x"), std::logic_error);
    EXPECT_EQ(client.settle(), "sent 5");
    EXPECT_EQ(client.base->sent, "\x82\x85" + kMaskedHello);

    // Lengths up to 125 fit into the second byte. From 126 on, 0x7e announces two length bytes,
    // and from 65536 on, 0x7f announces eight. The s suffix keeps the zero bytes, at which a plain
    // literal would end.
    const std::pair<std::size_t, std::string> headers[] = {{0, "\x82\0"s},
                                                           {125, "\x82\x7d"},
                                                           {126, "\x82\x7e\0\x7e"s},
                                                           {65535, "\x82\x7e\xff\xff"},
                                                           {65536, "\x82\x7f\0\0\0\0\0\1\0\0"s}};
    // A server sends without a mask, so the payload can be compared as it is.
    Wire server(WebSocket::Role::Server);
    for (const auto& [size, header] : headers) {
        server.send(patternBytes(size));
        EXPECT_EQ(server.settle(), "sent " + std::to_string(size));
        EXPECT_TRUE(server.base->takeSent() == header + patternBytes(size)) << size;
    }
}

TEST(WebSocket, FramesSplitAtEveryByteGiveOneStream)
{
    // A text message in two fragments with a ping and a pong between them, an empty message,
    // masked and unmasked ones, lengths written longer than needed, then a close and a frame after
    // it. The payloads make "Hello", "Hello", "!!" and "Hello", 17 bytes in all.
    const std::string frames = "\x01\x03Hel"s + "\x89\x85" + kMaskedHello + "\x8a\x01?" + "\x80\x02lo" + "\x82\0"s +
                               "\x81\x85" + kMaskedHello + "\x82\x7e\0\x02!!"s + "\x82\xff\0\0\0\0\0\0\0\x05"s +
                               kMaskedHello + "\x88\x02\x03\xe8" + "\x82\x04late";
    for (std::size_t split = 0; split <= frames.size(); ++split) {
        Wire wire;
        // The last round doesn't split the input but hands it out one byte per read.
        wire.base->maxReceiveSize = split == frames.size() ? 1 : SIZE_MAX;
        wire.receive(17);
        wire.feed(frames.substr(0, split));
        wire.feed(frames.substr(split));
        ASSERT_EQ(wire.received, "HelloHello!!Hello") << split;
        // The ping gets its payload back and the close gets an empty close, both masked because
        // this side is the client. The pong gets no answer.
        ASSERT_EQ(wire.base->sent, "\x8a\x85" + kMaskedHello + "\x88\x80" + kMask) << split;
        wire.receive(1);
        wire.settle();
        ASSERT_EQ(wire.received.size(), 17u) << "nothing follows a close";
    }
}

// Nobody receives at first, so the socket must stop reading by itself when its own storage is
// full. What it has stored, and what still waits below, must all come out before the end is told.
TEST(WebSocket, AFullRingStopsTheReadingAndOutlastsTheEnd)
{
    const std::string content = patternBytes(200005);
    for (const bool closeFrame : {false, true}) {
        Wire peer;
        // Uses a second WebSocket to produce the frames: three of 65533 bytes and one with the
        // remaining 3406.
        for (std::size_t start = 0; start < content.size(); start += 65533) {
            peer.send(content.substr(start, 65533));
            peer.settle();
        }
        Wire wire;
        wire.base->endComesWithLastBytes = true;
        wire.base->feed(peer.base->sent + (closeFrame ? "\x88\0"s : ""));
        wire.base->feedEnd();
        wire.settle();
        EXPECT_FALSE(wire.base->isReceivePending());
        // More than 134455 of the bytes are still waiting in the base socket.
        EXPECT_GT(wire.base->unreadBytes(), content.size() - 65536 - 14);

        std::string event;
        do {
            wire.receive(999, false);
            // An empty event means that the receive didn't complete; stopping there keeps a
            // failure from looping forever.
            event = wire.settle();
        } while (!event.starts_with("received 0") && !event.empty());
        EXPECT_TRUE(wire.received == content);
        // Only a close frame makes a clean end. A stream that just stops is reported with an
        // error.
        EXPECT_EQ(event, closeFrame ? "received 0 end" : "received 0 error 2 end");

        wire.send("x");
        wire.receive(1);
        EXPECT_EQ(wire.settle(), "sent 0 error 126, received 0 error 126");
    }
}

TEST(WebSocket, ReceivesCompleteLaterAndOneAtATime)
{
    Wire wire;
    wire.feed("\x82\x02hi");
    // Even an empty receive, or one whose data has already arrived, completes from the loop and
    // not inside the call.
    wire.receive(0);
    EXPECT_EQ(wire.settle(), "received 0");
    wire.receive(2);
    char other = 0;
    // Only one receive may wait. The refused one must leave the first intact, which still gets its
    // two bytes.
    EXPECT_THROW(wire.socket->receive(MutableBuffer(&other, 1), true, nullptr), std::logic_error);
    EXPECT_EQ(wire.takeEvents(), "");
    EXPECT_EQ(wire.settle(), "received 2");
}

// The pong for "1" is already being sent when sends are held. The ping "2" then waits and is
// replaced by "3", so "2" is never answered, and the pong for "3" goes ahead of the message that
// was waiting before it came.
TEST(WebSocket, OnlyTheNewestWaitingPingIsAnsweredAndBeforeAWaitingMessage)
{
    Wire wire(WebSocket::Role::Server);
    wire.base->holdSends(true);
    wire.feed("\x89\x01"
              "1\x89\x01"
              "2");
    wire.send("x");
    wire.feed("\x89\x01"
              "3");
    wire.base->holdSends(false);
    EXPECT_EQ(wire.settle(), "sent 1");
    EXPECT_EQ(wire.base->sent, "\x8a\x01"
                               "1\x8a\x01"
                               "3\x82\x01x");
}

TEST(WebSocket, EveryEndCompletesWhatIsWaiting)
{
    // In each case the receive is completed before the send. The last frame is a ping that
    // announces 126 bytes, one more than a control frame may carry; the 126 in its events is an
    // error code, not that length.
    const std::pair<std::function<void(Wire&)>, const char*> ends[] = {
        {[](Wire& wire) { wire.base->failSends(7); }, "received 0 error 7 end, sent 0 error 7"},
        {[](Wire& wire) { wire.base->feedError(9); }, "received 0 error 9 end, sent 0 error 9"},
        {[](Wire& wire) { wire.base->feed("\x88\0"s); }, "received 0 end, sent 0 error 126"},
        {[](Wire& wire) { wire.base->feed("\x89\x7e\0\x7e"s); }, "received 0 error 126 end, sent 0 error 126"}};
    for (const auto& [end, events] : ends) {
        for (const bool destroy : {false, true}) {
            Wire wire;
            wire.base->holdSends(true);
            // The pong for this ping occupies the held base socket, so the message sent next has
            // to wait behind it.
            wire.feed("\x89\0"s);
            wire.send("x");
            wire.receive(1);
            if (destroy)
                wire.afterEvent = [&] { wire.socket.reset(); };
            end(wire);
            const std::string both = events;
            // If the first callback destroys the socket, the second completion must not come, so
            // only the text before the comma remains.
            EXPECT_EQ(wire.settle(), destroy ? both.substr(0, both.find(',')) : both);
        }
    }
}

// An end that comes while nobody receives is kept for the next receive. Once told, it is not
// repeated: later receives fail with error 126.
TEST(WebSocket, TheEndIsToldOnceWhetherOrNotAReceiveWaits)
{
    const std::pair<std::function<void(Wire&)>, const char*> ends[] = {
        {[](Wire& wire) { wire.base->feed("\x88\0"s); }, "received 0 end"},
        {[](Wire& wire) { wire.base->feedEnd(); }, "received 0 error 2 end"}};
    for (const auto& [end, told] : ends) {
        for (const bool waiting : {true, false}) {
            SCOPED_TRACE(told + (waiting ? ", receive waiting"s : ", no receive waiting"s));
            Wire wire;
            if (waiting)
                wire.receive(1);
            end(wire);
            if (!waiting) {
                EXPECT_EQ(wire.settle(), "");
                wire.receive(1);
            }
            EXPECT_EQ(wire.settle(), told);
            wire.receive(1);
            EXPECT_EQ(wire.settle(), "received 0 error 126");
        }
    }
}

TEST(WebSocket, AfterCancelItTouchesNoBufferAndCallsNobody)
{
    Wire wire;
    wire.base->holdSends(true);
    wire.send("x");
    wire.receive(1000);
    // Announces 125 bytes but brings only five, so cancel() strikes in the middle of a frame that
    // is going to the receiver.
    wire.feed("\x82\x7d"
              "begun");
    wire.socket->cancel();
    // Swapping releases the memory, which clear() would not do. The other 120 bytes of the frame
    // arrive afterwards and must not be written there.
    std::string().swap(wire.incoming);
    wire.base->holdSends(false);
    wire.feed(std::string(120, 'x'));
    EXPECT_EQ(wire.settle(), "");

    wire.send("x");
    wire.receive(1);
    EXPECT_EQ(wire.settle(), "sent 0 error 126, received 0 error 126");
    wire.socket.reset();
    EXPECT_EQ(wire.base->heldReferences.size(), 1u);
}

// ScriptedClient is a base, so the loop and client exist before the connector is made, and the
// connector and opened socket are gone before its destructor counts lent connections. Both bases
// have a member named socket, which is why the tests go through sockets.
struct Handshake : ScriptedClient, SocketUser {
    void connect()
    {
        connector->connect(makeDelegate<&SocketUser::onConnected>(this));
        run();
    }

    std::unique_ptr<WebSocketConnector> connector = std::make_unique<WebSocketConnector>(
        reactor, client, std::make_shared<ExampleRandom>(), "ws://dvr.test:8080/chat?token=SECRET");
};

TEST(WebSocketConnector, UpgradesAndKeepsFramesThatCameWithTheAnswer)
{
    Handshake web;
    MessageHeaders extra("GET", "/", "HTTP/1.1");
    // The connector sets this field itself, so the extra one must not appear in the request, while
    // Origin must.
    extra.addField("upgrade", "h2c");
    extra.addField("Origin", "o");
    web.connector->setExtraHeaders(extra);
    // Destroying the connector from its own callback must neither break it nor take the opened
    // socket along.
    web.afterEvent = [&] { web.connector.reset(); };
    web.connect();
    EXPECT_EQ(web.sockets->last().takeSent(),
              "GET /chat?token=SECRET HTTP/1.1\r\nHost: dvr.test:8080\r\nOrigin: o\r\nConnection: Upgrade\r\n"
              "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");

    const std::string content = patternBytes(3000);
    // The answer brings a whole frame of 0x0bb8 = 3000 bytes and the start of another along with
    // the head. These bytes were read by the HTTP side and have to reach the WebSocket.
    web.reply("HTTP/1.1 101 Up\r\nUpgrade: WebSocket\r\nConnection: keep-alive, upgrade\r\n" + kAccept +
              "\r\n\x82\x7e\x0b\xb8" + content + "\x82\x02h");
    ASSERT_EQ(web.takeEvents(), "open");
    web.receive(3002);
    // No timeout of the HTTP request may still apply once the connection has been upgraded.
    web.reactor->advance(Duration::hours(1));
    web.reply("i");
    EXPECT_TRUE(web.received == content + "hi");
    // The connection has left the pool for good, neither lent nor free.
    EXPECT_EQ(web.pool().usedCount() + web.pool().freeCount(), 0u);
}

TEST(WebSocketConnector, RefusesAnyOtherAnswerOnce)
{
    const std::string up = "HTTP/1.1 101 Up\r\n";
    const std::string fields = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    // Near misses show how strict the checks are: "websockets" and "Upgraded" only begin like the
    // right words, and the last key differs from the right one in the case of a single letter.
    const std::pair<std::string, const char*> answers[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\ncut", "failed with status 404 Not Found"},
        {"rubbish\r\n\r\n", "failed with error BadFormat"},
        {up + "Upgrade: websockets\r\nConnection: Upgrade\r\n" + kAccept + "\r\n", "upgrade header not found"},
        {up + "Upgrade: websocket\r\nConnection: Upgraded\r\n" + kAccept + "\r\n", "upgrade header not found"},
        {up + fields + "\r\n", "Web-Socket-Accept field not present"},
        {up + fields + "Sec-WebSocket-Accept: S3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", "Web-Socket-Accept wrong"}};
    for (const auto& [answer, reason] : answers) {
        const LogCapture log;
        Handshake web;
        web.connect();
        web.reply(answer);
        // The connection ends after the refusal, which must not lead to a second event or log
        // line.
        web.hangUp();
        EXPECT_EQ(web.takeEvents(), "refused");
        EXPECT_EQ(log.count("[websocketclient]"), 1u);
        EXPECT_TRUE(log.contains(reason) && !log.contains("SECRET")) << log.text();
        EXPECT_TRUE(web.sockets->isReleased(0));
    }
}

TEST(WebSocketConnector, DestroyingItEndsTheAttempt)
{
    Handshake web;
    web.connect();
    web.connector.reset();
    // The answer comes too late: nobody is told, and the connection is given up.
    web.reply(kHello);
    EXPECT_EQ(web.takeEvents(), "");
    EXPECT_TRUE(web.sockets->isReleased(0));
}

} // namespace
} // namespace tervane::test
