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
//
// Each assembly thread needs a slot of the search's thread budget, free at
// the moment of the hand-over; when none is, the scan assembles the batch
// itself before it goes on. The scan reads the results only at the next
// batch point either way, so what it reads does not depend on the budget.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/assembly_output.h"
#include "common/search_setup.h"
#include "common/strand_clocks.h"
#include "common/thread_budget.h"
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
  ThreadBudget* budget = nullptr;  // null: threads start without a slot
};

// Assembly threads a batch may be split among with `threads` working at
// once and `scans` strand scans running side by side (1: no helper): each
// scan's share of the threads the scans leave, at most kMaxAssemblyParts.
// A hand-over takes no more than its share, so one strand cannot take every
// free slot and leave the others to assemble alone.
int64_t assembly_parts_for(int64_t threads, int64_t scans);
// The same for the processors this process may use.
int64_t default_assembly_parts();

// Makes parts - 1 helpers (parts is clamped to 1 .. kMaxAssemblyParts).
void prepare_hand_over(BatchHandOver& hand_over, int64_t parts, ThreadBudget* budget);

// Starts the assembly threads on `ripe` (detached lists holding `handed`
// tuples): `own` receives the first part. A batch of fewer tuples than a
// part is worth, or one without a free slot, is assembled here, into `own`.
void hand_over_batch(BatchHandOver& hand_over, const SearchSetup& setup, const AssemblyJob& job, TupleList* ripe,
                     int64_t handed, AssemblyOutput& own);

// Waits for the running assembly threads, if any (giving the caller's slot
// back while it waits); adds the helpers' MAs,
// counts and score classes to `own`, every thread's processor time to
// clocks.cpu_align, and takes all returned records back into `pool`.
void join_batch(BatchHandOver& hand_over, AssemblyOutput& own, TuplePool& pool, StrandClocks& clocks);
