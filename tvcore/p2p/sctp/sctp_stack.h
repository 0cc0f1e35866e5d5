#pragma once

#include "tvcore/p2p/sctp/sctp_link_registry.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tervane {

/// The SCTP library's state, of which a process has one whatever its number of event loops. It is started on first
/// use and never shut down: a second start would wipe out every association.
class SctpStack {
public:
    /// The way to the stack, to be held around every call of the library. The lock is recursive, and is taken after a
    /// loop's lock, never before.
    ///
    /// Any call may make the library send for any link. Knowing the caller's loop, the stack can tell which of those
    /// links it may call directly and which it must post to.
    class Lock {
    public:
        explicit Lock(const Reactor& caller);
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock();

        SctpStack* operator->() const { return &stack_; }

    private:
        SctpStack& stack_;
        const std::lock_guard<std::recursive_mutex> lock_;
        const Reactor* const outerCaller_;
    };

    static void start() { instance(); }

    /// The form in which the library takes a link address.
    static void* toPointer(SctpLinkAddress address) { return reinterpret_cast<void*>(std::uintptr_t{address}); }

    SctpLinkAddress registerLink(SctpLinkRegistry::Link link);
    void deregisterLink(SctpLinkAddress address);
    void inputPacket(SctpLinkAddress address, ConstBuffer packet);

    /// Advances the library's timers by the time since the last advance, so that several callers do not speed them up.
    void advanceTimers();

private:
    SctpStack();
    static SctpStack& instance();

    static int onPacketOutput(void* address, void* data, std::size_t size, std::uint8_t typeOfService,
                              std::uint8_t dontFragment) noexcept;
    int routePacket(SctpLinkAddress address, ConstBuffer packet, std::uint8_t typeOfService);

    std::recursive_mutex mutex_;
    // Guarded by mutex_, as is the library:
    const Reactor* caller_ = nullptr;
    SctpLinkRegistry registry_;
    /// On the system's clock, because each loop's time provider counts from a moment of its own.
    std::chrono::steady_clock::time_point timersAdvancedTo_ = std::chrono::steady_clock::now();
};

} // namespace tervane
