#pragma once

#include "tests/support/p2p/p2p_stack.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tervane::test {

/// One end of one peer-to-peer link, whose descriptions the test carries by any means it likes. Use it on its stack's
/// loop, or under that loop's lock. A device is the controlled end:
///
///     LinkEnd device(stack, LinkEnd::Role::Controlled);
///     device.listen(8887, [](std::shared_ptr<AsyncSocket> socket) { ... });
///     device.onDescription = [](const std::string& text) { /* the reply to "/sg/sessions" */ };
///     device.setRemoteDescription(requestBody);
class LinkEnd {
public:
    enum class Role { Controlling, Controlled };
    using SocketHandler = std::function<void(std::shared_ptr<AsyncSocket> socket)>;

    /// Starts gathering.
    LinkEnd(P2pStack stack, Role role);
    LinkEnd(const LinkEnd&) = delete;
    LinkEnd& operator=(const LinkEnd&) = delete;

    /// Empty until gathering has ended.
    const std::string& description() const { return description_; }

    /// The checks start as soon as gathering has ended too. Throws for a text that is no description.
    void setRemoteDescription(const std::string& text);

    /// Accepts associations to that port from the moment the link is up. To be called before then, once.
    void listen(std::uint16_t port, SocketHandler onSocket);

    /// Null until the checks have succeeded.
    const std::shared_ptr<PeerToPeerLink>& link() const { return link_; }
    bool hasFailed() const { return session_->getState() == ice::SessionState::Failed; }

    /// Called when gathering has ended.
    std::function<void(const std::string& description)> onDescription;

private:
    void onSessionState();
    void startChecksWhenReady();
    void acceptNext();
    void onAccept(const SocketAddress& peer, std::shared_ptr<AsyncSocket> socket, int error);

    const P2pStack stack_;
    const std::shared_ptr<ice::Session> session_;
    std::string description_;
    bool hasRemoteDescription_ = false;
    std::shared_ptr<PeerToPeerLink> link_;
    std::uint16_t port_ = 0;
    SocketHandler onSocket_;
    std::shared_ptr<AsyncListener> listener_;
};

/// Trades the descriptions of two ends on one loop, and turns it until both have their link. False when one fails.
[[nodiscard]] bool connectEnds(AsioReactor& reactor, LinkEnd& first, LinkEnd& second);

} // namespace tervane::test
