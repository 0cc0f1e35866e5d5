#include "tvcore/p2p/ice/ice_session_manager.h"

#include "tvcore/p2p/ice/net_session.h"

#include <exception>

namespace tervane::ice {

namespace {

constexpr Duration kTickPeriod = Duration::milliseconds(20);

} // namespace

IceSessionManager::IceSessionManager(std::shared_ptr<Reactor> reactor,
                                     std::shared_ptr<AsyncSocketFactory> socketFactory,
                                     std::shared_ptr<stun::StunAgent> stunAgent,
                                     std::shared_ptr<LocalNetworkInfo> localNetworkInfo,
                                     std::shared_ptr<NameResolver> nameResolver, std::shared_ptr<RandomSource> random,
                                     std::string stunServer)
    : services_{std::move(reactor),      std::move(socketFactory), std::move(stunAgent), std::move(localNetworkInfo),
                std::move(nameResolver), std::move(random),        std::move(stunServer)}
{
    services_.reactor->post(token_, [this] { onTick(); });
}

std::shared_ptr<Session> IceSessionManager::createSession(bool controlling)
{
    auto session = std::make_shared<NetSession>(services_, controlling);
    sessions_.push_back(session);
    return session;
}

void IceSessionManager::onTick()
{
    // What one session throws must neither starve the others nor end the ticks, so the loop hears of it last.
    std::exception_ptr failure;
    const auto attempt = [&failure](const auto& step) {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
    };

    // A failed transaction ends in its session's state callback, which may release this manager.
    const auto guard = token_.guard();
    attempt([agent = services_.stunAgent] { agent->processRequests(); });

    if (!guard.expired()) {
        std::erase_if(sessions_, [](const auto& session) { return session.expired(); });
        for (const auto& entry : sessions_) {
            if (const auto session = entry.lock())
                attempt([&] { session->onTick(); });
        }

        // Counted from the end of the work, so that the next tick is clear of the agent's 20 ms spacing.
        services_.reactor->schedule(token_, kTickPeriod, [this] { onTick(); });
    }

    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tervane::ice
