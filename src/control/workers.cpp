// Chunk workers and strand threads: each worker takes query chunks from the
// shared counter, searches each strand in its own thread, and merges the
// strands' alignments into the search's result list.
#include "control/workers.h"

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

// Takes the next chunk index, or -1 when every chunk has been handed out.
int64_t take_chunk(SearchRun& run) {
  std::lock_guard<std::mutex> lock(run.chunk_counter_mutex);
  if (run.chunk_counter >= run.chunk_limit) return -1;
  return run.chunk_counter++;
}

}  // namespace

void strand_worker(SearchRun* run, StrandRecords* records) {
  const SearchSetup& setup = run->setup;
  StrandRecords& r = *records;
  StrandScan& scan = r.scan;
  const bool two_sided = setup.options.file_count == 2 || setup.first_file.chunk_count > 1;

  // The seed index of the query chunk, then the scan that assembles as it goes.
  r.clocks.clock_last = processor_clock();
  ChunkIndex index;
  build_chunk_index(setup.seeds, setup.options.trim, scan.query, scan.query_length,
                    wide_scan(longest_text_chunk(setup, scan.query_length), scan.query_length), &index,
                    &scan.keys_removed);
  const ScanRecords scan_records{scan, r.assembly, r.clocks, run->assembly_parts};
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
}

void chunk_worker(SearchRun* run, int64_t w) {
  const SearchSetup& setup = run->setup;
  const Parameters& P = setup.options;
  const SeqFile& first = setup.first_file;
  StrandRecords& forward = run->records[2 * w];
  StrandRecords& reverse = run->records[2 * w + 1];
  for (;;) {
    const int64_t c = take_chunk(*run);
    if (c < 0) return;

    // Too short to hold a seed: skipped, the driver has warned about it.
    const int64_t length = first.chunksize[c];
    if (length < setup.seeds.min_span) continue;
    if (P.selected_chunk != 0) run->selected_chunk_worker = w;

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

    MAList merged;
    merge_strand_MALists(setup, forward.assembly.mas, reverse.assembly.mas, &merged);
    forward.assembly.mas = MAList{};
    reverse.assembly.mas = MAList{};
    if (P.sort_group > 4) RadixSort_MAList(setup, &merged.first, &merged.last, 1073741824, 1);
    MergeSort_MALists(setup, merged, run->result);
  }
}
