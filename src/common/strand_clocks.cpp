/*
 * Charges processor time to stages as differences between clock readings; start_clock must run
 * first.
 */
#include "common/strand_clocks.h"

#include "common/processor_clock.h"

#include <algorithm>

void start_clock(StrandClocks& clocks) {
  clocks.clock_last = processor_clock();
  clocks.scan_assembly = 0;
}

void charge_clock(StrandClocks& clocks, uint64_t* account) {
  const uint64_t now = processor_clock();
  const uint64_t spent = now - clocks.clock_last;
  // Without this cap, elapsed time above processor time would wrap the unsigned subtraction below.
  const uint64_t assembled = std::min(clocks.scan_assembly, spent);
  *account += spent - assembled;
  clocks.cpu_align += assembled;
  clocks.scan_assembly = 0;
  clocks.clock_last = now;
}
