/*
 * Converts through `localtime_s`, returning a fresh zeroed struct on failure, since `parts` may
 * have been altered.
 */
#include "tvcore/core/local_time.h"

namespace tervane {

std::tm toLocalTime(std::time_t seconds)
{
    std::tm parts{};
    return localtime_s(&parts, &seconds) == 0 ? parts : std::tm{};
}

} // namespace tervane
