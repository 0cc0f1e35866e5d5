/*
 * Connects scripted sockets in memory: binding gives a socket the next port and files it weakly
 * under that address, a send goes through the network's `carry`, and delivery feeds the datagram
 * to whoever is found there.
 */
#include "tests/p2p/virtual_network.h"

namespace tervane::test {

class VirtualNetwork::Socket final : public ScriptedSocket, public std::enable_shared_from_this<Socket> {
public:
    explicit Socket(VirtualNetwork& network) : ScriptedSocket(network.reactor_), network_(network) {}

    void bind(const SocketAddress& address) override
    {
        ScriptedSocket::bind(address);
        local = address.withPort(network_.nextPort_++);
        // Weak, so that the map keeps no socket alive; `find` then gives null.
        network_.bound_[local] = weak_from_this();
        // Reads `carry` at the send, so it can be replaced after binding.
        onSendTo = [this](const Datagram& datagram) { network_.carry(local, datagram); };
    }

private:
    VirtualNetwork& network_;
};

std::shared_ptr<AsyncSocket> VirtualNetwork::createSocket(int, int, int)
{
    auto socket = std::make_shared<Socket>(*this);
    if (onCreate)
        onCreate(*socket);
    return socket;
}

std::shared_ptr<ScriptedSocket> VirtualNetwork::find(const SocketAddress& address) const
{
    const auto entry = bound_.find(address);
    return entry == bound_.end() ? nullptr : entry->second.lock();
}

void VirtualNetwork::deliver(const SocketAddress& source, const ScriptedSocket::Datagram& datagram) const
{
    if (const auto socket = find(datagram.address))
        socket->feedDatagram(source, datagram.bytes);
}

} // namespace tervane::test
