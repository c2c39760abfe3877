// Chunk workers and strand threads: each worker searches its planned query
// chunks in turn, each strand in its own thread, and merges the strands'
// alignments into the search's result list in chunk order.
#include "control/workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/alignment_records.h"
#include "common/processor_clock.h"
#include "common/thread_start.h"
#include "control/options.h"
#include "hits/diagonal_tables.h"
#include "hits/scan.h"
#include "postprocess/grouping.h"
#include "seeds/index.h"
#include "statistics/composition.h"

namespace {

// Progress messages of a selected chunk: with both strands the second strand
// thread to arrive writes each of them.
constexpr const char* kProgressText[kProgressMessages] = {
    "\n\n grouping   ....  ", "finished\n", " filtering   ...  ", "finished\n", " sorting   .....  ", "finished\n",
};

void progress_message(SearchRun& run, int k) {
  if (run.setup.options.selected_chunk == 0) return;
  std::lock_guard<std::mutex> lock(run.progress_mutex[k]);
  run.progress_counter[k] += 1;
  if (run.progress_counter[k] >= run.setup.options.strand_mode) {
    std::fputs(kProgressText[k], stderr);
    std::fflush(nullptr);
  }
}

// Resets a worker's records for the search of chunk c on one strand.
void prepare_strand(const SearchSetup& setup, StrandRecords& r, int64_t c, int64_t threshold, const int8_t* letters,
                    int64_t reverse) {
  r.assembly.mas = MAList{};
  r.assembly.score_threshold = threshold;
  r.scan.text_pos = 0;
  r.scan.text_chunk = 0;
  // A search ahead shows no progress: the chunks kept from it show theirs
  // when they are kept, the others when their worker searches them again.
  r.scan.dots_done = r.assembly.quiet ? INT64_MAX : 0;
  r.scan.query = letters + setup.first_file.chunkstart[c];
  r.scan.query_length = setup.first_file.chunksize[c];
  r.scan.reverse = reverse;
  r.scan.query_chunk = c;
}

// Merges every finished list whose turn has come.
void merge_ready(SearchRun& run) {
  while (run.next_merge < run.ready.size() && run.ready[run.next_merge]) {
    MergeSort_MALists(run.setup, run.finished[run.next_merge], run.result);
    run.finished[run.next_merge] = MAList{};
    ++run.next_merge;
  }
}

// Hands a chunk's merged list over; merges every list whose turn has come.
// Merging in chunk order makes the groups merged by key (0, 2, 5) come out
// the same at every thread count: it is the order one worker would give.
void deliver_chunk(SearchRun& run, int64_t c, MAList list, const std::array<StrandTally, 2>& tally) {
  std::lock_guard<std::mutex> lock(run.merge_mutex);
  const size_t at = plan_position(run, c);
  run.finished[at] = list;
  run.ready[at] = 1;
  if (run.keep_chunks) {
    run.tallies[at] = tally;
    return;
  }
  merge_ready(run);
}

// Filtering one MA reads nothing of the others (its statistics, its entropy
// test against the strand's threshold), so the list is cut into runs that
// threads filter side by side, each with its own work tables, and the kept
// MAs are joined again in list order: what one thread leaves. The runs are
// taken in turn, and the strand thread starts a helper whenever a slot is
// free while runs are left, so a strand that filters after the other one
// has finished its scan gets the slots that scan gave back.
constexpr int64_t kMasPerRun = 256;   // a list shorter than two runs is filtered here alone
constexpr int64_t kMaxFilterRuns = 64;

struct FilterRuns {
  const SearchSetup* setup = nullptr;
  int64_t threshold = 0;
  const int8_t* query = nullptr;
  std::vector<MAList> runs;
  std::atomic<size_t> next{0};
};

struct FilterHelper {
  ReconstructionCounts work;
  uint64_t cpu = 0;
  std::thread thread;
};

void filter_run(FilterRuns& f, size_t k, ReconstructionCounts& work) {
  filter_MA_list(*f.setup, f.runs[k], f.threshold, work, f.query, f.setup->second_file.data,
                 f.setup->second_file.chunkstart);
}

void filter_helper(FilterRuns* f, FilterHelper* helper, ThreadBudget* budget) {
  const uint64_t started = processor_clock();
  for (size_t k = f->next++; k < f->runs.size(); k = f->next++) filter_run(*f, k, helper->work);
  helper->cpu = processor_clock() - started;
  give_slot(*budget);
}

// While another strand still scans, its batches need the free slots more
// than this filter does: the helpers are held to the strand's share then.
int64_t filter_helpers_allowed(const SearchRun& run, int64_t runs) {
  return run.scans_running.load() > 0 ? run.assembly_parts : runs - 1;
}

void filter_in_parts(SearchRun& run, StrandRecords& r) {
  const SearchSetup& setup = run.setup;
  MAList& mas = r.assembly.mas;
  int64_t count = 0;
  for (const MA* m = mas.first; m != nullptr; m = m->next) ++count;
  const int64_t run_count = std::min<int64_t>(kMaxFilterRuns, count / kMasPerRun);
  if (run_count < 2) {
    filter_MA_list(setup, mas, r.assembly.score_threshold, r.statistics, r.scan.query, setup.second_file.data,
                   setup.second_file.chunkstart);
    return;
  }

  FilterRuns f;
  f.setup = &setup;
  f.threshold = r.assembly.score_threshold;
  f.query = r.scan.query;
  f.runs.resize(static_cast<size_t>(run_count));
  MA* cur = mas.first;
  for (int64_t k = 0; k < run_count; ++k) {
    const int64_t take = count * (k + 1) / run_count - count * k / run_count;
    MAList& part = f.runs[static_cast<size_t>(k)];
    part.first = cur;
    for (int64_t i = 1; i < take; ++i) cur = cur->next;
    part.last = cur;
    cur = cur->next;
    part.last->next = nullptr;
  }

  std::vector<std::unique_ptr<FilterHelper>> helpers;
  for (;;) {
    while (static_cast<int64_t>(helpers.size()) < filter_helpers_allowed(run, run_count) &&
           f.next.load() + 1 < f.runs.size() && try_take_slot(run.budget)) {
      helpers.push_back(std::make_unique<FilterHelper>());
      FilterHelper* helper = helpers.back().get();
      helper->thread = start_thread_or_die(filter_helper, &f, helper, &run.budget);
    }
    const size_t k = f.next++;
    if (k >= f.runs.size()) break;
    filter_run(f, k, r.statistics);
  }
  if (!helpers.empty()) {
    give_slot(run.budget);
    for (std::unique_ptr<FilterHelper>& helper : helpers) {
      helper->thread.join();
      r.clocks.cpu_postproc += helper->cpu;  // this thread's own time is charged with its clock
    }
    take_slot(run.budget);
  }

  mas = MAList{};
  for (const MAList& part : f.runs) {
    if (part.first == nullptr) continue;
    if (mas.last != nullptr) mas.last->next = part.first;
    else mas.first = part.first;
    mas.last = part.last;
  }
}

}  // namespace

