// The run driver: the program's body, a straight run of the stages.
#include "control/driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/alignment_records.h"
#include "common/thread_start.h"
#include "control/options.h"
#include "control/report.h"
#include "control/shards.h"
#include "hits/batch.h"
#include "output/printer.h"
#include "output/sam.h"
#include "postprocess/filter_sort.h"
#include "seeds/index.h"
#include "seeds/motif.h"
#include "seeds/text_index.h"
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

// Whether two names are one stream that can be read only once: standard
// input ("-" or /dev/stdin) twice, or one named pipe or device twice. A
// regular file given twice is simply read twice.
bool one_pass_stream_twice(const char* a, const char* b) {
  // Standard input is read once whatever it is, even a regular file.
  const bool a_standard = std::strcmp(a, "-") == 0;
  const bool b_standard = std::strcmp(b, "-") == 0;
  if (a_standard && b_standard) return true;
  struct stat first {};
  struct stat second {};
  // Standard input needs fstat(0), because stat would take "-" for a file of that name. A path
  // that cannot be examined counts as not shared, and the load then meets it.
  if ((a_standard ? fstat(0, &first) : stat(a, &first)) != 0) return false;
  if ((b_standard ? fstat(0, &second) : stat(b, &second)) != 0) return false;
  // Testing the first name is enough: the next line returns true only for equal device and inode,
  // which means the same file.
  if (S_ISREG(first.st_mode)) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void load_file(const char* path, SeqFile& file, int64_t* nucleotides, int64_t* triplets) {
  file.file_name = path;
  CreateData(path, &file.data, &file.size, &file.chunk_count, &file.chunkname, &file.chunksize, &file.chunkstart,
             nucleotides, triplets);
}

// rho beyond `limit`: the distance within which seed hits chain would need
// diagonal tables too large, or a drift computation too long, to search with.
[[noreturn]] void refuse_rho(const SearchSetup& setup, int64_t limit) {
  const Parameters& p = setup.options;
  char text[512];
  std::snprintf(text, sizeof text,
                "rho cannot be computed : with a mutation rate of %ld%% and a first seed of weight %ld bits, rho "
                "(how far apart two seed hits may lie and still chain) exceeds %ld letters, the limit for an indel "
                "rate of %ld%%, please lower the -m or -i parameter or change the seed with the -p parameter",
                p.mutation_rate, setup.seeds.motif_weight[0], limit, p.indel_rate);
  option_error(setup, "", text, "");
}

// Selects the chunks the workers hand out.
void select_chunks(const SearchSetup& setup, SearchRun& run) {
  const int64_t selected = setup.options.selected_chunk;
  if (selected > 0) {
    if (selected > setup.first_file.chunk_count) {
      option_error(setup, "selected fastachunk does not exist in\"", setup.first_file.file_name,
                   "\" file , please check your -S parameter");
    }
    // -S counts from 1 while chunk indexes start at 0, and the limit is exclusive: -S 3 gives
    // counter 2 and limit 3, which is chunk index 2 alone.
    run.chunk_counter = selected - 1;
    run.chunk_limit = selected;
    return;
  }
  run.chunk_counter = 0;
  run.chunk_limit = setup.first_file.chunk_count;
  warn("the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be slow !!");
}

// A query record shorter than the shortest seed holds no seed placement, so
// searching it could find nothing: each is skipped (the chunk workers pass
// over it) with one warning, here on the main thread so that the messages
// come in record order. When no record selected is long enough, the run ends.
void skip_small_records(const SearchSetup& setup, const SearchRun& run) {
  const SeqFile& first = setup.first_file;
  const int64_t shortest = setup.seeds.min_span;
  int64_t small = 0;
  for (int64_t c = run.chunk_counter; c < run.chunk_limit; ++c) small += first.chunksize[c] < shortest;
  if (small == 0) return;
  // With a shortest span of 11, records of 5 and 300 letters give small = 1 out of 2, so the run
  // goes on with one warning; records of 5 and 8 end it here, before a warning is printed.
  if (small == run.chunk_limit - run.chunk_counter) {
    option_error(setup, "selected query chunk \"", first.file_name,
                 "\" is too small to be indexed, please change the seed with the -p ##-# parameter");
  }
  for (int64_t c = run.chunk_counter; c < run.chunk_limit; ++c) {
    if (first.chunksize[c] >= shortest) continue;
    std::fprintf(stderr,
                 "* Warning : \"query record \"%s\" (%ld bp) is shorter than the shortest seed (%ld letters) : it "
                 "is skipped\"",
                 first.chunkname[c], first.chunksize[c], shortest);
    std::fputs(" \n", stderr);
  }
}

}  // namespace

// Has to run before the command line is parsed, as in run_sarn, or it would put the defaults back
// over the user's choices.
void set_default_setup(SearchSetup& setup) {
  set_default_motifs(setup.seeds);
  initialise_scorematrix(setup.scoring.matrix, setup.options.costs);
}

