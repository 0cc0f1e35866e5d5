#include "tvcore/net/socket_error.h"

namespace tervane {

SocketError::SocketError(int code, const std::string& message)
    : std::runtime_error(message + " (" + std::to_string(code) + ")"), code_(code)
{}

SocketBindError::SocketBindError(int code, const SocketAddress& address) : SocketError(code, bindFailureText(address))
{}

std::string bindFailureText(const SocketAddress& address)
{
    return "Failed to bind to address " + address.toString();
}

} // namespace tervane
