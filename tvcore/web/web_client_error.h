#pragma once

#include <cstdint>
#include <iosfwd>

namespace tervane {

/// Why an HTTP request failed. Layers that wrap requests may pass values of their own from 13 on.
enum class WebClientError : std::uint32_t {
    NoError = 0,
    /// The host name could not be resolved.
    BadHostName = 1,
    /// A request reports every other failure to connect as this, the three from NegotiationFailed on included.
    ConnectFailed = 2,
    /// The peer closed the connection before the end of the response.
    ConnectionLost = 3,
    WriteFailed = 4,
    ReadFailed = 5,
    /// The response is malformed or too large.
    BadFormat = 6,
    OutOfMemory = 7,
    /// One read took longer than the response timeout or the body timeout, or no connection came within the former.
    ResponseTimeout = 8,
    /// The consumer of the response failed.
    Aborted = 9,
    NegotiationFailed = 10,
    ProxyConnectFailed = 11,
    ProxyAuthFailed = 12,
};

/// Prints the name, or the number of a value that has none.
std::ostream& operator<<(std::ostream& out, WebClientError error);

} // namespace tervane
