#include "common/strand_clocks.h"

#include "common/processor_clock.h"

void charge_clock(StrandClocks& clocks, uint64_t* account) {
  const uint64_t now = processor_clock();
  *account += now - clocks.clock_last;
  clocks.clock_last = now;
}