// Needs the parsed options and the seed table sorted by span, but no sequences. The steps build on
// each other: the rates give rho, rho gives delta, and delta sizes the shift table. With rho 100
// and delta 10, rho_delta_1 is 111 and the table holds 21 shifts.
void derive_parameters(SearchSetup& setup) {
  const Parameters& p = setup.options;
  if (p.lowercase_mask) {
    for (int c = 16; c < 32; ++c) setup.seeds.seed_mask[c] = 1;
  }
  setup.mutation_fraction = static_cast<double>(p.mutation_rate) / 100.0;
  setup.indel_fraction = static_cast<double>(p.indel_rate) / 100.0;
  setup.alpha_fraction = static_cast<double>(p.alpha) / 100.0;
  // Before anything heavy: a seed whose index cannot fit is known now.
  const int64_t workers = p.selected_chunk != 0 ? 1 : 2;
  // The factor counts one index per worker and strand: a selected chunk (-S 3) on both strands
  // gives 1 * 2 = 2, and -S 0 on both strands gives 2 * 2 = 4.
  check_index_memory(setup.seeds, workers * (p.strand_mode == 2 ? 2 : 1));
  // The seed table is sorted by span: seed 0 has the smallest.
  const int64_t limit = max_rho_for_indels(setup.indel_fraction);
  // Weights are in bits, two per '#', so halving gives matching letters: 22 bits mean 11. The
  // second argument is the chance that a letter matches, 0.75 for a 25% mutation rate.
  setup.rho = waiting_time_within(setup.seeds.motif_weight[0] / 2, 1.0 - setup.mutation_fraction,
                                  setup.alpha_fraction, limit);
  if (setup.rho > limit) refuse_rho(setup, limit);
  setup.delta = randomwalk_delta(setup.rho, setup.indel_fraction, setup.alpha_fraction);
  setup.rho_delta_1 = setup.rho + setup.delta + 1;
  initialise_deltashift(setup.seeds, setup.delta);
  setup.scoring.gap_open = p.gap_open;
  setup.scoring.gap_extend = p.gap_extend;
  setup.scoring.delta = setup.delta;
}

void point_counts(SearchSetup& setup) {
  setup.first_file.nucleotide_counts = setup.nucleotide_counts;
  setup.first_file.trinucleotide_counts = setup.trinucleotide_counts;
  // The second file's counters start right behind the first's 4 and 64, filling cells 4 to 7 and
  // 64 to 127 of the blocks.
  setup.second_file.nucleotide_counts = setup.nucleotide_counts + 4;
  setup.second_file.trinucleotide_counts = setup.trinucleotide_counts + 64;
}

void load_sequences(SearchSetup& setup) {
  SeqFile& first = setup.first_file;
  SeqFile& second = setup.second_file;
  point_counts(setup);

  if (setup.options.file_count == 2 && one_pass_stream_twice(setup.options.file_name[0], setup.options.file_name[1])) {
    // The stream can be read only once: its letters serve both sides, as
    // a regular file given twice would.
    load_file(setup.options.file_name[1], second, second.nucleotide_counts, second.trinucleotide_counts);
    share_first_with_second(setup);
    // The sharing step copied the second name, so the first is put back as it was typed, for
    // example "-" beside /dev/stdin.
    first.file_name = setup.options.file_name[0];
    return;
  }
  if (setup.options.file_count == 2) {
    load_file(setup.options.file_name[0], first, first.nucleotide_counts, first.trinucleotide_counts);
    load_file(setup.options.file_name[1], second, second.nucleotide_counts, second.trinucleotide_counts);
    return;
  }
  // One file: both sides are the same loaded letters and counts.
  load_file(setup.options.file_name[0], second, second.nucleotide_counts, second.trinucleotide_counts);
  share_first_with_second(setup);
}

// Expects point_counts and the second file's load to have run: it takes over the second's pointers
// as they stand and copies into the first file's counters. Assigning the fields singly keeps the
// first record's own count pointers, so both halves of the count blocks stay filled.
void share_first_with_second(SearchSetup& setup) {
  SeqFile& first = setup.first_file;
  const SeqFile& second = setup.second_file;
  first.file_name = second.file_name;
  first.data = second.data;
  first.size = second.size;
  first.chunk_count = second.chunk_count;
  first.chunkname = second.chunkname;
  first.chunksize = second.chunksize;
  first.chunkstart = second.chunkstart;
  // Both records now hold the same arrays; the flag marks the first as a borrower, because freeing
  // them through both would be a double free.
  setup.first_borrows_second = true;
  std::memcpy(first.nucleotide_counts, second.nucleotide_counts, 4 * sizeof(int64_t));
  std::memcpy(first.trinucleotide_counts, second.trinucleotide_counts, 64 * sizeof(int64_t));
}

