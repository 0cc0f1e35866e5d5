#include "tvcore/p2p/sctp/sctp_link_registry.h"

namespace tervane {

namespace {

constexpr int kGenerationShift = 16;
constexpr SctpLinkAddress kIndexMask = 0xFFFF;

} // namespace

SctpLinkAddress SctpLinkRegistry::add(Link link)
{
    for (std::size_t tried = 0; tried < kSlotCount; ++tried) {
        const std::size_t index = cursor_;
        cursor_ = (cursor_ + 1) % kSlotCount;

        Slot& slot = slots_[index];
        if (slot.link.output)
            continue;
        slot.link = std::move(link);
        // Generation 0 is skipped, so that no link has the address 0.
        if (++slot.generation == 0)
            slot.generation = 1;
        return SctpLinkAddress{slot.generation} << kGenerationShift | static_cast<SctpLinkAddress>(index);
    }
    return 0;
}

void SctpLinkRegistry::remove(SctpLinkAddress address)
{
    if (find(address))
        slots_[address & kIndexMask].link = {};
}

const SctpLinkRegistry::Link* SctpLinkRegistry::find(SctpLinkAddress address) const
{
    const std::size_t index = address & kIndexMask;
    if (index >= kSlotCount)
        return nullptr;
    const Slot& slot = slots_[index];
    return slot.link.output && slot.generation == address >> kGenerationShift ? &slot.link : nullptr;
}

} // namespace tervane
