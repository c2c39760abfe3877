// The run driver: the program's body, a straight run of the stages.
#include "control/driver.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/letter_codes.h"
#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/seq_file.h"
#include "common/thread_start.h"
#include "control/options.h"
#include "control/report.h"
#include "control/workers.h"
#include "output/printer.h"
#include "postprocess/filter_sort.h"
#include "seeds/motif.h"
#include "sequences/loader.h"
#include "sequences/progress.h"
#include "sequences/reverse_complement.h"
#include "statistics/composition.h"
#include "statistics/seed_sensitivity.h"

namespace {

void warn(const char* text) {
  std::fprintf(stderr, "* Warning : \"%s\"", text);
  std::fputs(" \n", stderr);
}

// One file: both sides are the same loaded letters and counts.
void load_sequences() {
  SeqFile& first = g_first_file;
  SeqFile& second = g_second_file;
  first.file_name = g_parameters.file_name[0];
  first.nucleotide_counts = g_nucleotide_counts;
  first.trinucleotide_counts = g_trinucleotide_counts;
  second.nucleotide_counts = g_nucleotide_counts + 4;
  second.trinucleotide_counts = g_trinucleotide_counts + 64;

  if (g_parameters.file_count == 2) {
    second.file_name = g_parameters.file_name[1];
    CreateData(first.file_name, &first.data, &first.size, &first.chunk_count, &first.chunkname, &first.chunksize,
               &first.chunkstart, first.nucleotide_counts, first.trinucleotide_counts);
    CreateData(second.file_name, &second.data, &second.size, &second.chunk_count, &second.chunkname,
               &second.chunksize, &second.chunkstart, second.nucleotide_counts, second.trinucleotide_counts);
    return;
  }
  second.file_name = first.file_name;
  CreateData(second.file_name, &second.data, &second.size, &second.chunk_count, &second.chunkname,
             &second.chunksize, &second.chunkstart, second.nucleotide_counts, second.trinucleotide_counts);
  first.data = second.data;
  first.size = second.size;
  first.chunk_count = second.chunk_count;
  first.chunkname = second.chunkname;
  first.chunksize = second.chunksize;
  first.chunkstart = second.chunkstart;
  std::memcpy(first.nucleotide_counts, second.nucleotide_counts, 4 * sizeof(int64_t));
  std::memcpy(first.trinucleotide_counts, second.trinucleotide_counts, 64 * sizeof(int64_t));
}

void compute_statistics() {
  g_word_probabilities = computeWordMutationProbabilities(g_trinucleotide_counts);
  g_nucleotide_frequencies = computeNucleotideFrequencies(g_nucleotide_counts);
  g_pair_probabilities = computePairProbabilities(g_nucleotide_frequencies);
  if (!g_parameters.matrix_given && adjustMatrixToComposition(g_pair_probabilities)) {
    warn("substitution matrix was modified due to sequences composition bias");
  }
  if (g_parameters.lambda < 0 && g_parameters.K < 0) {
    g_parameters.lambda = computeLambda(g_pair_probabilities);
    g_parameters.K = computeK(g_pair_probabilities, g_parameters.lambda);
  }
}

void select_chunks() {
  if (g_parameters.selected_chunk > 0) {
    if (g_parameters.selected_chunk > g_first_file.chunk_count) {
      option_error("selected fastachunk does not exist in\"", g_first_file.file_name,
                   "\" file , please check your -S parameter");
    }
    g_chunk_counter = g_parameters.selected_chunk - 1;
    g_chunk_limit = g_parameters.selected_chunk;
    return;
  }
  g_chunk_counter = 0;
  g_chunk_limit = g_first_file.chunk_count;
  warn("the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be slow !!");
}

void search() {
  for (int k = 0; k < 4; ++k) InitFeature(&g_features[k]);
  std::thread worker0 = start_thread_or_die(chunk_worker, int64_t{0});
  std::thread worker1 = start_thread_or_die(chunk_worker, int64_t{1});
  worker0.join();
  worker1.join();
}

}  // namespace

int run_sarn(int argc, char** argv) {
  reset_parameters();
  set_default_motifs();
  allocate_scorematrix();
  initialise_scorematrix();
  prepare_result_stream();

  parse_command_line(argc, argv);
  if (g_parameters.lowercase_mask) {
    for (int c = 16; c < 32; ++c) seed_mask[c] = 1;
  }

  g_parameters.mutation_fraction = static_cast<double>(g_parameters.mutation_rate) / 100.0;
  g_parameters.indel_fraction = static_cast<double>(g_parameters.indel_rate) / 100.0;
  g_parameters.alpha_fraction = static_cast<double>(g_parameters.alpha) / 100.0;
  g_parameters.rho = waiting_time_distrib_2(motif_weight[0] / 2, 1.0 - g_parameters.mutation_fraction,
                                            g_parameters.alpha_fraction);
  g_parameters.delta = randomwalk_delta(g_parameters.rho, g_parameters.indel_fraction, g_parameters.alpha_fraction);
  g_parameters.rho_delta_1 = g_parameters.rho + g_parameters.delta + 1;
  initialise_deltashift();

  load_sequences();
  g_first_file.dots = ComputeDotsTable(g_first_file.chunk_count, g_first_file.chunksize);
  compute_statistics();
  if (g_parameters.strand_mode != 0) {
    CreateDataReverseComplement(g_first_file.data, g_first_file.size, g_first_file.chunk_count,
                                g_first_file.chunksize, g_first_file.chunkstart, &g_first_file.data_rev);
  }

  const time_t start = std::time(nullptr);
  select_chunks();
  search();

  const int64_t sort_group = g_parameters.sort_group;
  if (sort_group == 4 || sort_group == 6 || sort_group == 8) {
    RadixSort_MAList(&g_ma_first, &g_ma_last, 1073741824, 1);
  }
  display_MA_list(g_ma_first);
  finish_result_stream();

  const int64_t elapsed = static_cast<int64_t>(std::time(nullptr) - start);
  display_parameters();
  display_statistics(elapsed);
  return 0;
}
