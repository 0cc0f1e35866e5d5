#pragma once

#include "tvcore/net/async_socket.h"

// Socket options by name, because their numbers and values differ between platforms. Each gives the result of
// AsyncSocket::setSockOpt and lets its exceptions through.

namespace tervane {

/// The system may cap or round the size.
int setReceiveBufferSize(AsyncSocket& socket, int bytes);

/// Clears the IPv4 don't-fragment bit on what the socket sends.
int allowFragmentation(AsyncSocket& socket);

/// Both addresses must be IPv4; anything else throws std::logic_error.
int joinMulticastGroup(AsyncSocket& socket, const SocketAddress& group, const SocketAddress& localInterface);
int leaveMulticastGroup(AsyncSocket& socket, const SocketAddress& group, const SocketAddress& localInterface);

} // namespace tervane
