// StrandClocks: processor time of one strand search by stage, in ticks of
// processor_clock(), accumulated over all chunks of the worker. Written by
// the strand thread alone: an assembly thread's own time reaches it through
// its AssemblyOutput at the join.
#pragma once

#include <cstdint>

struct StrandClocks {
  uint64_t clock_last = 0;    // clock at the last accounting point
  uint64_t cpu_preproc = 0;   // indexing
  uint64_t cpu_hits = 0;      // hit scanning
  uint64_t cpu_align = 0;     // assembly
  uint64_t cpu_postproc = 0;  // grouping, filtering, sorting
  // Elapsed time of the small batches the scan assembled itself since
  // clock_last: the next charge moves it (at most the processor time spent)
  // from its account to cpu_align.
  uint64_t scan_assembly = 0;
};

// Starts the accounting at the calling thread's clock.
void start_clock(StrandClocks& clocks);

// Adds the time since clock_last to `account`, less the scan's own batches,
// which go to cpu_align, and moves clock_last on.
void charge_clock(StrandClocks& clocks, uint64_t* account);
