#pragma once

#include "tvcore/core/reactor.h"
#include "tvcore/p2p/peer_to_peer_link.h"
#include "tvcore/p2p/sctp/sctp_udp_output.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tervane {

class SctpHandle;
class SctpUdpListener;
class SctpUdpService;
class SctpUdpSocket;

/// A link whose sockets are SCTP associations carried in the datagrams of an ICE session. It must be held by a shared
/// pointer.
class SctpIceSessionLink final : public PeerToPeerLink,
                                 public SctpUdpOutput,
                                 public std::enable_shared_from_this<SctpIceSessionLink> {
public:
    SctpIceSessionLink(std::shared_ptr<Reactor> reactor, std::shared_ptr<SctpUdpService> service,
                       std::shared_ptr<ice::Session> session);
    ~SctpIceSessionLink() override;

    std::shared_ptr<AsyncSocket> createSocket(int family, int type, int protocol) override;
    std::shared_ptr<AsyncListener> createListener(int family, int type, int protocol) override;
    bool isUp() const override;
    std::int64_t lastReceiveTime() const override { return lastReceiveTime_; }
    void setLinkDownCallback(Delegate<void()> callback) override { linkDownCallback_ = callback; }

    int sendPacket(ConstBuffer packet, std::uint8_t typeOfService) noexcept override;
    SocketAddress remoteAddress() const override;

private:
    void checkCanCreate(int family) const;
    std::shared_ptr<AsyncSocket> adoptAssociation(std::unique_ptr<SctpHandle> handle, const SocketAddress& peer);
    void onSessionData(ConstBuffer packet);
    void onLinkDown();
    void closeSockets();

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<TimeProvider> clock_;
    const std::shared_ptr<SctpUdpService> service_;
    const std::shared_ptr<ice::Session> session_;
    SctpLinkAddress address_ = 0;
    std::int64_t lastReceiveTime_;
    Delegate<void()> linkDownCallback_;
    std::vector<std::weak_ptr<SctpUdpSocket>> sockets_;
    std::vector<std::weak_ptr<SctpUdpListener>> listeners_;
    LivenessToken token_;
};

class SctpIceSessionLinkFactory final : public PeerToPeerLinkFactory {
public:
    SctpIceSessionLinkFactory(std::shared_ptr<Reactor> reactor, std::shared_ptr<SctpUdpService> service);

    std::shared_ptr<PeerToPeerLink> create(std::shared_ptr<ice::Session> session) override;

private:
    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<SctpUdpService> service_;
};

} // namespace tervane
