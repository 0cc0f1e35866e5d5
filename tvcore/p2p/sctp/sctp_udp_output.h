#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/net/socket_address.h"

#include <cstdint>

namespace tervane {

/// What the SCTP library knows a link by. 0 is no link.
using SctpLinkAddress = std::uint32_t;

// What the library is told of a packet that was not sent, unless a socket has given a number of its own.
inline constexpr int kErrorOutputFailed = 5;
inline constexpr int kErrorNoSuchLink = 19;

/// The datagram path below a link's associations. Only called on that link's event loop.
class SctpUdpOutput {
public:
    virtual ~SctpUdpOutput() = default;

    /// 0 when the packet was handed on, else an error number. It runs inside the SCTP library and must not re-enter it.
    virtual int sendPacket(ConstBuffer packet, std::uint8_t typeOfService) noexcept = 0;

    /// The network address of the far end.
    virtual SocketAddress remoteAddress() const = 0;
};

} // namespace tervane
