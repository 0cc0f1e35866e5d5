#pragma once

#include <ctime>

namespace tervane {

/// Converts to the machine's time zone, on any thread. All fields are 0 when the platform cannot express the time.
std::tm toLocalTime(std::time_t seconds);

} // namespace tervane
