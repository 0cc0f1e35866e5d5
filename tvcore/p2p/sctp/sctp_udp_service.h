#pragma once

#include "tvcore/core/reactor.h"
#include "tvcore/p2p/sctp/sctp_udp_output.h"

#include <memory>

namespace tervane {

/// Connects the links of one event loop with the process's SCTP stack, and drives the stack's timers while it lives.
/// Event-loop thread only; there may be any number of services, on any number of loops.
class SctpUdpService {
public:
    explicit SctpUdpService(std::shared_ptr<Reactor> reactor);
    SctpUdpService(const SctpUdpService&) = delete;
    SctpUdpService& operator=(const SctpUdpService&) = delete;

    /// Gives 0 when the process has too many links. `guard` must expire with the link, which is deregistered first.
    SctpLinkAddress registerLink(SctpUdpOutput& link, LivenessGuard guard);
    void deregisterLink(SctpLinkAddress address);

    /// The packet is processed inside the call, which may send packets in turn.
    void inputPacket(SctpLinkAddress address, ConstBuffer packet);

private:
    void onTimer();
    void scheduleTimer();

    const std::shared_ptr<Reactor> reactor_;
    LivenessToken token_;
};

} // namespace tervane
