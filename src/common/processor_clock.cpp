/*
 * Reads system clocks as whole microseconds, rounding down: 2 s and 1999 ns give 2000001 ticks.
 */
#include "common/processor_clock.h"

#include <time.h>

namespace {

uint64_t clock_ticks(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

uint64_t processor_clock() { return clock_ticks(CLOCK_THREAD_CPUTIME_ID); }

uint64_t wall_clock() { return clock_ticks(CLOCK_MONOTONIC); }