size_t plan_position(const SearchRun& run, int64_t chunk) {
  return static_cast<size_t>(std::lower_bound(run.merge_order.begin(), run.merge_order.end(), chunk) -
                             run.merge_order.begin());
}

StrandTally tally_of(const StrandRecords& r) {
  StrandTally t;
  t.keys_removed = r.scan.keys_removed;
  t.single_hits = r.scan.single_hits;
  t.single_hit_tests = r.scan.single_hit_tests;
  t.single_hit_exts = r.scan.single_hit_exts;
  t.chains_built = r.scan.chains_built;
  t.align_tested = r.assembly.align_tested;
  t.align_detected = r.assembly.align_detected;
  t.grouping_tests = r.grouping.grouping_tests;
  t.align_linked = r.grouping.align_linked;
  t.align_postpros = r.grouping.align_postpros;
  t.cpu_preproc = r.clocks.cpu_preproc;
  t.cpu_hits = r.clocks.cpu_hits;
  t.cpu_align = r.clocks.cpu_align;
  t.cpu_postproc = r.clocks.cpu_postproc;
  for (int64_t c = 0; c < 64; ++c) t.score_classes[c] = r.assembly.MAcount[c];
  return t;
}

StrandTally tally_difference(const StrandTally& a, const StrandTally& b) {
  StrandTally d;
  d.keys_removed = a.keys_removed - b.keys_removed;
  d.single_hits = a.single_hits - b.single_hits;
  d.single_hit_tests = a.single_hit_tests - b.single_hit_tests;
  d.single_hit_exts = a.single_hit_exts - b.single_hit_exts;
  d.chains_built = a.chains_built - b.chains_built;
  d.align_tested = a.align_tested - b.align_tested;
  d.align_detected = a.align_detected - b.align_detected;
  d.grouping_tests = a.grouping_tests - b.grouping_tests;
  d.align_linked = a.align_linked - b.align_linked;
  d.align_postpros = a.align_postpros - b.align_postpros;
  d.cpu_preproc = a.cpu_preproc - b.cpu_preproc;
  d.cpu_hits = a.cpu_hits - b.cpu_hits;
  d.cpu_align = a.cpu_align - b.cpu_align;
  d.cpu_postproc = a.cpu_postproc - b.cpu_postproc;
  for (int64_t c = 0; c < 64; ++c) d.score_classes[c] = a.score_classes[c] - b.score_classes[c];
  return d;
}

