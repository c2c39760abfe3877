// The hand-over of ripe tuple lists from the scan to assembly threads.
//
// At a batch point the scan first joins the previous assembly threads
// (join_batch adds the helpers' results to the strand's own output, in batch
// order), then itself picks the ripe lists, detaches them from its chain and
// clears every diagonal slot that points at one of their tuples; only then
// does it start the threads on that private batch (hand_over_batch). An
// assembly thread gets the set-up (read-only), an AssemblyJob by value, its
// lists and its own AssemblyOutput: the strand's own record for the first
// part, a helper's record for each further part. Nothing the scan writes is
// reachable from them, and the scan reads those records only after the join.
//
// A batch is split among several threads only when the -O limit cannot
// raise the threshold during it, so every list is assembled with the same
// threshold as by one thread and the MAs come out in the same order: the
// results do not depend on the split.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/assembly_output.h"
#include "common/search_setup.h"
#include "common/strand_clocks.h"
#include "hits/assembly.h"
#include "hits/tuple_pool.h"

inline constexpr int64_t kMaxAssemblyParts = 8;

// An assembly thread beyond the first, with its own output record (work
// buffer, score classes, MA list, counters, returned records).
struct AssemblyHelper {
  AssemblyOutput out;
  std::thread thread;
};

struct BatchHandOver {
  std::thread primary;  // the assembly thread working on the strand's own output
  std::vector<std::unique_ptr<AssemblyHelper>> helpers;
  int64_t split_batches = 0;  // batches assembled by more than one thread
};

// Assembly threads a batch may be split among by default (1: no helper),
// from the processors there are.
int64_t default_assembly_parts();

// Makes parts - 1 helpers (parts is clamped to 1 .. kMaxAssemblyParts).
void prepare_hand_over(BatchHandOver& hand_over, int64_t parts);

// Starts the assembly threads on `ripe` (detached lists holding `handed`
// tuples): `own` receives the first part.
void hand_over_batch(BatchHandOver& hand_over, const SearchSetup& setup, const AssemblyJob& job, TupleList* ripe,
                     int64_t handed, AssemblyOutput& own);

// Waits for the running assembly threads, if any; adds the helpers' MAs,
// counts and score classes to `own`, every thread's processor time to
// clocks.cpu_align, and takes all returned records back into `pool`.
void join_batch(BatchHandOver& hand_over, AssemblyOutput& own, TuplePool& pool, StrandClocks& clocks);
