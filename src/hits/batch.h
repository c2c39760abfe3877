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
// When the -O limit cannot raise the threshold during a batch, every part
// is assembled with the same threshold as by one thread and the MAs come
// out in the same order: the results do not depend on the split. When the
// limit is within the batch's reach, the batch is split on trial: every
// part, the first too, writes into a record of its own, starting from no
// score classes, and the scan keeps a copy of the batch. At the join the
// parts' classes are added to the strand's: if no class whose top lies
// above the threshold passes the limit, no candidate of the batch raised it
// in one thread either, so the parts' results are the one thread's and are
// kept; otherwise they are dropped and the copy is assembled at the join,
// by one thread, as it would have been.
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
  std::thread primary;  // the assembly thread of the first part
  std::vector<std::unique_ptr<AssemblyHelper>> helpers;
  int64_t split_batches = 0;  // batches assembled by more than one thread
  ThreadBudget* budget = nullptr;  // null: threads start without a slot

  // A batch split on trial: the first part's record, the batch as it was
  // handed over (lists and tuples of the scan's pool; null: no trial) and
  // what assembling it again takes.
  std::unique_ptr<AssemblyHelper> first_trial;
  TupleList* trial_copy = nullptr;
  AssemblyJob trial_job;
  const SearchSetup* trial_setup = nullptr;
  int64_t trials_kept = 0;    // batches split on trial whose parts were kept
  int64_t trials_redone = 0;  // those assembled again by one thread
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
// tuples): `own` receives the first part (unless the batch is split on
// trial; its copy is drawn from `pool`). A batch of fewer tuples than a
// part is worth, or one without a free slot, is assembled here, into `own`.
void hand_over_batch(BatchHandOver& hand_over, const SearchSetup& setup, const AssemblyJob& job, TupleList* ripe,
                     int64_t handed, AssemblyOutput& own, TuplePool& pool);

// Waits for the running assembly threads, if any (giving the caller's slot
// back while it waits); adds the helpers' MAs, counts and score classes to
// `own` (for a batch split on trial, those of every part if they are kept,
// else the batch is assembled again here), every thread's processor time to
// clocks.cpu_align, and takes all returned records back into `pool`.
void join_batch(BatchHandOver& hand_over, AssemblyOutput& own, TuplePool& pool, StrandClocks& clocks);
