#pragma once

#include <cstdint>

namespace tervane {

/// Keeps the host from unmapping this library for the rest of the process.
void keepModuleLoaded();

/// The size that no SCTP packet may exceed, or 0 to leave that to the SCTP library, which starts at 1280 bytes.
std::uint32_t sctpPacketSizeLimit();

} // namespace tervane
