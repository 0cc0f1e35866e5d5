/*
 * Plays a scripted recorder against a ZelStreamRetriever, over a plain socket or over HTTP, and
 * checks that no sample is made up or left behind. play builds the network and the sample pool;
 * retrieve builds the client on top and walks through the script. A step may first act on the
 * pipeline or the retriever, and then goes to Recorder, which puts its bytes on the socket that
 * the client's own sends have picked out. Until there is such a socket, the bytes are dropped.
 */
#include "tests/fuzz/network.h"
#include "tests/zel/pipeline.h"
#include "tvcore/core/buffers/byte_order.h"
#include "tvcore/media/sample_pool.h"
#include "tvcore/zel/generic_zel_multiplex_client.h"
#include "tvcore/zel/http_zel_client_transport.h"
#include "tvcore/zel/socket_zel_connect_client.h"
#include "tvcore/zel/zel_stream_retriever.h"

namespace tervane::test::fuzz {

namespace {

using namespace std::string_literals;

/// Long enough for a reconnect and for a keep-alive.
constexpr Duration kSilence = Duration::seconds(11);

/// Plays the recorder's side of either carrier, apart from the objects.
class Recorder {
public:
    Recorder(Network& network, bool overHttp) : network_(network), overHttp_(overHttp)
    {
        network.onSend = [this](ScriptedSocket& socket, std::string_view bytes) { onSend(socket, bytes); };
    }

    /// 'o' sends one object with its size put right, which spares the fuzzer keeping the two in step. During
    /// 'n' the requests that carry the client's objects are refused.
    void play(Script::Step step)
    {
        // A step shorter than the header has no room for the size and goes out as it is, without a
        // channel even over HTTP. The size counts the header too: an object of 300 bytes gets 00
        // 00 01 2c at offsets 4 to 7.
        if (step.action == 'o' && step.bytes.size() >= zel::kObjectHeaderSize) {
            storeBigEndian(reinterpret_cast<std::uint8_t*>(&step.bytes[4]),
                           static_cast<std::uint32_t>(step.bytes.size()));
            step.bytes = overHttp_ ? onChannel(1, step.bytes) : step.bytes;
        }
        // Set before the network runs, since the requests to refuse go out during that run. The
        // next step with another letter lifts it.
        refusing_ = step.action == 'n';
        network_.run();
        if (downstream_)
            network_.play(step, *downstream_);
    }

private:
    void onSend(ScriptedSocket& socket, std::string_view bytes)
    {
        const bool isGet = bytes.starts_with("GET ");
        if (!overHttp_) {
            downstream_ = &socket;
        } else if (isGet && bytes.find("&close=") == bytes.npos) {
            // This request becomes the way down to the client, and later steps write into its
            // response. It gets its OK even during 'n'.
            downstream_ = &socket;
            socket.feed(kEndlessOk);
        } else if (isGet || bytes.ends_with("0\r\n\r\n") || bytes.ends_with(object("noop", ""))) {
            socket.feed("HTTP/1.1 "s + (refusing_ ? "404 No" : "200 OK") + "\r\nContent-Length: 0\r\n\r\n");
        }
    }

