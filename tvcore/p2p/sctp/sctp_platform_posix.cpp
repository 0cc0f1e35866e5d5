#include "tvcore/p2p/sctp/sctp_platform.h"

namespace tervane {

void keepModuleLoaded()
{
    // Seen to by the linker: whatever contains this layer is linked with "-z nodelete".
}

std::uint32_t sctpPacketSizeLimit()
{
    return 0;
}

} // namespace tervane
