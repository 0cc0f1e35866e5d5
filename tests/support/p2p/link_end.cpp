#include "tests/support/p2p/link_end.h"

#include "tests/support/run_until.h"
#include "tvcore/p2p/ice/session_description.h"

#include <stdexcept>

namespace tervane::test {

namespace {

constexpr int kBacklog = 64;

} // namespace

LinkEnd::LinkEnd(P2pStack stack, Role role)
    : stack_(std::move(stack)), session_(stack_.sessionFactory->createSession(role == Role::Controlling))
{
    session_->setStateCallback([this] { onSessionState(); });
    session_->start();
}

void LinkEnd::setRemoteDescription(const std::string& text)
{
    ice::SessionDescription remote;
    if (!ice::readSessionDescription(text, remote))
        throw std::invalid_argument("Not a session description");
    session_->setRemoteCandidates(remote.candidates);
    session_->setRemoteCredentials(remote.ufrag, remote.password);
    hasRemoteDescription_ = true;
    startChecksWhenReady();
}

void LinkEnd::listen(std::uint16_t port, SocketHandler onSocket)
{
    port_ = port;
    onSocket_ = std::move(onSocket);
}

void LinkEnd::onSessionState()
{
    if (session_->getState() == ice::SessionState::Gathered) {
        description_ = ice::writeSessionDescription(session_->localCandidates(), session_->localUfrag(),
                                                    session_->localPassword(), {});
        startChecksWhenReady();
        if (onDescription)
            onDescription(description_);
    } else if (session_->getState() == ice::SessionState::Connected) {
        link_ = stack_.linkFactory->create(session_);
        if (onSocket_) {
            listener_ = link_->createListener(kFamilyPortOnly, kSocketTypeStream, kProtocolDefault);
            listener_->bind(SocketAddress(kFamilyPortOnly, "", port_));
            listener_->listen(kBacklog);
            acceptNext();
        }
    }
}

void LinkEnd::startChecksWhenReady()
{
    if (hasRemoteDescription_ && session_->getState() == ice::SessionState::Gathered)
        session_->startChecks();
}

void LinkEnd::acceptNext()
{
    listener_->accept(makeDelegate<&LinkEnd::onAccept>(this));
}

void LinkEnd::onAccept(const SocketAddress&, std::shared_ptr<AsyncSocket> socket, int error)
{
    if (error == kErrorLinkDown)
        return;
    acceptNext();
    if (socket)
        onSocket_(std::move(socket));
}

bool connectEnds(AsioReactor& reactor, LinkEnd& first, LinkEnd& second)
{
    if (!runUntil(reactor, [&] { return !first.description().empty() && !second.description().empty(); }))
        return false;
    first.setRemoteDescription(second.description());
    second.setRemoteDescription(first.description());

    const auto linked = [&] { return first.link() && second.link(); };
    return runUntil(reactor, [&] { return linked() || first.hasFailed() || second.hasFailed(); }) && linked();
}

} // namespace tervane::test