void add_tally(StrandRecords& r, const StrandTally& t) {
  r.scan.keys_removed += t.keys_removed;
  r.scan.single_hits += t.single_hits;
  r.scan.single_hit_tests += t.single_hit_tests;
  r.scan.single_hit_exts += t.single_hit_exts;
  r.scan.chains_built += t.chains_built;
  r.assembly.align_tested += t.align_tested;
  r.assembly.align_detected += t.align_detected;
  r.grouping.grouping_tests += t.grouping_tests;
  r.grouping.align_linked += t.align_linked;
  r.grouping.align_postpros += t.align_postpros;
  r.clocks.cpu_preproc += t.cpu_preproc;
  r.clocks.cpu_hits += t.cpu_hits;
  r.clocks.cpu_align += t.cpu_align;
  r.clocks.cpu_postproc += t.cpu_postproc;
}

void plan_chunks(const SearchSetup& setup, SearchRun& run) {
  const SeqFile& first = setup.first_file;
  int64_t letters[2] = {0, 0};
  for (std::vector<int64_t>& chunks : run.worker_chunks) chunks.clear();
  run.merge_order.clear();
  for (int64_t c = run.chunk_counter; c < run.chunk_limit; ++c) {
    // Too short to hold a seed: skipped, the driver has warned about it.
    if (first.chunksize[c] < setup.seeds.min_span) continue;
    const int64_t w = letters[1] < letters[0] ? 1 : 0;
    letters[w] += first.chunksize[c];
    run.worker_chunks[w].push_back(c);
    run.merge_order.push_back(c);
  }
  run.finished.assign(run.merge_order.size(), MAList{});
  run.ready.assign(run.merge_order.size(), 0);
  run.tallies.assign(run.merge_order.size(), {});
  run.next_merge = 0;
  if (setup.options.selected_chunk != 0) run.selected_chunk_worker = 0;
}

namespace {

// The seed index of the query chunk, then the scan that assembles as it
// goes. The index lives no longer than the scan: the grouping, filter and
// sort after it read only the alignments, and a short chunk's strands reach
// them while the long chunks' scans still hold their tables.
void index_and_scan(SearchRun& run, StrandRecords& r, bool two_sided) {
  const SearchSetup& setup = run.setup;
  StrandScan& scan = r.scan;
  ChunkIndex index;
  const bool sparse = two_sided && joins_every_text_chunk(setup.text_index, scan.query_length);
  build_chunk_index(setup.seeds, setup.options.trim, scan.query, scan.query_length,
                    wide_scan(longest_text_chunk(setup, scan.query_length), scan.query_length), &index,
                    &scan.keys_removed, sparse, &run.budget);
  const ScanRecords scan_records{scan, r.assembly, r.clocks, run.assembly_parts, &run.budget};
  ++run.scans_running;
  if (two_sided) {
    Assemble(setup, index, scan_records);
  } else if (scan.reverse) {
    const int8_t* forward = setup.first_file.data + setup.first_file.chunkstart[scan.query_chunk];
    AssembleSelfReverse(setup, index, forward, scan_records);
  } else {
    AssembleSelfForward(setup, index, scan_records);
  }
  --run.scans_running;
}

}  // namespace

