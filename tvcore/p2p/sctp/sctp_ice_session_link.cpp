#include "tvcore/p2p/sctp/sctp_ice_session_link.h"

#include "tvcore/core/log.h"
#include "tvcore/net/socket_error.h"
#include "tvcore/p2p/ice/session.h"
#include "tvcore/p2p/sctp/sctp_udp_listener.h"
#include "tvcore/p2p/sctp/sctp_udp_service.h"
#include "tvcore/p2p/sctp/sctp_udp_socket.h"

#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("icesessionlink");

template <typename T>
std::shared_ptr<T> remember(std::vector<std::weak_ptr<T>>& list, std::shared_ptr<T> object)
{
    std::erase_if(list, [](const auto& entry) { return entry.expired(); });
    list.push_back(object);
    return object;
}

template <typename T>
void tellLinkDown(const std::vector<std::weak_ptr<T>>& list)
{
    for (const auto& entry : list) {
        if (const auto object = entry.lock())
            object->onLinkDown();
    }
}

} // namespace

SctpIceSessionLink::SctpIceSessionLink(std::shared_ptr<Reactor> reactor, std::shared_ptr<SctpUdpService> service,
                                       std::shared_ptr<ice::Session> session)
    : reactor_(std::move(reactor)), clock_(reactor_->timeProvider()), service_(std::move(service)),
      session_(std::move(session)), lastReceiveTime_(clock_->monotonic())
{
    CORVA_LOG(logger, Debug, "Registering address 0x%x", reinterpret_cast<std::uintptr_t>(this));
    address_ = service_->registerLink(*this, token_);
    session_->setDataHandler(makeDelegate<&SctpIceSessionLink::onSessionData>(this));
    session_->setStateCallback([this] { onLinkDown(); });
}

SctpIceSessionLink::~SctpIceSessionLink()
{
    CORVA_LOG(logger, Debug, "Deregistering address 0x%x", reinterpret_cast<std::uintptr_t>(this));
    service_->deregisterLink(address_);
    session_->setDataHandler(nullptr);
    session_->setStateCallback(nullptr);
}

std::shared_ptr<AsyncSocket> SctpIceSessionLink::createSocket(int family, int, int)
{
    checkCanCreate(family);
    return remember(sockets_, std::make_shared<SctpUdpSocket>(reactor_, address_, shared_from_this()));
}

std::shared_ptr<AsyncListener> SctpIceSessionLink::createListener(int family, int, int)
{
    checkCanCreate(family);
    auto adopt = std::bind_front(&SctpIceSessionLink::adoptAssociation, shared_from_this());
    return remember(listeners_, std::make_shared<SctpUdpListener>(reactor_, address_, std::move(adopt)));
}

void SctpIceSessionLink::checkCanCreate(int family) const
{
    if (family != kFamilyPortOnly)
        throw std::invalid_argument("Only point to point sockets are supported");
    if (!isUp())
        throw SocketError(kErrorLinkDown, "Can't create socket because ICE link is down");
}

std::shared_ptr<AsyncSocket> SctpIceSessionLink::adoptAssociation(std::unique_ptr<SctpHandle> handle,
                                                                  const SocketAddress& peer)
{
    return remember(sockets_, std::make_shared<SctpUdpSocket>(std::move(handle), peer, shared_from_this()));
}

bool SctpIceSessionLink::isUp() const
{
    return session_->getState() == ice::SessionState::Connected;
}

int SctpIceSessionLink::sendPacket(ConstBuffer packet, std::uint8_t) noexcept
{
    try {
        session_->send(packet);
        return 0;
    } catch (const SocketError& error) {
        return error.code();
    } catch (...) {
        return kErrorOutputFailed;
    }
}

SocketAddress SctpIceSessionLink::remoteAddress() const
{
    return session_->remoteAddress();
}

void SctpIceSessionLink::onSessionData(ConstBuffer packet)
{
    lastReceiveTime_ = clock_->monotonic();
    service_->inputPacket(address_, packet);
}

void SctpIceSessionLink::onLinkDown()
{
    if (isUp())
        return;

    CORVA_LOG(logger, Info, "Link is down, notifying observers and sockets");
    const auto self = shared_from_this();
    try {
        if (linkDownCallback_)
            linkDownCallback_();
    } catch (...) {
        closeSockets();
        throw;
    }
    closeSockets();
}

void SctpIceSessionLink::closeSockets()
{
    tellLinkDown(sockets_);
    tellLinkDown(listeners_);
}

SctpIceSessionLinkFactory::SctpIceSessionLinkFactory(std::shared_ptr<Reactor> reactor,
                                                     std::shared_ptr<SctpUdpService> service)
    : reactor_(std::move(reactor)), service_(std::move(service))
{}

std::shared_ptr<PeerToPeerLink> SctpIceSessionLinkFactory::create(std::shared_ptr<ice::Session> session)
{
    return std::make_shared<SctpIceSessionLink>(reactor_, service_, std::move(session));
}

} // namespace tervane
