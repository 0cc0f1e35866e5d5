#pragma once

#include "tvcore/net/socket_address.h"

#include <stdexcept>
#include <string>

namespace tervane {

/// A socket call that failed at once. Its text is the message followed by the code in parentheses.
class SocketError : public std::runtime_error {
public:
    SocketError(int code, const std::string& message);

    int code() const { return code_; }

private:
    int code_;
};

class SocketBindError : public SocketError {
public:
    SocketBindError(int code, const SocketAddress& address);
};

std::string bindFailureText(const SocketAddress& address);

/// Gives the socket library's number for an error that the system reported for an asynchronous operation.
int toSocketError(int systemCode);

/// Whether a receive error only reports the fate of an earlier datagram and leaves the socket usable.
bool isRecoverableSocketError(int code);

/// Whether a send error means that the whole connection is gone, so that receiving will come to an end too.
bool isConnectionLostError(int code);

} // namespace tervane
