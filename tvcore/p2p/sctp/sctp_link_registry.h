#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/p2p/sctp/sctp_udp_output.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tervane {

class Reactor;

/// Turns the SCTP library's address values back into links. It has no lock of its own.
///
/// An address is a slot's index with the slot's generation in the upper half. A closed association goes on sending
/// for minutes, and the generation keeps those packets from the slot's next link.
class SctpLinkRegistry {
public:
    static constexpr std::size_t kSlotCount = 1024;

    struct Link {
        SctpUdpOutput* output = nullptr;
        /// The only loop on which `output` may be called.
        Reactor* reactor = nullptr;
        LivenessGuard guard;
    };

    /// Gives 0 when every slot is taken.
    SctpLinkAddress add(Link link);
    /// Ignores an address that names no link.
    void remove(SctpLinkAddress address);
    /// Null when the address names no link.
    const Link* find(SctpLinkAddress address) const;

private:
    struct Slot {
        Link link;
        std::uint16_t generation = 0;
    };

    std::array<Slot, kSlotCount> slots_;
    std::size_t cursor_ = 0;
};

} // namespace tervane
