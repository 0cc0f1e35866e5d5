/*
 * Pins the module that holds this code and caps SCTP packets at 1024 bytes unless the system
 * reports major version 10 or later.
 */
#include "tvcore/p2p/sctp/sctp_platform.h"

#include <windows.h>

namespace tervane {

namespace {

constexpr std::uint32_t kPacketSizeBeforeWindows10 = 1024;

} // namespace

void keepModuleLoaded()
{
    // Any object in this module would do, since only its address is used.
    static const char anchor = 0;
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, &anchor, &module);
}

std::uint32_t sctpPacketSizeLimit()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    return GetVersionExA(&version) && version.dwMajorVersion >= 10 ? 0 : kPacketSizeBeforeWindows10;
}

} // namespace tervane
