// Loopback transfers through the plain and TLS sockets, each on an event loop of its own, with the heap allocations
// that each operation costs once the sockets are warm.

#include "bench/measure.h"
#include "bench/usage.h"
#include "tests/support/net/test_certificates.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_until.h"
#include "tvcore/net/asio_socket_factory.h"
#include "tvcore/net/async_ssl_socket_factory.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

/// Every allocation of the program through operator new, which this file replaces for that.
std::atomic<std::uint64_t> allocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    size = size == 0 ? 1 : size;
    return alignment == 0 ? std::malloc(size)
                          : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0)
{
    if (void* memory = allocate(size, alignment))
        return memory;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

namespace tervane::bench {
namespace {

using namespace test;

constexpr std::size_t kPieceSize = 64 * 1024;
constexpr int kStreamWarmUp = 1000;
constexpr int kStreamPieces = 8000; // 524 MB
constexpr std::size_t kDatagramSize = 1200;
constexpr int kDatagramWarmUp = 10'000;
constexpr int kDatagrams = 200'000;
/// Datagrams on their way at once: enough to keep the loop busy, too few to overflow the receiver's buffer.
constexpr int kDatagramWindow = 16;

/// What OpenSSL allocates by itself, once measureSockets has given it these functions.
std::atomic<std::uint64_t> opensslAllocations{0};

void* opensslMalloc(std::size_t size, const char*, int)
{
    opensslAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

void* opensslRealloc(void* memory, std::size_t size, const char*, int)
{
    opensslAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(memory, size);
}

void opensslFree(void* memory, const char*, int)
{
    std::free(memory);
}

/// Counts operations, and times the steady ones after the warm-up together with their allocations.
class Phases {
public:
    Phases(int warmUp, int steady) : warmUp_(warmUp), last_(warmUp + steady) {}

    void step()
    {
        ++done_;
        if (done_ == warmUp_)
            start_ = now();
        else if (done_ == last_)
            end_ = now();
    }

    bool finished() const { return done_ >= last_; }

    /// Prints the figures of the steady phase, their names beginning with the prefix.
    void report(const std::string& prefix, std::size_t bytesPerOperation) const
    {
        const double operations = last_ - warmUp_;
        const double seconds = end_.seconds - start_.seconds;
        const auto perOperation = [&](std::uint64_t first, std::uint64_t last) {
            return static_cast<double>(last - first) / operations;
        };
        bench::report(prefix + "_mb_per_s", static_cast<double>(bytesPerOperation) * operations / seconds / 1e6);
        bench::report(prefix + "_operations_per_s", operations / seconds);
        bench::report(prefix + "_allocations", perOperation(start_.throughNew, end_.throughNew));
        bench::report(prefix + "_openssl_allocations", perOperation(start_.openssl, end_.openssl));
    }

private:
    struct Mark {
        double seconds = 0;
        std::uint64_t throughNew = 0;
        std::uint64_t openssl = 0;
    };

    static Mark now() { return {wallSeconds(), allocations.load(), opensslAllocations.load()}; }

    const int warmUp_;
    const int last_;
    int done_ = 0;
    Mark start_;
    Mark end_;
};

/// Runs the loop to the end of the transfer as a host does, on a thread of its own. Turning it a handler at a time, as
/// runUntil does, would empty Asio's cache of handler memory each time. Once stopped, the loop cannot run again.
void runToEnd(const std::shared_ptr<AsioReactor>& reactor, const std::atomic<bool>& ended)
{
    const LoopThread loop(reactor);
    if (!waitUntil([&] { return ended.load(); }))
        throw std::runtime_error("The transfer stalled");
}

/// One side sends pieces without pause, the other receives each whole into the same buffer.
struct StreamTransfer {
    void start()
    {
        send();
        receive();
    }

    void send() { sender->send(ConstBuffer(piece), makeDelegate<&StreamTransfer::onSend>(this)); }

    void onSend(std::size_t, int error)
    {
        failed |= error != 0;
        if (!failed && !phases.finished())
            send();
    }

    void receive() { receiver->receive(MutableBuffer(room), true, makeDelegate<&StreamTransfer::onReceive>(this)); }

    void onReceive(std::size_t bytes, int error, bool endOfStream)
    {
        failed |= bytes != kPieceSize || error != 0 || endOfStream;
        phases.step();
        if (failed || phases.finished())
            ended = true;
        else
            receive();
    }

    const std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(kPieceSize, 0x5a);
    std::vector<std::uint8_t> room = std::vector<std::uint8_t>(kPieceSize);
    std::shared_ptr<AsyncSocket> sender;
    std::shared_ptr<AsyncSocket> receiver;
    Phases phases{kStreamWarmUp, kStreamPieces};
    bool failed = false;
    std::atomic<bool> ended = false;
};

/// A connection to a listener of the same factory: the client and the accepted end.
std::pair<std::shared_ptr<AsyncSocket>, std::shared_ptr<AsyncSocket>> connectPair(AsioReactor& reactor,
                                                                                  AsyncSocketFactory& factory)
{
    const SocketAddress address(kFamilyIpv4, SpecialAddress::Loopback, freePort());
    const auto listener = factory.createListener(kFamilyIpv4, kSocketTypeStream, kProtocolTcp);
    listener->bind(address);
    listener->listen(1);

    std::shared_ptr<AsyncSocket> accepted;
    bool acceptEnded = false;
    auto onAccept = [&](const SocketAddress&, std::shared_ptr<AsyncSocket> socket, int) {
        accepted = std::move(socket);
        acceptEnded = true;
    };
    listener->accept(AsyncListener::AcceptCallback::referTo(onAccept));

    const auto client = factory.createSocket(kFamilyIpv4, kSocketTypeStream, kProtocolDefault);
    std::optional<bool> connected;
    auto onConnect = [&](bool ok) { connected = ok; };
    client->connect(address, AsyncSocket::ConnectCallback::referTo(onConnect));
    if (!runUntil(reactor, [&] { return acceptEnded && connected; }) || !accepted || !*connected)
        throw std::runtime_error("The connection failed");
    return {client, accepted};
}

/// The accepted end sends to the client, as a recorder does. With an identity both ends speak TLS, and the listener
/// presents it.
void measureStream(const std::string& name, const TestCertificates::Identity* identity)
{
    const auto reactor = makeAsioReactor();
    std::shared_ptr<AsyncSocketFactory> factory = std::make_shared<AsioSocketFactory>(reactor);
    if (identity) {
        const auto tls = std::make_shared<AsyncSslSocketFactory>(reactor, factory, false, false);
        tls->loadCertificateChainFile(identity->certificateFile);
        tls->loadPrivateKeyFile(identity->keyFile);
        factory = tls;
    }

    StreamTransfer transfer;
    std::tie(transfer.receiver, transfer.sender) = connectPair(*reactor, *factory);
    transfer.start();
    runToEnd(reactor, transfer.ended);
    cancelAndRelease(transfer.sender);
    cancelAndRelease(transfer.receiver);
    if (transfer.failed)
        throw std::runtime_error("The " + name + " transfer failed");
    transfer.phases.report(name, kPieceSize);
}

/// Each datagram that arrives sends the next, so that a few are always on their way and none is lost.
struct DatagramTransfer {
    void send() { sender->sendTo(destination, ConstBuffer(datagram)); }

    void receive() { receiver->receiveFrom(MutableBuffer(room), makeDelegate<&DatagramTransfer::onReceive>(this)); }

    void onReceive(const SocketAddress&, std::size_t bytes, int error)
    {
        failed |= bytes != kDatagramSize || error != 0;
        phases.step();
        if (failed || phases.finished()) {
            ended = true;
            return;
        }
        send();
        receive();
    }

    const std::vector<std::uint8_t> datagram = std::vector<std::uint8_t>(kDatagramSize, 0x5a);
    std::vector<std::uint8_t> room = std::vector<std::uint8_t>(kDatagramSize);
    SocketAddress destination;
    std::shared_ptr<AsyncSocket> sender;
    std::shared_ptr<AsyncSocket> receiver;
    Phases phases{kDatagramWarmUp, kDatagrams};
    bool failed = false;
    std::atomic<bool> ended = false;
};

void measureDatagrams()
{
    const auto reactor = makeAsioReactor();
    AsioSocketFactory factory(reactor);
    DatagramTransfer transfer;
    transfer.destination = SocketAddress(kFamilyIpv4, SpecialAddress::Loopback, freePort());
    transfer.receiver = factory.createSocket(kFamilyIpv4, kSocketTypeDatagram, kProtocolUdp);
    transfer.receiver->bind(transfer.destination);
    transfer.sender = factory.createSocket(kFamilyIpv4, kSocketTypeDatagram, kProtocolUdp);
    transfer.sender->bind(SocketAddress(kFamilyIpv4, SpecialAddress::Loopback, 0));

    transfer.receive();
    for (int i = 0; i < kDatagramWindow; ++i)
        transfer.send();
    runToEnd(reactor, transfer.ended);
    cancelAndRelease(transfer.sender);
    cancelAndRelease(transfer.receiver);
    if (transfer.failed)
        throw std::runtime_error("The UDP transfer failed");
    transfer.phases.report("udp", kDatagramSize);
}

} // namespace

void measureSockets()
{
    // Only allowed before OpenSSL's first allocation.
    if (CRYPTO_set_mem_functions(&opensslMalloc, &opensslRealloc, &opensslFree) != 1)
        throw std::runtime_error("OpenSSL has allocated already");

    TestCertificates certificates;
    const auto identity = certificates.selfSigned();
    measureStream("tcp", nullptr);
    measureStream("tls", &identity);
    measureDatagrams();
}

} // namespace tervane::bench
