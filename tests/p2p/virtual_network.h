#pragma once

#include "tests/support/net/scripted_socket.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tervane::test {

/// Makes scripted UDP sockets that get ports from 50000 on and reach each other by address.
class VirtualNetwork final : public AsyncSocketFactory {
public:
    explicit VirtualNetwork(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor)) {}

    std::shared_ptr<AsyncSocket> createSocket(int family, int type, int protocol) override;
    std::shared_ptr<AsyncListener> createListener(int, int, int) override { return nullptr; }

    /// Null when no socket is bound there any more.
    std::shared_ptr<ScriptedSocket> find(const SocketAddress& address) const;
    /// Drops the datagram when nobody is there.
    void deliver(const SocketAddress& source, const ScriptedSocket::Datagram& datagram) const;

    /// Carries every datagram that is sent. By default it delivers at once.
    std::function<void(const SocketAddress& source, const ScriptedSocket::Datagram& datagram)> carry =
        std::bind_front(&VirtualNetwork::deliver, this);
    /// Prepares each new socket.
    std::function<void(ScriptedSocket& socket)> onCreate;

private:
    class Socket;

    std::shared_ptr<Reactor> reactor_;
    std::map<SocketAddress, std::weak_ptr<ScriptedSocket>> bound_;
    std::uint16_t nextPort_ = 50000;
};

} // namespace tervane::test
