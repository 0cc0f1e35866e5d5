#pragma once

#include "tvcore/core/random_source.h"
#include "tvcore/p2p/stun/stun_agent.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tervane::stun {

/// The agent that all ICE sessions of a cloud session share. It retransmits as RFC 5389 does and keeps the requests of
/// all its users 20 ms apart.
class NetStunAgent final : public StunAgent {
public:
    NetStunAgent(std::shared_ptr<TimeProvider> timeProvider, std::shared_ptr<RandomSource> random);
    ~NetStunAgent() override;

    void processRequests() override;
    bool handlePacket(const std::shared_ptr<AsyncSocket>& socket, const SocketAddress& source, ConstBuffer datagram,
                      bool requireFingerprint, RequestHandler handler) override;
    void sendMessage(const MessagePtr& message, const std::shared_ptr<AsyncSocket>& socket,
                     const SocketAddress& destination) override;
    TaskHandle sendRequest(LivenessGuard owner, MessagePtr request, const std::shared_ptr<AsyncSocket>& socket,
                           const SocketAddress& destination, Duration rto, std::string integrityKey,
                           Completion completion) override;
    TransactionId createTransactionId() override;

private:
    struct PendingRequest;

    /// False when the request has failed.
    bool processRequest(PendingRequest& request, std::int64_t now);
    void handleResponse(const MessagePtr& response, AsyncSocket& socket, const SocketAddress& source);
    void cancelRequest(PendingRequest& request);
    /// Destroys the request and gives the completion that is still owed, if any.
    Completion removeRequest(PendingRequest& request);

    const std::shared_ptr<TimeProvider> timeProvider_;
    const std::shared_ptr<RandomSource> random_;
    std::vector<std::shared_ptr<PendingRequest>> requests_;
    /// Answers do not count, or a stranger could hold every request back by asking questions.
    std::optional<std::int64_t> lastRequestSent_;
};

} // namespace tervane::stun
