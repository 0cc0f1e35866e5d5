/*
 * Connects a WebSocketConnector to a scripted server and compares what Reader receives with what
 * payloadOf, a second decoder, finds in the same bytes. play applies each step's letter before the
 * step's bytes arrive, and Reader starts its next receive from the completion of the last. At the
 * end play lifts pauses and held sends, ends the stream and waits, so that the checks can demand
 * that every receive and send has completed.
 */
#include "tests/fuzz/network.h"
#include "tvcore/web/websocket/web_socket_connector.h"

#include <algorithm>

namespace tervane::test::fuzz {

namespace {

using namespace std::string_literals;

/// Accepts the key that the network's predictable random numbers make.
const std::string kHandshake = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: NxMjBIrp0pwMaQGhmHHjoUYEjic=\r\n\r\n";

/// What the data frames of a stream carry, up to a close or an overlong control frame. Written to be obviously right.
std::string payloadOf(std::string_view frames)
{
    std::size_t position = 0;
    // Past the end it gives zeros, so a frame cut off in its header needs no special case.
    const auto next = [&]() -> std::uint8_t { return position++ < frames.size() ? frames[position - 1] : 0; };
    std::string payload;
    while (position < frames.size()) {
        const unsigned opcode = next() & 15;
        const unsigned second = next();
        std::uint64_t length = second & 127;
        if (length >= 126) {
            // 126 means that two bytes of length follow, 127 eight. The bytes 01 01 after a 126
            // give 1 << 8 | 1 = 257.
            for (int bytes = std::exchange(length, 0) == 126 ? 2 : 8; bytes > 0; --bytes)
                length = length << 8 | next();
        }
        std::uint8_t mask[4] = {};
        // generate_n copies next, but the copy moves the same position, which is captured by
        // reference.
        if (second & 128)
            std::generate_n(mask, 4, next);
        if (opcode == 8 || (opcode > 8 && length > 125))
            break;
        // Stops where the bytes do, so a huge length costs nothing and a cut frame still counts
        // for the part that came. A ping or pong is read over but adds nothing.
        for (std::uint64_t i = 0; i < length && position < frames.size(); ++i) {
            const auto byte = static_cast<char>(next() ^ mask[i % 4]);
            if (opcode < 8)
                payload += byte;
        }
    }
    return payload;
}

/// Reads to the end of the stream, unless it is paused.
struct Reader {
    void onConnected(std::shared_ptr<AsyncSocket> opened)
    {
        ++connects;
        socket = std::move(opened);
        receive();
    }

    void receive()
    {
        // The exchange comes last, so the flag is set only when a receive really starts. That lets
        // receive be called at any time.
        if (socket && !paused && !ended && !std::exchange(receiving, true))
            socket->receive(MutableBuffer(incoming), readAll, makeDelegate<&Reader::onReceived>(this));
    }

    void onReceived(std::size_t bytes, int error, bool endOfStream)
    {
        require(std::exchange(receiving, false), "a receive completes once");
        ended = error != 0 || endOfStream;
        require(ended || (readAll ? bytes == incoming.size() : bytes != 0), "a receive brings what it asked for");
        // Must be copied out before the next receive writes over incoming.
        received.append(incoming, 0, bytes);
        receive();
    }

    void send()
    {
        if (socket && !std::exchange(sending, true))
            socket->send(ConstBuffer(kHandshake), makeDelegate<&Reader::onSent>(this));
    }

    void onSent(std::size_t, int) { require(std::exchange(sending, false), "a send completes once"); }

    bool readAll = false;
    std::string incoming;
    std::string received;
    int connects = 0;
    bool paused = false;
    bool receiving = false;
    bool sending = false;
    bool ended = false;
    std::shared_ptr<AsyncSocket> socket;
};

/// The first frames arrive together with the handshake, which from variant 4 on is the script's too. 'p' and 'r' pause
/// and resume the reader, 's' has it send, during 'h' the server does not read, and from 'f' on sends fail.
bool play(const Script& script)
{
    Network network(script);
    Reader reader;
    reader.readAll = script.variant & 1;
    reader.incoming.resize(script.variant & 2 ? 3000 : 50);
    WebSocketConnector connector(network.reactor, network.client, network.random, "ws://dvr.test/");
    connector.connect(makeDelegate<&Reader::onConnected>(&reader));
    network.run();

    ScriptedSocket& server = network.sockets->last();
    const bool ownHandshake = script.variant & 4;
    server.feed(ownHandshake ? "" : kHandshake);
    bool sendsFail = false;
    for (const Script::Step& step : script.steps) {
        server.holdSends(step.action == 'h');
        // A pause lasts until 'r', while a hold ends with the next step that is not 'h'.
        reader.paused = step.action == 'p' || (reader.paused && step.action != 'r');
        reader.receive();
        if (step.action == 'f') {
            server.failSends(kErrorConnectionReset);
            sendsFail = true;
        }
        if (step.action == 's')
            reader.send();
        network.play({&step == &script.steps.back() ? 'e' : '.', step.bytes}, server);
    }
    server.holdSends(false);
    server.feedEnd();
    reader.paused = false;
    reader.receive();
    network.outwait();

    require(reader.connects == 1, "the connect completes once");
    require(!reader.receiving && !reader.sending, "nothing waits on a closed connection");
    // With a handshake from the script, the frames do not start at its first byte, so payloadOf
    // has nothing to go by.
    if (!ownHandshake) {
        std::string expected = payloadOf(script.joined());
        // Receives that fill the buffer leave out a last part that does not: of 7000 bytes at 3000
        // each, 6000 are expected.
        if (reader.readAll)
            expected.resize(expected.size() - expected.size() % reader.incoming.size());
        require(expected.starts_with(reader.received), "the payloads arrive in order");
        // Once sends fail, the connection may end early, so a prefix is enough.
        require(sendsFail || reader.received == expected, "the payloads arrive complete");
    }
    return !reader.received.empty();
}

// In the second seed the length 0x12000 is 73,728, the 48 copies of 1536 bytes that '*' makes.
// Read in blocks of 3000, that and the 2 bytes after 'r' give 72,000.
std::vector<std::string> seeds()
{
    return {
        makeInput(0, {".\x01\x03Hel\x89\x02hi", "s\x80\x82mask\x01\x02", "h\x8a\x00\x89\x00"s, ".\x88\x02\x03\xe8"}),
        makeInput(3, {"p\x82\xff\0\0\0\0\0\x01\x20\0mask"s, "*" + std::string(1536, 'a'), "r\x82\x7e\0\x02!!"s}),
        makeInput(0, {".\x82\x01!", "h\x89\x01?", "f\x82\x7e\x01\x01", "slate"}),
        makeInput(4, {"." + kHandshake + "\x82\x02hi"}),
    };
}

} // namespace

const Target kWebSocketTarget{"web_socket", play, seeds};

} // namespace tervane::test::fuzz
