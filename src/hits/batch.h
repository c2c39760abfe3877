// The hand-over of ripe tuple lists from the scan to assembly threads.
//
// At a batch point the scan first joins the previous assembly threads
// (join_batch adds their results to the strand's own output, in batch
// order), then itself picks the ripe lists, detaches them from its chain and
// clears every diagonal slot that points at one of their tuples; only then
// does it start the threads on that private batch (hand_over_batch). An
// assembly thread gets the set-up (read-only), an AssemblyJob by value, its
// lists and an output record: the strand's own when one thread assembles
// the batch. Nothing the scan writes is reachable from them, and the scan
// reads those records only after the join.
//
// A batch for several threads is cut into runs of contiguous lists, a few
// per thread, each assembled into a record of its own; the threads take
// the runs in turn, and at the join the scan assembles those no thread has
// taken yet instead of waiting, then adds the records in run order. When the
// -O limit cannot raise the threshold during a batch, every run is
// assembled with the same threshold as by one thread and the MAs come out
// in the same order: the results do not depend on the cut or on who took
// which run. When the limit is within the batch's reach, the batch is split
// on trial: the runs are quiet and start from no score classes, and the
// scan keeps a copy of the batch. At the join the runs' classes are added
// to the strand's: if no class whose top lies above the threshold passes
// the limit, no candidate of the batch raised it in one thread either, so
// the runs' results are the one thread's and are kept; otherwise they are
// dropped and the copy is assembled at the join, by one thread, as it
// would have been.
//
// Each assembly thread needs a slot of the search's thread budget, free at
// the moment of the hand-over; when none is, the scan assembles the batch
// itself before it goes on. The scan reads the results only at the next
// batch point either way, so what it reads does not depend on the budget.
#pragma once

#include <atomic>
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

// A thread of a split batch and its work buffer, lent to each run it
// assembles (null until its first assembly allocates it).
struct AssemblyHelper {
  std::unique_ptr<int64_t, FreeCells> buffer;
  std::thread thread;
};

inline constexpr int64_t kRunsPerPart = 8;
inline constexpr int64_t kMaxBatchRuns = kRunsPerPart * kMaxAssemblyParts;

// The runs of a split batch (count 0: none is being assembled). Run r's
// lists start at lists[r]; its results go to outs[r]. `next` hands the runs
// out; everything else is written before the threads start.
struct BatchRuns {
  const SearchSetup* setup = nullptr;
  AssemblyJob job;
  TupleList* lists[kMaxBatchRuns] = {};
  AssemblyOutput outs[kMaxBatchRuns];
  size_t count = 0;
  std::atomic<size_t> next{0};
};

struct BatchHandOver {
  std::thread primary;  // the one assembly thread of a batch not split
  std::vector<std::unique_ptr<AssemblyHelper>> helpers;  // the threads of split batches
  BatchRuns runs;
  int64_t parts = 1;          // the threads a batch may be split among
  int64_t split_batches = 0;  // batches assembled by more than one thread
  ThreadBudget* budget = nullptr;  // null: threads start without a slot

  // A batch split on trial: the batch as it was handed over (lists and
  // tuples of the scan's pool; null: no trial) and what assembling it again
  // takes.
  TupleList* trial_copy = nullptr;
  AssemblyJob trial_job;
  const SearchSetup* trial_setup = nullptr;
  int64_t trials_kept = 0;    // batches split on trial whose runs were kept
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

// Makes the helpers of `parts` threads (clamped to 1 .. kMaxAssemblyParts;
// one thread needs none).
void prepare_hand_over(BatchHandOver& hand_over, int64_t parts, ThreadBudget* budget);

// Starts the assembly threads on `ripe` (detached lists holding `handed`
// tuples): one thread assembles it into `own`, several into the runs'
// records (a trial's copy is drawn from `pool`). A batch of fewer tuples
// than a part is worth, or one without a free slot, is assembled here, into
// `own`.
void hand_over_batch(BatchHandOver& hand_over, const SearchSetup& setup, const AssemblyJob& job, TupleList* ripe,
                     int64_t handed, AssemblyOutput& own, TuplePool& pool);

// Assembles the runs no thread has taken yet (with own's work buffer; the
// caller's clock pays), then waits for the running assembly threads, if any
// (giving the caller's slot back while it waits); adds the runs' MAs, counts
// and score classes to `own` in run order (for a batch split on trial, if
// they are kept, else the batch is assembled again here), every thread's
// processor time to clocks.cpu_align, and takes all returned records back
// into `pool`.
void join_batch(BatchHandOver& hand_over, AssemblyOutput& own, TuplePool& pool, StrandClocks& clocks);

// Whether assembly threads run on a batch handed over.
bool batch_running(const BatchHandOver& hand_over);
