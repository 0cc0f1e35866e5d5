#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/p2p/ice/session.h"
#include "tvcore/p2p/ice/session_services.h"

#include <memory>
#include <string>
#include <vector>

namespace tervane::ice {

class NetSession;

/// Makes ICE sessions and is their clock: every 20 ms it lets the STUN agent resend and each session check one pair.
/// It does not own the sessions, and they stand still once it is gone. Event-loop thread only.
class IceSessionManager final : public SessionFactory {
public:
    IceSessionManager(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncSocketFactory> socketFactory,
                      std::shared_ptr<stun::StunAgent> stunAgent, std::shared_ptr<LocalNetworkInfo> localNetworkInfo,
                      std::shared_ptr<NameResolver> nameResolver, std::shared_ptr<RandomSource> random,
                      std::string stunServer);

    std::shared_ptr<Session> createSession(bool controlling) override;

private:
    void onTick();

    const SessionServices services_;
    std::vector<std::weak_ptr<NetSession>> sessions_;
    LivenessToken token_;
};

} // namespace tervane::ice
