#pragma once

#include "tvcore/net/async_socket.h"

#include <memory>
#include <string>

namespace tervane {

/// A stream socket that speaks TLS; its connect() includes the handshake.
///
/// Only the peer's close-notify ends a receive with the end-of-stream flag. A transport that closes without one gives
/// an error with the flag clear, which is how a truncated stream is told from a complete one.
class SecureSocket : public AsyncSocket {
public:
    /// The name or IP address that the peer's certificate must match, if the peer is verified. Call it before the
    /// handshake starts.
    virtual void setPeerHostName(const std::string& hostName) = 0;

    /// Runs the client handshake over a transport that is already connected. Nothing here limits how long it takes.
    virtual void startHandshake(ConnectCallback done) = 0;
};

/// Puts TLS over sockets that are already connected.
class SecureSocketWrapper {
public:
    virtual ~SecureSocketWrapper() = default;

    /// The handshake is left to SecureSocket::startHandshake.
    virtual std::shared_ptr<SecureSocket> wrapSocket(std::shared_ptr<AsyncSocket> socket) = 0;
};

} // namespace tervane