void prepare_sequences(SearchSetup& setup) {
  SeqFile& first = setup.first_file;
  first.dots = ComputeDotsTable(first.chunk_count, first.chunksize, dots_per_row(setup.options.strand_mode));

  // The block's start is passed, so the counters of both files are covered. The tables form a
  // chain: word information needs the word probabilities, and pair probabilities need the
  // nucleotide frequencies.
  setup.word_probabilities = computeWordMutationProbabilities(setup.trinucleotide_counts);
  setup.word_information = word_pair_information(setup.word_probabilities);
  setup.nucleotide_frequencies = computeNucleotideFrequencies(setup.nucleotide_counts);
  setup.pair_probabilities = computePairProbabilities(setup.nucleotide_frequencies);
  if (!setup.options.matrix_given && adjustMatrixToComposition(setup.scoring.matrix, setup.pair_probabilities)) {
    warn("substitution matrix was modified due to sequences composition bias");
  }
  setup.lambda = setup.options.lambda;
  setup.K = setup.options.K;
  // Negative means not given. This has to follow the matrix adjustment, as both values depend on
  // the final matrix, and lambda comes first because K is computed from it.
  if (setup.lambda < 0 && setup.K < 0) {
    setup.lambda = computeLambda(setup.scoring.matrix, setup.pair_probabilities);
    setup.K = computeK(setup.scoring.matrix, setup.pair_probabilities, setup.lambda);
  }

  // The reversed copy belongs to the first record even when its letters are borrowed, so a
  // one-file run makes its own too.
  if (setup.options.strand_mode != 0) {
    CreateDataReverseComplement(first.data, first.size, first.chunk_count, first.chunksize, first.chunkstart,
                                &first.data_rev);
  }
  // False only for one file with a single chunk compared with itself.
  const bool two_sided = setup.options.file_count == 2 || first.chunk_count > 1;
  build_text_index(setup.seeds, first, setup.second_file, two_sided, &setup.text_index);
}

void prepare_search(const SearchSetup& setup, SearchRun& run) {
  // Selection sets chunk_counter and chunk_limit, which the length check reads, so it goes first.
  select_chunks(setup, run);
  skip_small_records(setup, run);
  plan_chunks(setup, run);
}

void search_planned(const SearchSetup& setup, SearchRun& run) {
  for (StrandRecords& r : run.records) assembly_buffer(r.assembly);
  const int64_t threads = threads_to_use(setup.options.thread_count);
  set_budget(run.budget, threads);
  // One planned chunk keeps only one worker busy, though both are started. With 8 threads, two or
  // more chunks and both strands, assembly_parts_for gets 8 and 2 * 2 = 4.
  const int64_t workers_busy = std::min<int64_t>(2, static_cast<int64_t>(run.merge_order.size()));
  const int64_t strands = setup.options.strand_mode == 2 ? 2 : 1;
  run.assembly_parts = assembly_parts_for(threads, workers_busy * strands);
  search_chunks_ahead(run, threads);
  std::thread worker0 = start_thread_or_die(chunk_worker, &run, int64_t{0});
  std::thread worker1 = start_thread_or_die(chunk_worker, &run, int64_t{1});
  // Both joins must come before the final sort, which works on the finished result list, and
  // before `run` goes away, since the workers hold a pointer to it.
  worker0.join();
  worker1.join();
  final_sort(setup, run.result);
}

void final_sort(const SearchSetup& setup, ResultList& result) {
  const int64_t sort_group = setup.options.sort_group;
  // For other sort groups the list keeps the order the workers left it in. The ends are passed by
  // address so that the sort can replace them.
  if (sort_group == 4 || sort_group == 6 || sort_group == 8) {
    RadixSort_MAList(setup, &result.list.first, &result.list.last, 1073741824, 1);
  }
}

int64_t run_search(const SearchSetup& setup, SearchRun& run) {
  const time_t start = std::time(nullptr);
  prepare_search(setup, run);
  search_planned(setup, run);
  return static_cast<int64_t>(std::time(nullptr) - start);
}

int run_sarn(int argc, char** argv) {
  if (merge_requested(argc, argv)) return run_merge(argc, argv);
  SearchSetup setup;
  setup.command_line = join_command_line(argc, argv);
  set_default_setup(setup);
  prepare_result_stream();
  parse_command_line(argc, argv, setup);
  ResultFile result = open_output_file(setup);
  derive_parameters(setup);
  load_sequences(setup);
  prepare_sequences(setup);

  if (setup.options.shard_count > 0) return run_shard(setup, result, argc, argv);

  SearchRun run(setup);
  const time_t start = std::time(nullptr);
  // The returned seconds are dropped: `start` is passed on instead, so that the report's time
  // includes writing the result.
  run_search(setup, run);
  return write_result_and_report(setup, run, result, start);
}

int write_result_and_report(const SearchSetup& setup, SearchRun& run, ResultFile& result, time_t start) {
  const int64_t threads = threads_to_use(setup.options.thread_count);
  display_MA_list(setup, setup.options.display_mode, run.result.list.first, result.out, threads);
  finish_result_file(result);

  const int64_t elapsed = static_cast<int64_t>(std::time(nullptr) - start);
  display_parameters(setup);
  display_statistics(setup, run, elapsed);
  free_MA_list(run.result.list);
  return 0;
}
