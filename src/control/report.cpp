/*
 * Prints a run's parameters, counters and times to standard error as fixed-format text, changing
 * nothing in the set-up or the run. display_parameters needs only the set-up, with its sequences
 * loaded and scores filled in. display_statistics also needs the finished run, whose records lie
 * in pairs: worker w has its forward strand at 2w and its reverse strand at 2w + 1. Each pair goes
 * to write_worker_block, which adds the two strands up for the totals.
 */
#include "control/report.h"

#include <cstdio>

#include "common/processor_clock.h"
#include "control/presets.h"
#include "control/workers.h"

namespace {

// GC percentage of file row `row` (0 first file, 1 second) of the letter
// frequencies, which are in A, C, G, T order.
double gc_percent(const SearchSetup& setup, int64_t row) {
  // The frequencies are fractions of 1: 0.21 for C and 0.20 for G give 41.00.
  return (setup.nucleotide_frequencies[row][1] + setup.nucleotide_frequencies[row][2]) * 100.0;
}

// Chunks are selected by numbers from 1, with 0 for the whole file, so chunk 3 takes its size from
// chunksize[2]. The GC figure comes from row 0 in both cases.
void write_first_file_line(const SearchSetup& setup) {
  const Parameters& p = setup.options;
  const SeqFile& f = setup.first_file;
  if (p.selected_chunk > 0) {
    std::fprintf(stderr, "\"%s\", %ld chunk(s), selected chunk: %ld (size : %ld bp, GC: %2.2f%%)\n", f.file_name,
                 f.chunk_count, p.selected_chunk, f.chunksize[p.selected_chunk - 1], gc_percent(setup, 0));
  } else {
    std::fprintf(stderr, "\"%s\", %ld chunk(s), (overall size : %ld bp, GC: %2.2f%%)\n", f.file_name,
                 f.chunk_count, f.size, gc_percent(setup, 0));
  }
}

// `format` must hold exactly three %ld conversions, for forward, reverse and their sum in that
// order; as it arrives through a parameter, a mismatch is easily missed when a line is added.
void write_counter(const char* format, int64_t forward, int64_t reverse) {
  std::fprintf(stderr, format, forward, reverse, forward + reverse);
}

// The cast makes this a floating-point division, so fractions of a second survive.
double seconds(uint64_t ticks) { return static_cast<double>(ticks) / kClockTicksPerSecond; }

// The four processor times of one record, in seconds.
struct Times {
  double preproc, hits, align, postproc;
};

// The values are matched to the fields of Times by position alone. All four are doubles, so a
// swapped pair would still compile and print times under the wrong label.
Times times_of(const StrandClocks& c) {
  return {seconds(c.cpu_preproc), seconds(c.cpu_hits), seconds(c.cpu_align), seconds(c.cpu_postproc)};
}

// `all` is the block's whole time, the base of the percentage. The share is cut, not rounded: 1 s
// of 3 s prints 33%, so the four lines of a block can add up to less than 100%.
void write_time(const char* label, double forward, double reverse, double all) {
  const double total = forward + reverse;
  // The microsecond added keeps an all-zero block at 0%.
  const int64_t percent = static_cast<int64_t>(total / (all + 1e-6) * 100.0);
  std::fprintf(stderr, "  %s cpu-time =   f:%8.2fs   r:%8.2fs   total:%8.2fs [%ld%%]\n", label, forward, reverse,
               total, percent);
}

// Takes the forward and reverse records of one worker. With hit criterion 1 the block gains two
// lines on single-hit tests and extensions, and the label of the hit time changes to match.
void write_worker_block(const SearchSetup& setup, const StrandRecords& fr, const StrandRecords& rr) {
  const bool single_hit = setup.options.hit_criterion == 1;
  const StrandScan& f = fr.scan;
  const StrandScan& r = rr.scan;
  std::fputs("  ----\n", stderr);
  write_counter("  # keys removed     =   f:%9ld   r:%9ld   total:%9ld \n", f.keys_removed, r.keys_removed);
  std::fputs("  -\n", stderr);
  write_counter("  # single hit       =   f:%9ld   r:%9ld   total:%9ld \n", f.single_hits, r.single_hits);
  if (single_hit) {
    write_counter("  # single hit tests =   f:%9ld   r:%9ld   total:%9ld \n", f.single_hit_tests,
                  r.single_hit_tests);
    write_counter("  # single hit ext.s =   f:%9ld   r:%9ld   total:%9ld \n", f.single_hit_exts,
                  r.single_hit_exts);
  }
  write_counter("  # chains built     =   f:%9ld   r:%9ld   total:%9ld \n", f.chains_built, r.chains_built);
  write_counter("  # align. tested    =   f:%9ld   r:%9ld   total:%9ld \n", fr.assembly.align_tested,
                rr.assembly.align_tested);
  write_counter("  # align. detected  =   f:%9ld   r:%9ld   total:%9ld \n", fr.assembly.align_detected,
                rr.assembly.align_detected);
  std::fputs("  -\n", stderr);
  write_counter("  # grouping tests   =   f:%9ld   r:%9ld   total:%9ld \n", fr.grouping.grouping_tests,
                rr.grouping.grouping_tests);
  write_counter("  # align. linked    =   f:%9ld   r:%9ld   total:%9ld \n", fr.grouping.align_linked,
                rr.grouping.align_linked);
  write_counter("  # align. postpros  =   f:%9ld   r:%9ld   total:%9ld \n", fr.grouping.align_postpros,
                rr.grouping.align_postpros);
  std::fputs("  ----\n", stderr);

  const Times tf = times_of(fr.clocks);
  const Times tr = times_of(rr.clocks);
  // Only this worker's eight times are summed, so the percentages are shares of its own processor
  // time and not of the whole run's.
  const double all = (tf.preproc + tr.preproc) + (tf.hits + tr.hits) + (tf.align + tr.align) +
                     (tf.postproc + tr.postproc);
  write_time("pre-proc.", tf.preproc, tr.preproc, all);
  write_time(single_hit ? "ch./h.(+)" : "chain.(+)", tf.hits, tr.hits, all);
  write_time("align.(-)", tf.align, tr.align, all);
  write_time("post-pro.", tf.postproc, tr.postproc, all);
}

}  // namespace

