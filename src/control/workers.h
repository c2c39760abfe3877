// Chunk workers and strand threads of one search.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/assembly_output.h"
#include "common/search_setup.h"
#include "common/strand_clocks.h"
#include "common/strand_scan.h"
#include "common/strand_tally.h"
#include "common/thread_budget.h"
#include "postprocess/filter_sort.h"
#include "postprocess/grouping_workspace.h"
#include "postprocess/reconstruct.h"

// One worker's records for one strand, kept for the whole search: each
// stage writes its own (the scan, the assembly output, grouping, the
// rebuild counters, the clocks). Used by one strand thread at a time, by the
// assembly threads it starts (each on its own output record), and by the
// chunk worker before the strand thread starts and after it ends.
struct StrandRecords {
  StrandScan scan;
  AssemblyOutput assembly;
  GroupingWorkspace grouping;
  ReconstructionCounts statistics;
  StrandClocks clocks;
};

inline constexpr int kProgressMessages = 6;

// What the threads of one search share, each part under its own lock.
struct SearchRun {
  explicit SearchRun(const SearchSetup& s) : setup(s) {}

  const SearchSetup& setup;

  int64_t chunk_counter = 0;  // first chunk of the first file to search
  int64_t chunk_limit = 0;    // the index the selection stops at

  // The chunks each worker searches, in increasing order, fixed before the
  // workers start (plan_chunks): every counter and -O score class of a
  // worker then accumulates over the same chunks in the same order,
  // whatever the thread count and the timing.
  std::vector<int64_t> worker_chunks[2];

  // worker 0 forward, worker 0 reverse, worker 1 forward, worker 1 reverse
  StrandRecords records[4];
  int64_t selected_chunk_worker = -1;  // the worker (0 or 1) that took the chunk selected with -S

  ThreadBudget budget;         // threads working at once (-P)
  int64_t assembly_parts = 1;  // threads a batch of ripe lists may be split among
  std::atomic<int64_t> scans_running{0};  // strand threads between their index and their last batch

  // Chunk results enter `result` in chunk order: a finished chunk's list
  // waits in `finished` until every earlier chunk has been merged.
  std::mutex merge_mutex;
  std::vector<int64_t> merge_order;  // the chunks searched, increasing
  std::vector<MAList> finished;      // by position in merge_order
  std::vector<char> ready;
  size_t next_merge = 0;

  // The progress messages of a selected chunk, one lock each.
  std::mutex progress_mutex[kProgressMessages];
  int32_t progress_counter[kProgressMessages] = {};

  ResultList result;  // every chunk's MAs, merged as the workers finish them

  // A sharded run keeps each chunk's list in `finished` instead of merging
  // it, and what each strand of the chunk added to its worker's records in
  // `tallies` (by position in merge_order, forward then reverse).
  bool keep_chunks = false;
  std::vector<std::array<StrandTally, 2>> tallies;
};

// The position of planned chunk `chunk` in run.merge_order.
size_t plan_position(const SearchRun& run, int64_t chunk);

// The counters, clocks and score classes a worker's records hold now.
StrandTally tally_of(const StrandRecords& records);
// What `after` holds beyond `before` (`raised` is left 0).
StrandTally tally_difference(const StrandTally& after, const StrandTally& before);
// Adds a tally's counters and clocks to a worker's records (not its classes).
void add_tally(StrandRecords& records, const StrandTally& tally);

// Splits the chunks chunk_counter .. chunk_limit that are long enough to
// hold a seed between the two workers, each chunk to the worker with fewer
// letters so far, and prepares the chunk-order merge.
void plan_chunks(const SearchSetup& setup, SearchRun& run);

// The score threshold chunk c's search starts from.
int64_t chunk_threshold(const SearchSetup& setup, int64_t c);

// Whether a chunk's strand, searched from the -O counts of its own search
// (a shard's, or zero), is what one run finds: it did not raise the
// threshold, and with the counts one run has before it (`counted`) no class
// the limit could raise the threshold to passes -O either.
bool same_as_one_run(const StrandTally& tally, const int64_t* counted, int64_t threshold, int64_t max_output);

// Worker w's chunks in its order, the -O counts added as one run adds them,
// while each chunk's search (its two strand tallies at tallies[position in
// merge_order]) is what one run finds: those chunks leave the worker's list
// and are returned; the worker's records get the counts one run has after
// them, and the worker keeps the rest, to be searched again from there.
std::vector<int64_t> keep_as_one_run(SearchRun& run, int64_t w, const std::vector<const StrandTally*>& tallies);

// Many short chunks (reads, contigs or genes joined with the text index)
// are searched ahead on all `threads`, each from zero -O counts; those whose
// search is what one run gives go to the result and to their worker's
// records, the workers keep the rest (from the first chunk of theirs that
// may differ). Does nothing for other runs.
void search_chunks_ahead(SearchRun& run, int64_t threads);

// Thread bodies.
void chunk_worker(SearchRun* run, int64_t worker);
void strand_worker(SearchRun* run, StrandRecords* records);
