#pragma once

#include "tvcore/p2p/ice/net_session.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tervane::ice {

/// The UDP socket of one host candidate, which keeps receiving for its session as long as both exist.
class NetSession::HostCandidateSession {
public:
    /// Starts receiving on the bound socket.
    HostCandidateSession(std::weak_ptr<NetSession> session, CandidatePtr candidate,
                         std::shared_ptr<AsyncSocket> socket);
    HostCandidateSession(const HostCandidateSession&) = delete;
    HostCandidateSession& operator=(const HostCandidateSession&) = delete;
    ~HostCandidateSession();

    const CandidatePtr& candidate() const { return candidate_; }
    const std::shared_ptr<AsyncSocket>& socket() const { return socket_; }

private:
    using ReceiveBuffer = std::array<std::uint8_t, 4096>;

    void receive();
    void onReceive(const SocketAddress& source, std::size_t bytes, int error);

    const std::weak_ptr<NetSession> session_;
    const CandidatePtr candidate_;
    std::shared_ptr<AsyncSocket> socket_;
    /// Shared with the socket, since the system may still write to it after a cancel.
    const std::shared_ptr<ReceiveBuffer> buffer_ = std::make_shared<ReceiveBuffer>();
};

} // namespace tervane::ice