    Network& network_;
    const bool overHttp_;
    bool refusing_ = false;
    // Null until the client's first send, or over HTTP until its first GET without a close. A
    // reconnect moves it to the new socket.
    ScriptedSocket* downstream_ = nullptr;
};

std::shared_ptr<ZelConnectClient> makeConnectClient(Network& network, const std::shared_ptr<SamplePool>& samples,
                                                    bool overHttp)
{
    if (!overHttp) {
        return std::make_shared<SocketZelConnectClient>(network.reactor, network.sockets, samples,
                                                        SocketAddress(kFamilyIpv4, "192.0.2.1", 8887));
    }
    const auto transport =
        std::make_shared<HttpZelClientTransport>(network.reactor, network.service, network.buffers, network.random);
    return GenericZelMultiplexClient(network.reactor, transport, network.buffers, samples).createConnectClient();
}

void start(ZelStreamRetriever& retriever, std::size_t kind)
{
    const Time from = Time::fromSeconds(1);
    // Takes a number of whatever size: 's' with five bytes gives 5 % 4 = 1, which plays forwards.
    switch (kind % 4) {
    case 0: return retriever.startLive();
    case 1: return retriever.start(from, dir::Direction::Forwards);
    case 2: return retriever.startIFrames(from, dir::Direction::Backwards, Duration::seconds(1));
    default: return retriever.setUrl("other");
    }
}

/// Odd variants go over HTTP. 'p' and 'r' stall and free the pipeline, 'w' waits, and 's' starts anew.
bool retrieve(const Script& script, Network& network, const std::shared_ptr<SamplePool>& samples)
{
    // Variant 5 is binary 101: the low bit picks HTTP and the rest, 2, starts I-frames backwards.
    const bool overHttp = script.variant & 1;
    // Must hook into the network before the retriever starts, or the first requests would go
    // unanswered.
    Recorder recorder(network, overHttp);
    Pipeline pipeline;
    ZelStreamRetriever retriever(network.reactor, makeConnectClient(network, samples, overHttp), "c", "main", "u");
    retriever.setGapThreshold(Duration::seconds(5));
    pipeline.connectTo(retriever, network.reactor);
    start(retriever, script.variant >> 1);

    for (const Script::Step& step : script.steps) {
        if (step.action == 'p' || step.action == 'r')
            pipeline.setStalled(step.action == 'p');
        else if (step.action == 'w')
            network.skip(kSilence);
        else if (step.action == 's')
            start(retriever, step.bytes.size());
        recorder.play(step);
    }

    // The script's bytes count headers as well as payloads, so they are an upper bound, which data
    // delivered over and over would exceed.
    std::size_t payloadBytes = 0;
    for (const SampleRef& sample : pipeline.samples)
        payloadBytes += sample->payload().toString().size();
    require(payloadBytes <= script.joined().size(), "samples hold no more than the recorder has sent");
    return payloadBytes > 0;
}

bool play(const Script& script)
{
    Network network(script);
    const auto samples = std::make_shared<SamplePool>(network.buffers);
    // The retriever and the pipeline live inside retrieve, so what they hold is released before
    // the pool is counted.
    const bool gotSamples = retrieve(script, network, samples);
    // A cancelled socket keeps the sample that it was filling.
    for (const auto& socket : network.sockets->sockets)
        socket->heldReferences.clear();
    require(samples->outstanding() == 0, "every sample is back in the pool");
    return gotSamples;
}

std::vector<std::string> seeds()
{
    std::string withSetupBlock = track(1);
    // Two bytes give way to six, so the object grows by four and needs the new size that 'o'
    // writes. The s suffix keeps the zero bytes, at which a plain literal would end.
    withSetupBlock.replace(withSetupBlock.size() - 2, 2, "\0\1\0\2ab"s);

    std::vector<std::string> inputs;
    for (const unsigned overHttp : {0, 1}) {
        // Goes out under '*' and 'n', which Recorder does not wrap, so over HTTP it has to bring
        // its channel along.
        const std::string raw = overHttp ? onChannel(1, sample(1, 7)) : sample(1, 7);
        inputs.push_back(makeInput(overHttp, {"o" + response(1), "o" + section(1, true), "o" + withSetupBlock,
                                              "o" + videoInfo(1, 64, 48), "o" + track(2, MediaType::Audio),
                                              "o" + audioInfo(2, 8000, 1, 16), "o" + sample(1, 5), "o" + ack(1),
                                              "o" + liveStatus({{"isLive", "1"}, {"liveTime", "-12"}}),
                                              "o" + noMoreData({{"cookie", "1"}, {"error", "0"}})}));
        inputs.push_back(
            makeInput(overHttp + 2, {"o" + response(1), "o" + section(1), "o" + track(1), "p", "*" + raw, "r", "e", "w",
                                     "o" + section(2), "o" + sample(1, 9'000'000), "s", "n" + raw}));
    }
    inputs.push_back(makeInput(4, {".<policy-file-request/>\0"s, "o" + section(1), "o" + sample(1, 5, "padded", 40)}));
    return inputs;
}

} // namespace

const Target kStreamTarget{"stream", play, seeds};

} // namespace tervane::test::fuzz
