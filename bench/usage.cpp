/*
 * Measures time and memory for the process it runs in, with the memory figures read from the Linux
 * proc file system.
 */
#include "bench/usage.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace tervane::bench {
namespace {

using Seconds = std::chrono::duration<double>;

// The field must be the full label with its colon, as it is matched at the line start and cut off
// by length. std::stod skips the padding and stops at the unit: 2000 kB gives 2000 * 1024 / 1e6 =
// 2.048.
double statusMegabytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::stod(line.substr(field.size())) * 1024 / 1e6;
    }
    throw std::runtime_error("The process status has no " + field);
}

} // namespace

double wallSeconds()
{
    return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(Seconds(seconds));
}

double processorSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double residentMegabytes()
{
    return statusMegabytes("VmRSS:");
}

double peakResidentMegabytes()
{
    return statusMegabytes("VmHWM:");
}

} // namespace tervane::bench
