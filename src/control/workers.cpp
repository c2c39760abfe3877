// Chunk workers and strand threads: each worker takes query chunks from the
// shared counter, searches each strand in its own thread, and merges the
// strands' alignments into the global list.
#include "control/workers.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/direct_table.h"
#include "common/failure.h"
#include "common/parameters.h"
#include "common/processor_clock.h"
#include "common/seq_file.h"
#include "common/thread_start.h"
#include "control/options.h"
#include "hits/scan.h"
#include "postprocess/filter_sort.h"
#include "postprocess/grouping.h"
#include "seeds/motif.h"
#include "statistics/composition.h"

namespace {

// Progress messages of a selected chunk: with both strands the second strand
// thread to arrive writes each of them.
constexpr const char* kProgressText[6] = {
    "\n\n grouping   ....  ", "finished\n", " filtering   ...  ", "finished\n", " sorting   .....  ", "finished\n",
};
std::mutex progress_mutex[6];
int32_t progress_counter[6] = {0, 0, 0, 0, 0, 0};

void progress_message(int k) {
  if (g_parameters.selected_chunk == 0) return;
  std::lock_guard<std::mutex> lock(progress_mutex[k]);
  progress_counter[k] += 1;
  if (progress_counter[k] >= g_parameters.strand_mode) {
    std::fputs(kProgressText[k], stderr);
    std::fflush(nullptr);
  }
}

// Resets a worker's record for the search of chunk c on one strand.
void prepare_strand(feature* f, int64_t c, int64_t threshold, const int8_t* letters, int64_t reverse) {
  f->ma_first = nullptr;
  f->ma_last = nullptr;
  f->text_pos = 0;
  f->text_chunk = 0;
  f->diagonal_offset = 0;
  f->dots_done = 0;
  f->score_threshold = threshold;
  f->query = letters + g_first_file.chunkstart[c];
  f->query_length = g_first_file.chunksize[c];
  f->reverse = reverse;
  f->query_chunk = c;
}

// Takes the next chunk index, or -1 when every chunk has been handed out.
int64_t take_chunk() {
  std::lock_guard<std::mutex> lock(g_chunk_counter_mutex);
  if (g_chunk_counter >= g_chunk_limit) return -1;
  return g_chunk_counter++;
}

}  // namespace

void initialise_aligment(int64_t n, feature* f) {
  f->buffer01 = static_cast<int64_t*>(
      calloc_or_die(static_cast<size_t>(n) + 1, sizeof(int64_t),
                    "* Allocation Error :\"feature->buffer01\", function \"initialise_aligment()\"\n"));
}

void InitFeature(feature** place) {
  feature* f = new (std::nothrow) feature;
  if (f == nullptr) fatal("%s", "* Allocation Error :\"feature\", function \"InitFeature()\"\n");
  f->dots_done = 1;
  initialise_aligment(kBuffer01Cells, f);
  f->MAcount = static_cast<int64_t*>(
      calloc_or_die(64, sizeof(int64_t), "* Allocation Error :\"f->MAcount\", function \"CreateCountMA()\"\n"));
  f->trinucleotide_pairs = int_directtable(64, 64);
  *place = f;
}

void strand_worker(feature* f) {
  if (g_parameters.file_count == 2 || g_first_file.chunk_count > 1) {
    Assemble(f->query, f->query_length, g_second_file.data, g_second_file.size, g_second_file.chunk_count,
             g_second_file.chunkname, g_second_file.chunksize, g_second_file.chunkstart, f);
  } else if (f->reverse) {
    AssembleSelfReverse(f->query, g_first_file.data + g_first_file.chunkstart[f->query_chunk], f->query_length, f);
  } else {
    AssembleSelfForward(f->query, f->query_length, f);
  }

  progress_message(0);
  if (f->ma_first != nullptr) regroup_feature(f);
  progress_message(1);
  progress_message(2);
  if (f->ma_first != nullptr) filter_MA_list(f, f->query, g_second_file.data, g_second_file.chunkstart);
  progress_message(3);
  progress_message(4);
  if (f->ma_first != nullptr) sort_feature_MAs(f);
  progress_message(5);

  uint64_t now = processor_clock();
  f->cpu_postproc += now - f->clock_last;
  f->clock_last = now;
}

void chunk_worker(int64_t w) {
  feature* forward = g_features[2 * w];
  feature* reverse = g_features[2 * w + 1];
  for (;;) {
    const int64_t c = take_chunk();
    if (c < 0) return;

    const int64_t length = g_first_file.chunksize[c];
    if (length < min_span) {
      option_error("selected query chunk \"", g_first_file.file_name,
                   "\" is too small to be indexed, please change the seed with the -p ##-# parameter");
    }
    if (g_parameters.selected_chunk != 0) g_selected_chunk_worker = w;

    const int64_t m = g_parameters.selected_chunk != 0 ? length : g_first_file.size;
    const int64_t threshold =
        computeScoreThreshold(m, g_second_file.size, g_parameters.K, g_parameters.lambda, g_parameters.evalue);

    if (g_parameters.strand_mode != 1) {
      prepare_strand(forward, c, threshold, g_first_file.data, 0);
      forward->strand_thread = start_thread_or_die(strand_worker, forward);
    }
    if (g_parameters.strand_mode != 0) {
      prepare_strand(reverse, c, threshold, g_first_file.data_rev, 1);
      reverse->strand_thread = start_thread_or_die(strand_worker, reverse);
    }
    if (g_parameters.strand_mode != 1) forward->strand_thread.join();
    if (g_parameters.strand_mode != 0) reverse->strand_thread.join();

    MA* first = nullptr;
    MA* last = nullptr;
    merge_strand_MALists(forward, reverse, &first, &last);
    if (g_parameters.sort_group > 4) RadixSort_MAList(&first, &last, 1073741824, 1);
    MergeSort_MALists(first, last);
  }
}
