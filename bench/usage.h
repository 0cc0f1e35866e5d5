#pragma once

namespace tervane::bench {

/// Seconds on a steady clock.
double wallSeconds();
void sleepSeconds(double seconds);

/// The user and system time of all threads of this process. Peers do not count.
double processorSeconds();

// In millions of bytes.
double residentMegabytes();
double peakResidentMegabytes();

} // namespace tervane::bench