void strand_worker(SearchRun* run, StrandRecords* records) {
  const SearchSetup& setup = run->setup;
  StrandRecords& r = *records;
  const bool two_sided = setup.options.file_count == 2 || setup.first_file.chunk_count > 1;

  take_slot(run->budget);
  start_clock(r.clocks);
  index_and_scan(*run, r, two_sided);

  MAList& mas = r.assembly.mas;
  progress_message(*run, 0);
  if (mas.first != nullptr) regroup_feature(setup, mas, r.grouping);
  progress_message(*run, 1);
  progress_message(*run, 2);
  if (mas.first != nullptr) filter_in_parts(*run, r);
  progress_message(*run, 3);
  progress_message(*run, 4);
  if (mas.first != nullptr) sort_feature_MAs(setup, mas);
  progress_message(*run, 5);

  charge_clock(r.clocks, &r.clocks.cpu_postproc);
  give_slot(run->budget);
}

namespace {

struct ChunkOutcome {
  MAList merged;
  std::array<StrandTally, 2> tally;
};

// Both strands of chunk c on a worker's records (whose -O counts go on
// from where they are), their lists merged: what the chunk adds.
ChunkOutcome search_chunk(SearchRun* run, StrandRecords& forward, StrandRecords& reverse, int64_t c) {
  const SearchSetup& setup = run->setup;
  const Parameters& P = setup.options;
  const SeqFile& first = setup.first_file;
  const int64_t length = first.chunksize[c];
  const int64_t threshold = chunk_threshold(setup, c);

  const StrandTally before[2] = {tally_of(forward), tally_of(reverse)};
  // A chunk joined with the text index is searched in a few milliseconds:
  // its strands run here in turn rather than on threads of their own
  // (the strands share nothing, so the order changes no result).
  const bool in_turn = joins_every_text_chunk(setup.text_index, length);
  std::thread forward_thread;
  std::thread reverse_thread;
  if (P.strand_mode != 1) {
    prepare_strand(setup, forward, c, threshold, first.data, 0);
    if (in_turn) strand_worker(run, &forward);
    else forward_thread = start_thread_or_die(strand_worker, run, &forward);
  }
  if (P.strand_mode != 0) {
    prepare_strand(setup, reverse, c, threshold, first.data_rev, 1);
    if (in_turn) strand_worker(run, &reverse);
    else reverse_thread = start_thread_or_die(strand_worker, run, &reverse);
  }
  if (forward_thread.joinable()) forward_thread.join();
  if (reverse_thread.joinable()) reverse_thread.join();

  std::array<StrandTally, 2> tally = {tally_difference(tally_of(forward), before[0]),
                                      tally_difference(tally_of(reverse), before[1])};
  for (int s = 0; s < 2; ++s) {
    const StrandRecords& r = s == 0 ? forward : reverse;
    tally[s].raised = (s == 0 ? P.strand_mode != 1 : P.strand_mode != 0) && r.assembly.score_threshold != threshold;
  }

  take_slot(run->budget);
  MAList merged;
  merge_strand_MALists(setup, forward.assembly.mas, reverse.assembly.mas, &merged);
  forward.assembly.mas = MAList{};
  reverse.assembly.mas = MAList{};
  if (P.sort_group > 4) RadixSort_MAList(setup, &merged.first, &merged.last, 1073741824, 1);
  give_slot(run->budget);
  return ChunkOutcome{merged, tally};
}

// A searcher ahead of the workers: takes the planned chunks in turn and
// searches each from -O counts of zero on records of its own.
struct Searcher {
  StrandRecords records[2];
  std::thread thread;
  Searcher() {
    for (StrandRecords& r : records) r.assembly.quiet = true;
  }
};

void search_ahead(SearchRun* run, Searcher* searcher, std::atomic<size_t>* next, std::vector<ChunkOutcome>* outcomes) {
  for (size_t pos = next->fetch_add(1); pos < run->merge_order.size(); pos = next->fetch_add(1)) {
    for (StrandRecords& r : searcher->records) std::fill(r.assembly.MAcount, r.assembly.MAcount + 64, 0);
    (*outcomes)[pos] = search_chunk(run, searcher->records[0], searcher->records[1], run->merge_order[pos]);
  }
}

// Whether the chunks may be searched ahead: each is joined with the text
// index (a few milliseconds and kilobytes each), there are enough of them
// for the threads, and the run is neither a shard nor one chunk's.
bool worth_searching_ahead(const SearchSetup& setup, const SearchRun& run, int64_t threads) {
  if (run.keep_chunks || setup.options.selected_chunk != 0 || threads < 3) return false;
  if (run.merge_order.size() < static_cast<size_t>(4 * threads)) return false;
  for (const int64_t c : run.merge_order) {
    if (!joins_every_text_chunk(setup.text_index, setup.first_file.chunksize[c])) return false;
  }
  return true;
}

}  // namespace

