// Processor time of the calling thread, in ticks of 10^-6 s. Each thread
// measures its own work, so a strand is not charged for other threads.
#pragma once

#include <cstdint>

uint64_t processor_clock();

// Elapsed time in the same ticks. Unlike processor_clock() it is read without
// a system call, so it can time work done hundreds of times per chunk.
uint64_t wall_clock();

inline constexpr double kClockTicksPerSecond = 1e6;
