/*
 * Plays fixed server replies to the real client over a scripted socket and checks how each request
 * ends. A table drives play(), which delivers a reply in two portions and then sends a second
 * request, to show whether the first left its connection reusable and nothing of itself behind.
 * The other tests take up buffer limits, consumers that pause, fail or throw, timeouts on the
 * manual clock, and the hold a response has on its socket. The loop runs when a test runs it, so
 * the order of feeding and running decides what the client sees at once.
 */
#include "tests/web/scripted_client.h"

#include <functional>
#include <stdexcept>

namespace tervane::test {
namespace {

// What the server does after its last byte: keep the connection open, end the stream, or reset the
// connection.
enum class Then { StaysOpen, Closes, Breaks };

// One row of the table. The outcome is the status code as text after a success and the name of the
// error after a failure.
struct Reply {
    const char* name;
    std::string bytes;
    Then then;
    const char* outcome;
    /// Compared after a success only.
    const char* body = "";
    // True if the next request must go out on the same connection. False also demands that the
    // first socket has been released by then.
    bool reused = false;
    const char* method = "POST";
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";
// Chunk sizes are hexadecimal, so "A" announces the ten bytes of "llo world!" and both chunks
// together give the twelve bytes of "hello world!". The terminating chunk is left out, so that
// each row can add its own ending or none.
const std::string kChunks = "2\r\nhe\r\nA\r\nllo world!\r\n";

// The first rows succeed and the later ones fail. Surplus bytes after a complete reply don't spoil
// it, but they cost the connection, as does a 500. An empty size line counts as size zero: it ends
// the body if a blank line follows, and is BadFormat if a chunk does. The wrapping numbers would
// look valid in 64 bits: 18446744073709551621 is 2^64 + 5 and would become 5, just the length of
// "hello", while the hexadecimal chunk size is 2^64 and would become 0, the last chunk.
const Reply kReplies[] = {
    {"sized", kHello, Then::StaysOpen, "200", "hello", true},
    {"chunked", kChunkedHead + kChunks + "0\r\n\r\n", Then::StaysOpen, "200", "hello world!", true},
    {"until close", kOk + "\r\nhello", Then::Closes, "200", "hello"},
    {"sized, then close", kHello, Then::Closes, "200", "hello"},
    {"sized, then reset", kHello, Then::Breaks, "200", "hello"},
    {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 5\n\nh\r\n\r\n", Then::StaysOpen, "200", "h\r\n\r\n", true},
    {"interim", "HTTP/1.1 100 Go\r\n\r\nHTTP/1.1 103 Hint\r\nA: b\r\n\r\n" + kHello, Then::StaysOpen, "200", "hello",
     true},
    {"chunks over length", kOk + "Content-Length: 0\r\nTransfer-Encoding: Chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
     Then::StaysOpen, "200", "x", true},
    {"length twice", kOk + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx", Then::StaysOpen, "200", "x", true},
    {"HEAD", kChunkedHead, Then::StaysOpen, "200", "", true, "HEAD"},
    {"204", "HTTP/1.1 204 None\r\nContent-Length: 9\r\n\r\n", Then::StaysOpen, "204", "", true},
    {"chunked 304", "HTTP/1.1 304 Same\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
     Then::StaysOpen, "304", "", true},
    {"401", "HTTP/1.1 401 Who\r\nContent-Length: 0\r\n\r\n", Then::StaysOpen, "401", "", true},
    {"500", "HTTP/1.1 500 Oops\r\nContent-Length: 1\r\n\r\nx", Then::StaysOpen, "500", "x"},
    {"asks to close", kOk + "connection: Close\r\nContent-Length: 0\r\n\r\n", Then::StaysOpen, "200"},
    {"untaken 101", "HTTP/1.1 101 Up\r\nConnection: Upgrade\r\n\r\n", Then::StaysOpen, "101"},
    {"surplus after length", kHello + kOk, Then::StaysOpen, "200", "hello"},
    {"surplus after chunks", kChunkedHead + "1\r\nx\r\n0\r\n\r\nHT", Then::StaysOpen, "200", "x"},
    {"surplus after head", "HTTP/1.1 204 None\r\n\r\nHT", Then::StaysOpen, "204"},
    {"empty length", kOk + "Content-Length: \r\n\r\n", Then::StaysOpen, "200", "", true},
    {"empty size line", kChunkedHead + kChunks + "\r\n\r\n", Then::StaysOpen, "200", "hello world!", true},

    {"cut head", kOk + "Content-", Then::Closes, "ConnectionLost"},
    {"cut body", kHello.substr(0, kHello.size() - 1), Then::Closes, "ConnectionLost"},
    {"cut chunk", kChunkedHead + "5\r\nhel", Then::Closes, "ConnectionLost"},
    {"no last chunk", kChunkedHead + kChunks, Then::Closes, "ConnectionLost"},
    {"cut last chunk", kChunkedHead + kChunks + "0\r\n\r", Then::Closes, "ConnectionLost"},
    {"unsized, then reset", kOk + "\r\nhello", Then::Breaks, "ReadFailed"},
    {"no reason", "HTTP/1.1 200\r\n\r\n", Then::StaysOpen, "BadFormat"},
    {"bad length", kOk + "Content-Length: 5x\r\n\r\nhello", Then::StaysOpen, "BadFormat"},
    {"two lengths", kOk + "Content-Length: 2\r\ncontent-length: 5\r\n\r\nhello", Then::StaysOpen, "BadFormat"},
    {"empty and other length", kOk + "Content-Length: \r\nContent-Length: 5\r\n\r\nhello", Then::StaysOpen,
     "BadFormat"},
    {"wrapping length", kOk + "Content-Length: 18446744073709551621\r\n\r\nhello", Then::StaysOpen, "BadFormat"},
    {"chunk extension", kChunkedHead + "1;a\r\nx\r\n0\r\n\r\n", Then::StaysOpen, "BadFormat"},
    {"empty size line, then a chunk", kChunkedHead + kChunks + "\r\n1\r\nx\r\n0\r\n\r\n", Then::StaysOpen, "BadFormat"},
    {"empty size line, then close", kChunkedHead + kChunks + "\r\n", Then::Closes, "ConnectionLost"},
    {"wrapping chunk", kChunkedHead + "10000000000000000\r\n\r\n", Then::StaysOpen, "BadFormat"},
    {"endless size line", kChunkedHead + std::string(64, '0'), Then::StaysOpen, "BadFormat"},
    {"overlong chunk", kChunkedHead + "1\r\nxy\r\n0\r\n\r\n", Then::StaysOpen, "BadFormat"},
    {"trailer field", kChunkedHead + "0\r\nA: b\r\n\r\n", Then::StaysOpen, "BadFormat"},
};

// Runs one reply, cut in two at split, and then a second request. With slowConsumer the call is
// paused before the first byte arrives and resumed only after the server has done everything, so
// the end or reset may be waiting behind data not yet taken.
void play(const Reply& reply, std::size_t split, bool slowConsumer)
{
    ScriptedClient web;
    const auto call = web.start(reply.method);
    call->pause(slowConsumer);
    web.socket().endComesWithLastBytes = true;
    web.reply(reply.bytes.substr(0, split));
    // Unlike reply(), feed() doesn't run the loop. The rest of the bytes and the end or error
    // after them are therefore all queued before the client gets to run again.
    web.socket().feed(reply.bytes.substr(split));
    if (reply.then == Then::Closes)
        web.socket().feedEnd();
    else if (reply.then == Then::Breaks)
        web.socket().feedError(kErrorConnectionReset);
    web.run();
    // Has work to do only after a slow consumer; a fast one was never paused.
    call->pause(false);
    web.run();

    ASSERT_EQ(call->outcome(), reply.outcome);
    // What had arrived of the body before a failure is not compared, as it varies with the split.
    if (call->ends[0] == WebClientError::NoError) {
        ASSERT_EQ(call->body, reply.body);
    }
    ASSERT_EQ(web.sockets->isReleased(0), !reply.reused);

    // The second request is the probe for leftovers: bytes of the first reply still unread on a
    // reused connection would be taken for the start of this answer.
    const auto next = web.start();
    // Two connections mean that the client had to open a new one. The answer below goes to the
    // newest, which is the right one in both cases.
    ASSERT_EQ(web.connections(), reply.reused ? 1u : 2u);
    web.reply(kHello);
    ASSERT_EQ(next->outcome(), "200");
    ASSERT_EQ(next->body, "hello");
    // Asked again because the second exchange must not change or repeat the end of the first call.
    ASSERT_EQ(call->outcome(), reply.outcome);
    ASSERT_EQ(web.buffers->buffersInUse(), 0u);
}

TEST(Response, EveryReplySplitAtEveryByteEndsOnceAndLeavesTheNextRequestClean)
{
    for (const Reply& reply : kReplies) {
        // An ASSERT in play() leaves only play(), so HasFailure() is what stops the loops after
        // the first bad split. Split 0 puts the whole reply into the second portion.
        for (std::size_t split = 0; split < reply.bytes.size() && !HasFailure(); ++split) {
            SCOPED_TRACE(reply.name + (", split at " + std::to_string(split)));
            play(reply, split, false);
            play(reply, split, true);
        }
    }
}

TEST(Response, TheHeadMustFitItsBuffer)
{
    for (const std::size_t size : {4096, 4097}) {
        ScriptedClient web;
        const auto call = web.start();
        std::string head = "HTTP/1.1 204 None\r\nA: ";
        // Leaves four bytes for the blank line, so that the complete head is exactly 4096 or 4097
        // bytes long. The first still fits and the second is one byte too many.
        head.resize(size - 4, 'a');
        web.reply(head + "\r\n\r\n");
        EXPECT_EQ(call->outcome(), size == 4096 ? "204" : "BadFormat");
    }
}

// Pausing must reach back to the socket: while the consumer holds still, no read is pending and
// few buffers are filled, though the server has already sent 1 MiB. It must hold for a sized and
// for a chunked body alike.
TEST(Response, ASlowConsumerStopsTheReadingAndIsNotTimed)
{
    const std::string content = patternBytes(0x100000);
    for (const std::string& reply :
         {kOk + "Content-Length: 1048576\r\n\r\n" + content, kChunkedHead + "100000\r\n" + content + "\r\n0\r\n\r\n"}) {
        ScriptedClient web;
        const auto call = web.start();
        // Pauses again after every piece of data, so each turn of the loop below lets only a
        // little more through.
        call->afterData = [&] { call->pause(true); };
        web.reply(reply);
        while (!call->hasEnded()) {
            ASSERT_FALSE(web.socket().isReceivePending());
            ASSERT_LE(web.buffers->buffersInUse(), 27u);
            // An hour is far beyond the limit for a read of the body, but without a pending read
            // there is nothing to time.
            web.reactor->advance(Duration::hours(1));
            call->pause(false);
            web.run();
        }
        call->pause(false);
        EXPECT_EQ(call->outcome(), "200");
        EXPECT_TRUE(call->body == content);
    }
}

TEST(Response, WithoutASinkTheBodyIsDropped)
{
    ScriptedClient web;
    const auto call = web.start();
    // The sink goes away inside the response callback, before the body is delivered. The client
    // still has to read all 50000 bytes, or the connection could not return to the pool as free.
    call->afterResponse = [&] { call->sink.reset(); };
    web.reply(kOk + "Content-Length: 50000\r\n\r\n" + std::string(50000, 'x'));
    EXPECT_EQ(call->ends, std::vector{WebClientError::NoError});
    EXPECT_EQ(web.pool().freeCount(), 1u);
}

TEST(Response, AConsumerThatFailsOrThrowsAbortsIt)
{
    // Has nothing to add when a request starts, and fails on any challenge.
    struct ThrowingAuthenticator : WebClientAuthenticator {
        // Reached only by the 401 row, the one reply that carries a challenge.
        bool challenge(const std::string&, StringSection) override { throw std::runtime_error("authenticator"); }
        // Returning false lets the request go out without credentials, so the other rows are not
        // disturbed.
        bool getAuthorization(const std::string&, const std::string&, std::string&) override { return false; }
    };
    // The callback keeps a reference to the call, which is fine because the call owns the
    // callback.
    const auto failSink = [](Call& call) { call.afterData = [&call] { call.sink->fail(); }; };
    const auto throwOnData = [](Call& call) { call.afterData = [] { throw std::runtime_error("consumer"); }; };
    const auto throwOnHead = [](Call& call) { call.afterResponse = [] { throw std::runtime_error("handler"); }; };
    const struct {
        const char* name;
        std::string reply;
        std::function<void(Call&)> consumer;
        // How many exceptions must reach the handler of the loop. A sink that fails reports this
        // without throwing, hence 0 in its row.
        int exceptions;
    } cases[] = {
        {"sink fails", kHello, failSink, 0},
        {"data callback throws", kHello, throwOnData, 1},
        {"response handler throws", kHello, throwOnHead, 1},
        {"response handler throws on a 204", "HTTP/1.1 204 None\r\n\r\n", throwOnHead, 1},
        {"challenge of a 401 without a body throws",
         "HTTP/1.1 401 Who\r\nWWW-Authenticate: Basic realm=r\r\nContent-Length: 0\r\n\r\n", nullptr, 1},
    };
    for (const auto& [name, reply, consumer, exceptions] : cases) {
        SCOPED_TRACE(name);
        ScriptedClient web;
        int thrown = 0;
        web.reactor->setExceptionHandler([&](const std::exception&) { ++thrown; });
        web.client->setAuthenticator(std::make_shared<ThrowingAuthenticator>());
        const auto call = web.start();
        // The challenge row has no consumer, and calling an empty std::function would throw an
        // exception of its own.
        if (consumer)
            consumer(*call);
        web.reply(reply);
        // Comparing the whole list shows that the call ended exactly once, not merely that it was
        // aborted.
        EXPECT_EQ(call->ends, std::vector{WebClientError::Aborted});
        EXPECT_EQ(thrown, exceptions);
        EXPECT_TRUE(web.sockets->isReleased(0));
    }
}

TEST(Response, AnExhaustedBufferPoolIsReported)
{
    ScriptedClient web(0, 0, 8);
    // Takes all eight buffers of 1024 bytes and keeps them until the test is over, so that neither
    // reply finds one.
    const BufferChain everything = web.buffers->allocate(8192);
    for (const std::string& reply : {kHello, kChunkedHead}) {
        const auto call = web.start();
        web.reply(reply);
        EXPECT_EQ(call->outcome(), "OutOfMemory");
    }
}

// The three pieces of the head take 177 seconds together, yet none is late, because the clock
// starts anew with each read. The body has a longer limit, 600 seconds, also counted from the last
// bytes: 599 seconds after "x" the call still waits, and one second later it has timed out.
TEST(Response, EachReadIsTimedOnItsOwn)
{
    ScriptedClient web;
    const auto call = web.start();
    for (const char* piece : {"HTTP/1.1 200", " OK\r\n", "\r\n"}) {
        web.reactor->advance(Duration::seconds(59));
        web.reply(piece);
    }
    web.reactor->advance(Duration::seconds(599));
    web.reply("x");
    web.reactor->advance(Duration::seconds(599));
    EXPECT_FALSE(call->hasEnded());
    web.reactor->advance(Duration::seconds(1));
    EXPECT_EQ(call->outcome(), "ResponseTimeout");
    EXPECT_EQ(web.socket().heldReferences.size(), 1u) << "the buffers of the abandoned read";
}

TEST(Response, TimeoutsAreTheRequestsOwn)
{
    ScriptedClient web;
    const auto patient = web.make("GET");
    // A zero duration switches the timeout off, so an hour of silence does no harm.
    patient->request->setResponseTimeout(Duration());
    patient->send();
    web.reactor->advance(Duration::hours(1));
    web.reply(kOk + "Content-Length: 1\r\n\r\n");
    web.reply("x");
    EXPECT_EQ(patient->outcome(), "200");

    const auto hasty = web.make("GET");
    hasty->request->setResponseTimeout(Duration::seconds(2));
    hasty->send();
    web.reactor->advance(Duration::seconds(2));
    EXPECT_EQ(hasty->outcome(), "ResponseTimeout");
    // The hasty request went out on the connection the patient one had given back, so a timeout
    // set on one request doesn't stay with the connection.
    EXPECT_EQ(web.connections(), 1u);
}

TEST(Response, AFinishedOneHasNoHoldOnItsConnection)
{
    ScriptedClient web;
    auto first = web.start();
    web.reply(kHello);
    // Started before the first call is tampered with, so that the shared connection is already
    // lent to this request when the finished one tries to take, close or drop it.
    const auto second = web.start();

    EXPECT_FALSE(first->response->takeSocket().socket);
    EXPECT_TRUE(first->response->getBodySource()->isClosed());
    first->request->setCloseConnection();
    first.reset();
    web.reply(kHello);
    EXPECT_EQ(second->outcome(), "200");
    EXPECT_EQ(web.connections(), 1u);
    EXPECT_EQ(web.pool().freeCount(), 1u);
}

TEST(Response, TakingTheSocketAbortsABody)
{
    // The reply has no length and the server doesn't hang up, so the body is still open when the
    // callback takes the socket, whether at the head or at the first data.
    for (const bool duringBody : {false, true}) {
        ScriptedClient web;
        const auto call = web.start();
        (duringBody ? call->afterData : call->afterResponse) = [&] {
            EXPECT_TRUE(call->response->takeSocket().socket);
            // The socket can be taken once; a second attempt comes back empty.
            EXPECT_FALSE(call->response->takeSocket().socket);
        };
        web.reply(kOk + "\r\nhello");
        EXPECT_EQ(call->outcome(), "Aborted");
        EXPECT_FALSE(web.socket().isReceivePending());
    }
}

} // namespace
} // namespace tervane::test
