#pragma once

// What the plain sockets and the listener share. Private to this layer, because it brings Asio along.

#include "tvcore/core/asio_reactor.h"
#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/net/socket_error.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace tervane::detail {

using ErrorCode = boost::system::error_code;
using LoopExecutor = boost::asio::io_context::executor_type;
using NativeTcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, LoopExecutor>;
using NativeUdpSocket = boost::asio::basic_datagram_socket<boost::asio::ip::udp, LoopExecutor>;
using NativeAcceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, LoopExecutor>;

inline int errorNumber(const ErrorCode& error)
{
    return toSocketError(error.value());
}

template <typename Endpoint>
Endpoint toEndpoint(const SocketAddress& address)
{
    Endpoint endpoint;
    std::memcpy(endpoint.data(), address.storage(), std::min(endpoint.capacity(), SocketAddress::kStorageSize));
    return endpoint;
}

template <typename Endpoint>
SocketAddress fromEndpoint(const Endpoint& endpoint)
{
    return SocketAddress(endpoint.data(), endpoint.size());
}

template <typename Native>
int setNativeOption(Native& native, int level, int option, const void* value, int length)
{
    const int result = ::setsockopt(native.native_handle(), level, option, static_cast<const char*>(value), length);
    if (result < 0)
        throw SocketError(result, "setsockopt failed");
    return result;
}

template <typename Native>
int getNativeOption(Native& native, int level, int option, void* value, int length)
{
    auto size = static_cast<socklen_t>(length);
    const int result = ::getsockopt(native.native_handle(), level, option, static_cast<char*>(value), &size);
    if (result < 0)
        throw SocketError(result, "getsockopt failed");
    return static_cast<int>(size);
}

/// Makes the Asio handler of one operation. It keeps the state alive, and runs the step under the loop's lock if the
/// state still has its owner, so the step may use that owner.
///
/// The reactor owns its handlers, so a handler must not own the reactor: a stopped loop would never be freed.
template <typename State, typename Step>
auto whileOwned(AsioReactor& reactor, std::shared_ptr<State> state, Step step)
{
    return [&reactor, state = std::move(state), step = std::move(step)](const auto&... results) mutable -> void {
        const std::lock_guard lock(reactor);
        // What the state holds belongs to the loop, so it has to go before the lock does.
        const auto held = std::move(state);
        if (held->hasOwner && !reactor.isStopped())
            step(results...);
    };
}

/// A copy of a caller's list of buffers that can be used up from the front. Its storage serves one call after another.
template <typename AsioBuffer>
class BufferList {
public:
    template <typename Buffer>
    void assign(const BufferVector<Buffer>& buffers)
    {
        buffers_.clear();
        first_ = 0;
        for (const Buffer& buffer : buffers) {
            if (buffer.size != 0)
                buffers_.emplace_back(buffer.data, buffer.size);
        }
    }

    void append(AsioBuffer buffer) { buffers_.push_back(buffer); }

    void consume(std::size_t bytes)
    {
        while (bytes != 0) {
            AsioBuffer& buffer = buffers_[first_];
            const std::size_t used = std::min(bytes, buffer.size());
            buffer += used;
            bytes -= used;
            if (buffer.size() == 0)
                ++first_;
        }
    }

    std::span<const AsioBuffer> rest() const { return std::span<const AsioBuffer>(buffers_).subspan(first_); }

private:
    std::vector<AsioBuffer> buffers_;
    std::size_t first_ = 0;
};

} // namespace tervane::detail
