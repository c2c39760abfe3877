#include "common/strand_clocks.h"

#include <gtest/gtest.h>

#include "common/processor_clock.h"

namespace {

// Spends processor time until the thread's clock has moved by `ticks`.
void spend(uint64_t ticks) {
  const uint64_t from = processor_clock();
  volatile uint64_t sink = 0;
  while (processor_clock() - from < ticks) sink = sink + 1;
}

}  // namespace

// The scan times the small batches it assembles itself by the elapsed clock;
// the next charge moves that time from its account to the assembly's.
TEST(StrandClocks, ScanAssemblyMovesToTheAssemblyAtTheNextCharge) {
  StrandClocks c;
  start_clock(c);
  spend(20000);
  c.scan_assembly = 5000;
  charge_clock(c, &c.cpu_hits);
  EXPECT_EQ(c.cpu_align, 5000u);
  EXPECT_GE(c.cpu_hits, 15000u);
  EXPECT_EQ(c.scan_assembly, 0u);

  // Elapsed time beyond the processor time spent (the thread was waiting)
  // moves no more than was spent.
  const uint64_t hits = c.cpu_hits;
  spend(2000);
  c.scan_assembly = uint64_t{1} << 40;
  charge_clock(c, &c.cpu_hits);
  EXPECT_EQ(c.cpu_hits, hits);
  EXPECT_GE(c.cpu_align, 5000u + 2000u);
  EXPECT_LT(c.cpu_align, uint64_t{1} << 30);
}
