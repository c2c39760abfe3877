// Processor time of the calling thread, in ticks of 10^-6 s. Each thread
// measures its own work, so a strand is not charged for other threads.
#pragma once

#include <cstdint>

uint64_t processor_clock();

inline constexpr double kClockTicksPerSecond = 1e6;
