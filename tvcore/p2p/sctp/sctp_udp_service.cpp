/*
 * Passes one loop's link calls to the shared stack and ticks the stack's timers every 10 ms. Each
 * call is made through a temporary Lock naming this loop, which lasts until the full expression
 * ends and so covers the whole call.
 */
#include "tvcore/p2p/sctp/sctp_udp_service.h"

#include "tvcore/p2p/sctp/sctp_stack.h"

namespace tervane {

namespace {

constexpr Duration kTimerPeriod = Duration::milliseconds(10);

} // namespace

SctpUdpService::SctpUdpService(std::shared_ptr<Reactor> reactor) : reactor_(std::move(reactor))
{
    SctpStack::start();
    scheduleTimer();
}

SctpLinkAddress SctpUdpService::registerLink(SctpUdpOutput& link, LivenessGuard guard)
{
    return SctpStack::Lock(*reactor_)->registerLink({&link, reactor_.get(), std::move(guard)});
}

void SctpUdpService::deregisterLink(SctpLinkAddress address)
{
    SctpStack::Lock(*reactor_)->deregisterLink(address);
}

void SctpUdpService::inputPacket(SctpLinkAddress address, ConstBuffer packet)
{
    SctpStack::Lock(*reactor_)->inputPacket(address, packet);
}

void SctpUdpService::onTimer()
{
    // First, so that nothing which goes wrong below can end the ticks.
    scheduleTimer();
    SctpStack::Lock(*reactor_)->advanceTimers();
}

void SctpUdpService::scheduleTimer()
{
    // Each call schedules a single tick, and onTimer() asks for the next.
    reactor_->schedule(token_, kTimerPeriod, [this] { onTimer(); });
}

} // namespace tervane
