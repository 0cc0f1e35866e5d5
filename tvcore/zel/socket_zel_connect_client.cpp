/*
 * Opens a stream socket to one address and wraps it in a SocketZelConnection. connect starts the
 * attempt and onSocketConnected ends it, whether the socket reports the result or a failed start
 * posts it. A success resets the client before the callback runs, so it can be used again at once;
 * after a failure it stays in use until reset is called.
 */
#include "tvcore/zel/socket_zel_connect_client.h"

#include "tvcore/core/exception_text.h"
#include "tvcore/core/log.h"
#include "tvcore/core/reactor.h"
#include "tvcore/media/sample_pool.h"
#include "tvcore/net/socket_constants.h"
#include "tvcore/net/socket_options.h"
#include "tvcore/zel/socket_zel_connection.h"

#include <stdexcept>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("socketconnect");

// 768 KiB, that is 768 * 1024 bytes.
constexpr int kReceiveBufferSize = 786'432;

} // namespace

SocketZelConnectClient::SocketZelConnectClient(std::shared_ptr<Reactor> reactor,
                                               std::shared_ptr<AsyncSocketFactory> socketFactory,
                                               const std::shared_ptr<SamplePool>& samplePool,
                                               const SocketAddress& address)
    : SocketZelConnectClient(std::move(reactor), std::move(socketFactory), samplePool->chainAllocator(), address)
{
    // Assigned in the body because a delegating constructor cannot initialize members itself.
    samplePool_ = samplePool;
}

SocketZelConnectClient::SocketZelConnectClient(std::shared_ptr<Reactor> reactor,
                                               std::shared_ptr<AsyncSocketFactory> socketFactory,
                                               std::shared_ptr<BufferChainAllocator> allocator,
                                               const SocketAddress& address)
    : reactor_(std::move(reactor)), socketFactory_(std::move(socketFactory)), allocator_(std::move(allocator)),
      address_(address)
{}

SocketZelConnectClient::~SocketZelConnectClient()
{
    cancelAndRelease(socket_);
}

void SocketZelConnectClient::connect(ConnectCallback callback)
{
    if (inUse_)
        throw std::logic_error("Connect client can only be used once until reset");
    callback_ = std::move(callback);
    inUse_ = true;

    try {
        socket_ = socketFactory_->createSocket(address_.family(), kSocketTypeStream, kProtocolDefault);
        socket_->connect(address_, makeDelegate<&SocketZelConnectClient::onSocketConnected>(this));
        CORVA_LOG(logger, Debug, "Connection started");
    } catch (...) {
        CORVA_LOG(logger, Notice, "Failed to start the connection: %s", currentExceptionText());
        // Posted instead of called directly, so that the caller's callback does not run inside
        // connect. The task is tied to token_, which reset renews.
        reactor_->post(token_, [this] { onSocketConnected(false); });
    }
}

void SocketZelConnectClient::reset()
{
    token_.renew();
    callback_ = nullptr;
    inUse_ = false;
    cancelAndRelease(socket_);
}

void SocketZelConnectClient::onSocketConnected(bool ok)
{
    // Taken out first, because reset clears callback_ and the callback itself may start another
    // attempt.
    const ConnectCallback callback = std::exchange(callback_, nullptr);
    std::shared_ptr<ZelConnection> connection;
    if (ok) {
        try {
            // A failure here costs only the larger buffer, so the attempt still counts as
            // successful.
            setReceiveBufferSize(*socket_, kReceiveBufferSize);
        } catch (...) {
            CORVA_LOG(logger, Debug, "Keeping the default receive buffer: %s", currentExceptionText());
        }
        connection = std::make_shared<SocketZelConnection>(std::move(socket_), allocator_, samplePool_);
        // The socket has already moved into the connection, so this reset cannot cancel it. The
        // order of the two statements matters.
        reset();
        CORVA_LOG(logger, Debug, "Connection completed");
    }
    // After a failed attempt the callback receives a null connection.
    if (callback)
        callback(std::move(connection));
}

} // namespace tervane
