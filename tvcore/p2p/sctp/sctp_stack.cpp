/*
 * Stands between the event loops and the one SCTP library. Calls go in through a Lock, which holds
 * the mutex and notes the calling loop. Packets come out through onPacketOutput, which takes the
 * same mutex, and routePacket then calls the link directly or posts a copy to its loop.
 */
#include "tvcore/p2p/sctp/sctp_stack.h"

#include "tvcore/core/log.h"
#include "tvcore/core/reactor.h"
#include "tvcore/p2p/sctp/sctp_platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include <usrsctp.h>

namespace tervane {

namespace {

const Logger logger = getLogger("usrsctp");

/// After a long stretch without any service, the library's 32-bit tick count must not be carried past its timers.
constexpr std::chrono::milliseconds kMaxTimerStep = std::chrono::hours(1);

void onDebugPrint(const char* format, ...)
{
    if (!logger.isEnabled(log::Level::Debug))
        return;

    char buffer[1024] = {};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);

    std::string_view text = buffer;
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    CORVA_LOG(logger, Debug, "%s", text);
}

} // namespace

// The members are initialised in the order of their declaration, so caller_ is exchanged only once
// the mutex is held.
SctpStack::Lock::Lock(const Reactor& caller)
    : stack_(instance()), lock_(stack_.mutex_), outerCaller_(std::exchange(stack_.caller_, &caller))
{}

SctpStack::Lock::~Lock()
{
    // This runs before lock_ is released. A nested Lock puts back the outer one's loop, and the
    // outermost puts back null.
    stack_.caller_ = outerCaller_;
}

SctpStack::SctpStack()
{
    // Even "without threads" the library starts one, which nothing ever joins.
    keepModuleLoaded();
    constexpr std::uint16_t kNoUdpEncapsulation = 0;
    usrsctp_init_nothreads(kNoUdpEncapsulation, onPacketOutput, onDebugPrint);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
}

SctpStack& SctpStack::instance()
{
    // Never destroyed, since a loop may still be running while the process exits.
    static SctpStack* const stack = new SctpStack;
    return *stack;
}

SctpLinkAddress SctpStack::registerLink(SctpLinkRegistry::Link link)
{
    const SctpLinkAddress address = registry_.add(std::move(link));
    if (address != 0)
        usrsctp_register_address(toPointer(address));
    return address;
}

void SctpStack::deregisterLink(SctpLinkAddress address)
{
    usrsctp_deregister_address(toPointer(address));
    registry_.remove(address);
}

void SctpStack::inputPacket(SctpLinkAddress address, ConstBuffer packet)
{
    if (address != 0)
        usrsctp_conninput(toPointer(address), packet.data, packet.size, 0);
}

void SctpStack::advanceTimers()
{
    using namespace std::chrono;

    // The fraction of a millisecond is left for the next advance.
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - timersAdvancedTo_);
    // After 10.7 ms the library is given 10 and 0.7 stays for later. After two hours it is given
    // one, and the other is dropped, because the mark moves by the whole time.
    timersAdvancedTo_ += elapsed;
    usrsctp_handle_timers(static_cast<std::uint32_t>(std::min(elapsed, kMaxTimerStep).count()));
}

int SctpStack::onPacketOutput(void* address, void* data, std::size_t size, std::uint8_t typeOfService,
                              std::uint8_t) noexcept
{
    try {
        SctpStack& stack = instance();
        // Inside a Lock this is a second hold by the same thread, hence the recursive mutex.
        // Outside any Lock caller_ is null, so the packet is posted.
        const std::lock_guard lock(stack.mutex_);
        return stack.routePacket(static_cast<SctpLinkAddress>(reinterpret_cast<std::uintptr_t>(address)), {data, size},
                                 typeOfService);
    } catch (...) {
        // No exception may pass into the library, which is C code.
        return kErrorOutputFailed;
    }
}

int SctpStack::routePacket(SctpLinkAddress address, ConstBuffer packet, std::uint8_t typeOfService)
{
    const SctpLinkRegistry::Link* link = registry_.find(address);
    if (!link)
        return kErrorNoSuchLink;
    if (link->reactor == caller_)
        return link->output->sendPacket(packet, typeOfService);

    // The bytes are copied because the task runs after this call has returned. An error from that
    // later send reaches nobody, as the library has already been told 0.
    link->reactor->post(link->guard, [output = link->output, copy = std::vector(packet.begin(), packet.end()),
                                      typeOfService] { output->sendPacket(copy, typeOfService); });
    return 0;
}

} // namespace tervane
