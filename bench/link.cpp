// The C interface shows a link only as a carrier of streams, whose far end would be the simulator's Python. So this
// drives the library's own link code at both ends.

#include "bench/measure.h"
#include "bench/usage.h"
#include "tests/support/p2p/link_end.h"
#include "tests/support/run_until.h"
#include "tvcore/net/socket_constants.h"

#include <stdexcept>
#include <vector>

namespace tervane::bench {
namespace {

using namespace test;

constexpr std::uint16_t kPort = 8887;
constexpr std::size_t kPieceSize = 64 * 1024;
constexpr double kSeconds = 3;

/// Sends from a device to its client without pause, as a recorder does that has plenty to play.
struct Transfer {
    void onConnect(bool ok)
    {
        failed |= !ok;
        if (ok)
            receive();
    }

    void send() { device->send(ConstBuffer(piece), makeDelegate<&Transfer::onSend>(this)); }

    void onSend(std::size_t, int error)
    {
        failed |= error != 0;
        if (!failed)
            send();
    }

    void receive() { client->receive(MutableBuffer(room), false, makeDelegate<&Transfer::onReceive>(this)); }

    void onReceive(std::size_t bytes, int error, bool endOfStream)
    {
        received += bytes;
        failed |= error != 0 || endOfStream;
        if (!failed)
            receive();
    }

    const std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(kPieceSize);
    std::vector<std::uint8_t> room = piece;
    std::shared_ptr<AsyncSocket> device;
    std::shared_ptr<AsyncSocket> client;
    std::size_t received = 0;
    bool failed = false;
};

} // namespace

void measureLink()
{
    const auto reactor = makeAsioReactor();
    const P2pStack stack(reactor);
    LinkEnd client(stack, LinkEnd::Role::Controlling);
    LinkEnd device(stack, LinkEnd::Role::Controlled);
    Transfer transfer;
    device.listen(kPort, [&](std::shared_ptr<AsyncSocket> socket) {
        transfer.device = std::move(socket);
        transfer.send();
    });
    if (!connectEnds(*reactor, client, device))
        throw std::runtime_error("The link did not come up");

    transfer.client = client.link()->createSocket(kFamilyPortOnly, kSocketTypeStream, kProtocolDefault);
    transfer.client->connect({kFamilyPortOnly, "", kPort}, makeDelegate<&Transfer::onConnect>(&transfer));
    {
        const LoopThread loop(reactor);
        sleepSeconds(kSeconds);
    }
    if (transfer.failed)
        throw std::runtime_error("The transfer failed");
    report("mbit_per_s", 8e-6 * static_cast<double>(transfer.received) / kSeconds);
}

} // namespace tervane::bench
