/*
 * Runs the HTTP client against sockets that a script feeds. The constructor hooks each new socket,
 * so that request heads are checked as they are sent and the sender is remembered, and play then
 * feeds its bytes to that sender. Time moves only when skip advances the manual clock. The
 * destructor takes the client down in steps and requires that nothing is still lent.
 */
#include "tests/fuzz/network.h"

#include "tvcore/web/basic_web_service_client.h"
#include "tvcore/web/connection/http_connection_pool.h"
#include "tvcore/web/cookies/memory_cookie_store.h"

#include <algorithm>

namespace tervane::test::fuzz {

namespace {

/// Few enough that a declared size runs into the limit, and no time goes into filling memory.
constexpr std::size_t kMaxBuffers = 512;
// Must stay above the client's longest timeout. Otherwise outwait could return with a request
// still open, and the callers that count completions would fail.
constexpr Duration kLongerThanAnyTimeout = Duration::minutes(11);

class CountingRandomSource final : public RandomSource {
public:
    // Yields 1, 2, 3 and so on, so a run can be repeated exactly and values do not recur before
    // the counter wraps.
    std::uint32_t next() override { return ++count_; }

private:
    std::uint32_t count_ = 0;
};

bool isFieldOfOurs(StringSection name)
{
    // A field that the client newly sends must be added here, or each request that carries it
    // fails.
    constexpr std::string_view kNames[] = {"Accept",
                                           "Authorization",
                                           "Connection",
                                           "Content-Length",
                                           "Content-Type",
                                           "Cookie",
                                           "Host",
                                           "Proxy-Authorization",
                                           "Proxy-Connection",
                                           "Sec-WebSocket-Key",
                                           "Sec-WebSocket-Version",
                                           "Transfer-Encoding",
                                           "Upgrade"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

void checkRequestHead(std::string_view bytes)
{
    const std::size_t end = bytes.find("\r\n\r\n");
    // The hook sees one send at a time, so this also requires the head to go out in a single send.
    require(end != bytes.npos, "a request's head is complete");
    require(!bytes.starts_with("GET ") || end + 4 == bytes.size(), "nothing follows the head of a GET");
    for (std::size_t start = 0; start < end;) {
        // With "GET / HTTP/1.1" and "Host: a" the head ends at 23. The lines start at 0 and 16,
        // and the next start, 25, stops the loop.
        const std::string_view line = bytes.substr(start, bytes.find("\r\n", start) - start);
        // Lines are split at CR LF, so this finds a lone CR or LF, which some servers take for a
        // line end.
        require(line.find_first_of("\r\n") == line.npos, "a line of a request holds no other line");
        if (start == 0)
            require(std::count(line.begin(), line.end(), ' ') == 2, "a request line has three words");
        else
            require(isFieldOfOurs(line.substr(0, line.find(':'))), "a peer adds no field to a request");
        start += line.size() + 2;
    }
}

} // namespace

Network::Network(const Script& script)
    : random(std::make_shared<CountingRandomSource>()), buffers(std::make_shared<BufferPool>(1024, 0, kMaxBuffers)),
      connectors(std::make_shared<NetHttpConnectorFactory>(sockets, nullptr, resolver)),
      client(std::make_shared<NetHttpClient>(reactor, buffers, connectors)),
      service(std::make_shared<BasicWebServiceClient>(client, "http://dvr.test/"))
{
    for (const char* host : {"dvr.test", "a.dvr.test", "relay.test", "proxy.test"})
        resolver->add(host, "192.0.2.1");
    // Keeps a reference to the script and reads it whenever a socket is created, so the script
    // must outlive the Network.
    sockets->onCreate = [this, &script](ScriptedSocket& socket) {
        socket.maxReceiveSize = script.maxReceiveSize;
        socket.endComesWithLastBytes = script.endComesWithLastBytes;
        socket.sendsAtOnce = script.sendsAtOnce;
        socket.onSend = [this, &socket](std::string_view bytes) {
            lastSender_ = &socket;
            if (bytes.starts_with("GET ") || bytes.starts_with("POST "))
                checkRequestHead(bytes);
            if (onSend)
                onSend(socket, bytes);
        };
    };
}

Network::~Network()
{
    // The hook may refer to objects declared after the Network, which are gone by now.
    onSend = nullptr;
    run();
    require(client->connectionPool().usedCount() == 0, "no connection is still lent");
    // The service was built on the client, so both are released, and the loop then runs what their
    // destruction has posted.
    service.reset();
    client.reset();
    run();
    sockets->sockets.clear();
    reactor->discardPendingWork();
    require(buffers->buffersInUse() == 0, "every buffer is back in the pool");
}

void Network::skip(Duration duration)
{
    // Work already posted must set its timers from the present time, before the clock moves.
    run();
    reactor->clock().advance(duration);
    run();
}

void Network::play(const Script::Step& step, ScriptedSocket& socket)
{
    // The end is fed before the loop runs, so that it can arrive together with the last bytes.
    socket.feed(step.bytes);
    if (step.action == 'e')
        socket.feedEnd();
    else if (step.action == 'x')
        socket.feedError(kErrorConnectionReset);
    run();
    if (step.action == 't')
        skip(kLongerThanAnyTimeout);
}

void Network::play(const Script::Step& step)
{
    // Lets the client connect and send first, as the bytes are for the request now waiting. If
    // nothing has ever been sent, the step is dropped.
    run();
    if (lastSender_)
        play(step, *lastSender_);
}

void Network::answer(std::string_view body)
{
    // The head declares no length, so only closing the connection ends the body.
    play({'e', kEndlessOk + std::string(body)});
}

void Network::outwait()
{
    // What is left of a script can still cause a redirect or a retry, each with a timeout of its own.
    for (int i = 0; i < 4; ++i)
        skip(kLongerThanAnyTimeout);
}

void Network::enableCookies()
{
    // Shares the manual clock, so cookies expire as skip advances it: one with Max-Age=60 is gone
    // after a 't' step.
    client->setCookieStore(std::make_shared<MemoryCookieStore>(reactor->timeProvider()));
}

} // namespace tervane::test::fuzz