int64_t chunk_threshold(const SearchSetup& setup, int64_t c) {
  const Parameters& P = setup.options;
  const int64_t m = P.selected_chunk != 0 ? setup.first_file.chunksize[c] : setup.first_file.size;
  return computeScoreThreshold(m, setup.second_file.size, setup.K, setup.lambda, P.evalue);
}

bool same_as_one_run(const StrandTally& t, const int64_t* counted, int64_t threshold, int64_t max_output) {
  if (t.raised) return false;
  for (int64_t cls = 0; cls < 64; ++cls) {
    const int64_t top = static_cast<int64_t>((uint64_t{1} << cls) - 1);
    if (threshold < top && counted[cls] + t.score_classes[cls] > max_output) return false;
  }
  return true;
}

std::vector<int64_t> keep_as_one_run(SearchRun& run, int64_t w, const std::vector<const StrandTally*>& tallies) {
  const SearchSetup& setup = run.setup;
  int64_t counted[2][64] = {};
  std::vector<int64_t>& chunks = run.worker_chunks[w];
  size_t from = 0;
  for (; from < chunks.size(); ++from) {
    const StrandTally* tally = tallies[plan_position(run, chunks[from])];
    const int64_t threshold = chunk_threshold(setup, chunks[from]);
    bool same = true;
    for (int s = 0; s < 2; ++s) same = same && same_as_one_run(tally[s], counted[s], threshold, setup.options.max_output);
    if (!same) break;
    for (int s = 0; s < 2; ++s) {
      for (int64_t cls = 0; cls < 64; ++cls) counted[s][cls] += tally[s].score_classes[cls];
    }
  }
  for (int s = 0; s < 2; ++s) std::copy(counted[s], counted[s] + 64, run.records[2 * w + s].assembly.MAcount);
  std::vector<int64_t> kept(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(from));
  chunks.erase(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(from));
  return kept;
}

void chunk_worker(SearchRun* run, int64_t w) {
  for (const int64_t c : run->worker_chunks[w]) {
    const ChunkOutcome outcome = search_chunk(run, run->records[2 * w], run->records[2 * w + 1], c);
    deliver_chunk(*run, c, outcome.merged, outcome.tally);
  }
}

void search_chunks_ahead(SearchRun& run, int64_t threads) {
  const SearchSetup& setup = run.setup;
  if (!worth_searching_ahead(setup, run, threads)) return;
  std::vector<ChunkOutcome> outcomes(run.merge_order.size());
  std::vector<std::unique_ptr<Searcher>> searchers;
  std::atomic<size_t> next{0};
  for (int64_t k = 0; k < threads; ++k) {
    searchers.push_back(std::make_unique<Searcher>());
    searchers.back()->thread = start_thread_or_die(search_ahead, &run, searchers.back().get(), &next, &outcomes);
  }
  for (const std::unique_ptr<Searcher>& s : searchers) s->thread.join();

  // The chunks kept go to the result and to their worker's records; the
  // others' lists are left for the workers to make again.
  std::vector<const StrandTally*> tallies(outcomes.size());
  for (size_t pos = 0; pos < outcomes.size(); ++pos) tallies[pos] = outcomes[pos].tally.data();
  const int64_t strands = setup.options.strand_mode == 2 ? 2 : 1;
  for (int64_t w = 0; w < 2; ++w) {
    for (const int64_t c : keep_as_one_run(run, w, tallies)) {
      const size_t at = plan_position(run, c);
      ChunkOutcome& o = outcomes[at];
      run.finished[at] = o.merged;
      o.merged = MAList{};
      run.ready[at] = 1;
      add_tally(run.records[2 * w], o.tally[0]);
      add_tally(run.records[2 * w + 1], o.tally[1]);
      for (int64_t k = 0; k < strands * setup.first_file.dots[c]; ++k) std::fputc('.', stderr);
    }
  }
  for (ChunkOutcome& o : outcomes) free_MA_list(o.merged);
  std::fflush(stderr);
  merge_ready(run);
}
