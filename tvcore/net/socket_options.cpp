/*
 * Packs socket options into the form the system wants and passes them to AsyncSocket::setSockOpt,
 * whose result comes back unchanged. Joining and leaving a group share one helper and differ only
 * in the option number and in the name put into the error text.
 */
#include "tvcore/net/socket_options.h"

#include "tvcore/net/socket_api.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace tervane {

namespace {

int setMembership(AsyncSocket& socket, int option, const SocketAddress& group, const SocketAddress& localInterface,
                  const char* caller)
{
    // Checked before the copies below, which take four bytes from each address and would cut a
    // longer one short.
    if (!group.isIpv4() || !localInterface.isIpv4())
        throw std::logic_error(std::string(caller) + ": Address types not supported");

    ip_mreq membership{};
    std::memcpy(&membership.imr_multiaddr, group.addressBytes(), sizeof membership.imr_multiaddr);
    std::memcpy(&membership.imr_interface, localInterface.addressBytes(), sizeof membership.imr_interface);
    return socket.setSockOpt(IPPROTO_IP, option, &membership, sizeof membership);
}

} // namespace

int setReceiveBufferSize(AsyncSocket& socket, int bytes)
{
    return socket.setSockOpt(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int joinMulticastGroup(AsyncSocket& socket, const SocketAddress& group, const SocketAddress& localInterface)
{
    return setMembership(socket, IP_ADD_MEMBERSHIP, group, localInterface, "joinMulticastGroup");
}

int leaveMulticastGroup(AsyncSocket& socket, const SocketAddress& group, const SocketAddress& localInterface)
{
    return setMembership(socket, IP_DROP_MEMBERSHIP, group, localInterface, "leaveMulticastGroup");
}

} // namespace tervane
