// Chunk workers and strand threads: each worker searches its planned query
// chunks in turn, each strand in its own thread, and merges the strands'
// alignments into the search's result list in chunk order.
#include "control/workers.h"

#include <algorithm>
#include <cstdio>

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
  r.scan.dots_done = 0;
  r.scan.query = letters + setup.first_file.chunkstart[c];
  r.scan.query_length = setup.first_file.chunksize[c];
  r.scan.reverse = reverse;
  r.scan.query_chunk = c;
}

// Hands a chunk's merged list over; merges every list whose turn has come.
// Merging in chunk order makes the groups merged by key (0, 2, 5) come out
// the same at every thread count: it is the order one worker would give.
void deliver_chunk(SearchRun& run, int64_t c, MAList list) {
  std::lock_guard<std::mutex> lock(run.merge_mutex);
  const auto at = std::lower_bound(run.merge_order.begin(), run.merge_order.end(), c) - run.merge_order.begin();
  run.finished[static_cast<size_t>(at)] = list;
  run.ready[static_cast<size_t>(at)] = 1;
  while (run.next_merge < run.ready.size() && run.ready[run.next_merge]) {
    MergeSort_MALists(run.setup, run.finished[run.next_merge], run.result);
    run.finished[run.next_merge] = MAList{};
    ++run.next_merge;
  }
}

}  // namespace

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
  run.next_merge = 0;
  if (setup.options.selected_chunk != 0) run.selected_chunk_worker = 0;
}

void strand_worker(SearchRun* run, StrandRecords* records) {
  const SearchSetup& setup = run->setup;
  StrandRecords& r = *records;
  StrandScan& scan = r.scan;
  const bool two_sided = setup.options.file_count == 2 || setup.first_file.chunk_count > 1;

  take_slot(run->budget);
  // The seed index of the query chunk, then the scan that assembles as it goes.
  r.clocks.clock_last = processor_clock();
  ChunkIndex index;
  build_chunk_index(setup.seeds, setup.options.trim, scan.query, scan.query_length,
                    wide_scan(longest_text_chunk(setup, scan.query_length), scan.query_length), &index,
                    &scan.keys_removed);
  const ScanRecords scan_records{scan, r.assembly, r.clocks, run->assembly_parts, &run->budget};
  if (two_sided) {
    Assemble(setup, index, scan_records);
  } else if (scan.reverse) {
    const int8_t* forward = setup.first_file.data + setup.first_file.chunkstart[scan.query_chunk];
    AssembleSelfReverse(setup, index, forward, scan_records);
  } else {
    AssembleSelfForward(setup, index, scan_records);
  }

  MAList& mas = r.assembly.mas;
  progress_message(*run, 0);
  if (mas.first != nullptr) regroup_feature(setup, mas, r.grouping);
  progress_message(*run, 1);
  progress_message(*run, 2);
  if (mas.first != nullptr) {
    filter_MA_list(setup, mas, r.assembly.score_threshold, r.statistics, scan.query, setup.second_file.data,
                   setup.second_file.chunkstart);
  }
  progress_message(*run, 3);
  progress_message(*run, 4);
  if (mas.first != nullptr) sort_feature_MAs(setup, mas);
  progress_message(*run, 5);

  charge_clock(r.clocks, &r.clocks.cpu_postproc);
  give_slot(run->budget);
}

void chunk_worker(SearchRun* run, int64_t w) {
  const SearchSetup& setup = run->setup;
  const Parameters& P = setup.options;
  const SeqFile& first = setup.first_file;
  StrandRecords& forward = run->records[2 * w];
  StrandRecords& reverse = run->records[2 * w + 1];
  for (const int64_t c : run->worker_chunks[w]) {
    const int64_t length = first.chunksize[c];
    const int64_t m = P.selected_chunk != 0 ? length : first.size;
    const int64_t threshold = computeScoreThreshold(m, setup.second_file.size, setup.K, setup.lambda, P.evalue);

    std::thread forward_thread;
    std::thread reverse_thread;
    if (P.strand_mode != 1) {
      prepare_strand(setup, forward, c, threshold, first.data, 0);
      forward_thread = start_thread_or_die(strand_worker, run, &forward);
    }
    if (P.strand_mode != 0) {
      prepare_strand(setup, reverse, c, threshold, first.data_rev, 1);
      reverse_thread = start_thread_or_die(strand_worker, run, &reverse);
    }
    if (P.strand_mode != 1) forward_thread.join();
    if (P.strand_mode != 0) reverse_thread.join();

    take_slot(run->budget);
    MAList merged;
    merge_strand_MALists(setup, forward.assembly.mas, reverse.assembly.mas, &merged);
    forward.assembly.mas = MAList{};
    reverse.assembly.mas = MAList{};
    if (P.sort_group > 4) RadixSort_MAList(setup, &merged.first, &merged.last, 1073741824, 1);
    deliver_chunk(*run, c, merged);
    give_slot(run->budget);
  }
}
