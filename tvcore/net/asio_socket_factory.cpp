/*
 * Turns family, type and protocol numbers into open native sockets, each wrapped for the event
 * loop. Both create methods check the family first, then the type and its protocol, so an
 * unsupported combination throws before anything is opened. The sockets and listeners share the
 * factory's reactor, whose io_context drives the native sockets.
 */
#include "tvcore/net/asio_socket_factory.h"

#include "tvcore/core/log.h"
#include "tvcore/net/asio_listener.h"
#include "tvcore/net/asio_socket.h"

#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("asiosocketfactory");

// Has to run before ofFamily, which takes whatever is not IPv4 for IPv6.
void checkFamily(int family)
{
    if (family != kFamilyIpv4 && family != kFamilyIpv6)
        throw std::invalid_argument("Unsupported protocol family");
}

void checkStreamProtocol(int protocol)
{
    if (protocol != kProtocolDefault && protocol != kProtocolTcp)
        throw std::invalid_argument("Unsupported stream protocol");
}

template <typename Protocol>
Protocol ofFamily(int family)
{
    return family == kFamilyIpv4 ? Protocol::v4() : Protocol::v6();
}

template <typename Native>
std::shared_ptr<Native> openNative(AsioReactor& reactor, int family)
{
    // Given a protocol, Asio's constructor also opens the socket, and throws
    // boost::system::system_error if the system refuses.
    return std::make_shared<Native>(reactor.ioContext(), ofFamily<typename Native::protocol_type>(family));
}

} // namespace

AsioSocketFactory::AsioSocketFactory(std::shared_ptr<AsioReactor> reactor) : reactor_(std::move(reactor)) {}

std::shared_ptr<AsyncSocket> AsioSocketFactory::createSocket(int family, int type, int protocol)
{
    checkFamily(family);
    if (type == kSocketTypeStream) {
        checkStreamProtocol(protocol);
        CORVA_LOG(logger, Debug, "Create stream socket");
        return std::make_shared<AsioStreamSocket>(reactor_, openNative<detail::NativeTcpSocket>(*reactor_, family));
    }
    if (type == kSocketTypeDatagram) {
        if (protocol != kProtocolDefault && protocol != kProtocolUdp)
            throw std::invalid_argument("Unsupported datagram protocol");
        CORVA_LOG(logger, Debug, "Create datagram socket");
        return std::make_shared<AsioDatagramSocket>(reactor_, openNative<detail::NativeUdpSocket>(*reactor_, family));
    }
    // Reached when the type is neither stream nor datagram. std::invalid_argument derives from
    // std::logic_error, so one handler for the latter also catches the refusals above.
    throw std::logic_error("Unsupported protocol");
}

std::shared_ptr<AsyncListener> AsioSocketFactory::createListener(int family, int type, int protocol)
{
    checkFamily(family);
    if (type != kSocketTypeStream)
        throw std::logic_error("Unsupported socket type");
    checkStreamProtocol(protocol);
    CORVA_LOG(logger, Debug, "Create listener");
    return std::make_shared<AsioListener>(reactor_, ofFamily<boost::asio::ip::tcp>(family));
}

} // namespace tervane