void display_parameters(const SearchSetup& setup) {
  const Parameters& p = setup.options;
  std::fputs("\n-------------------------------------------------------------------------------\n", stderr);
  if (p.file_count == 2) {
    std::fputs("  first DNA file : ", stderr);
    write_first_file_line(setup);
    const SeqFile& s = setup.second_file;
    std::fputs("  second DNA file : ", stderr);
    std::fprintf(stderr, "\"%s\"  %ld chunk(s), (overall size : %ld bp,  GC: %2.2f%%)\n\n", s.file_name,
                 s.chunk_count, s.size, gc_percent(setup, 1));
  } else {
    std::fputs("  DNA file : ", stderr);
    write_first_file_line(setup);
  }

  std::fputs("* Parameters\n", stderr);
  if (p.preset != nullptr) {
    // expand_presets stores a name taken from the preset table itself, so this lookup finds it
    // again and the result is used without a null test.
    const Preset* preset = find_preset(p.preset);
    std::fprintf(stderr, "  preset %s : %s\n", p.preset, preset_words(*preset).c_str());
  }
  const SeedTable& seeds = setup.seeds;
  for (int64_t k = 0; k < seeds.motif_count; ++k) {
    std::fprintf(stderr, "  seed[%ld]: pattern = \"%s\", weight = %ld bits, span = %ld bases\n", k,
                 seeds.gp_motif[k].c_str(), seeds.motif_weight[k], seeds.motif_span[k]);
  }
  std::fprintf(stderr, " original substitution costs (match,mismatch,transition,other) = %ld,%ld,%ld,%ld\n",
               p.costs[0], p.costs[1], p.costs[2], p.costs[3]);
  for (int64_t i = 0; i < 4; ++i) {
    const int64_t* row = setup.scoring.matrix[i];
    std::fprintf(stderr, "\t%2ld,%2ld,%2ld,%2ld\n", row[0], row[1], row[2], row[3]);
  }
  std::fprintf(stderr, "  gap costs (open,extend) = %ld,%ld\n", p.gap_open, p.gap_extend);
  std::fprintf(stderr, "  x-drop cost = %ld\n", p.xdrop);
  std::fprintf(stderr, "  mutation rate = %ld%%\n", p.mutation_rate);
  std::fprintf(stderr, "  indels rate = %ld%%\n", p.indel_rate);
  std::fprintf(stderr, "  tolerance  = %ld%%\n", p.alpha);
}

void display_statistics(const SearchSetup& setup, const SearchRun& run, int64_t elapsed_seconds) {
  const Parameters& p = setup.options;
  std::fputs("* Statistical parameters\n", stderr);
  std::fprintf(stderr, "  lambda = %g\n", setup.lambda);
  std::fprintf(stderr, "  K      = %g\n", setup.K);
  std::fprintf(stderr, "  rho    = %ld\n", setup.rho);
  std::fprintf(stderr, "  delta  = %ld\n", setup.delta);

  // Without a selected chunk both workers are shown, even when one had no chunks and its counters
  // are zero. A selected chunk is searched by one worker, so one block is enough.
  if (p.selected_chunk == 0) {
    write_worker_block(setup, run.records[0], run.records[1]);
    write_worker_block(setup, run.records[2], run.records[3]);
  } else {
    // No worker recorded means nothing was searched; worker 0's records
    // then hold the (zero) counters.
    const int64_t w = run.selected_chunk_worker == 1 ? 1 : 0;
    // Worker 1 gives records 2 and 3, worker 0 gives records 0 and 1.
    write_worker_block(setup, run.records[2 * w], run.records[2 * w + 1]);
  }
  // This is wall-clock time, while the blocks above show processor time; with two workers running
  // at once their sum can exceed it.
  std::fprintf(stderr, "     real-time spent = %lds\n", elapsed_seconds);
}
