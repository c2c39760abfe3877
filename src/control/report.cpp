#include "control/report.h"

#include <cstdio>

#include "common/feature.h"
#include "common/parameters.h"
#include "common/processor_clock.h"
#include "common/score_matrix.h"
#include "common/seq_file.h"
#include "control/workers.h"
#include "seeds/motif.h"
#include "statistics/composition.h"

namespace {

// GC percentage of file row `row` (0 first file, 1 second) of the letter
// frequencies, which are in A, C, G, T order.
double gc_percent(int64_t row) {
  return (g_nucleotide_frequencies[row][1] + g_nucleotide_frequencies[row][2]) * 100.0;
}

void write_first_file_line() {
  const Parameters& p = g_parameters;
  const SeqFile& f = g_first_file;
  if (p.selected_chunk > 0) {
    std::fprintf(stderr, "\"%s\", %ld chunk(s), selected chunk: %ld (size : %ld bp, GC: %2.2f%%)\n", f.file_name,
                 f.chunk_count, p.selected_chunk, f.chunksize[p.selected_chunk - 1], gc_percent(0));
  } else {
    std::fprintf(stderr, "\"%s\", %ld chunk(s), (overall size : %ld bp, GC: %2.2f%%)\n", f.file_name,
                 f.chunk_count, f.size, gc_percent(0));
  }
}

void write_counter(const char* format, int64_t forward, int64_t reverse) {
  std::fprintf(stderr, format, forward, reverse, forward + reverse);
}

double seconds(uint64_t ticks) { return static_cast<double>(ticks) / kClockTicksPerSecond; }

// The four processor times of one record, in seconds.
struct Times {
  double preproc, hits, align, postproc;
};

Times times_of(const feature& f) {
  return {seconds(f.cpu_preproc), seconds(f.cpu_hits), seconds(f.cpu_align.load()), seconds(f.cpu_postproc)};
}

void write_time(const char* label, double forward, double reverse, double all) {
  const double total = forward + reverse;
  // The microsecond added keeps an all-zero block at 0%.
  const int64_t percent = static_cast<int64_t>(total / (all + 1e-6) * 100.0);
  std::fprintf(stderr, "  %s cpu-time =   f:%8.2fs   r:%8.2fs   total:%8.2fs [%ld%%]\n", label, forward, reverse,
               total, percent);
}

void write_worker_block(const feature& f, const feature& r) {
  const bool single_hit = g_parameters.hit_criterion == 1;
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
  write_counter("  # align. tested    =   f:%9ld   r:%9ld   total:%9ld \n", f.align_tested, r.align_tested);
  write_counter("  # align. detected  =   f:%9ld   r:%9ld   total:%9ld \n", f.align_detected, r.align_detected);
  std::fputs("  -\n", stderr);
  write_counter("  # grouping tests   =   f:%9ld   r:%9ld   total:%9ld \n", f.grouping_tests, r.grouping_tests);
  write_counter("  # align. linked    =   f:%9ld   r:%9ld   total:%9ld \n", f.align_linked, r.align_linked);
  write_counter("  # align. postpros  =   f:%9ld   r:%9ld   total:%9ld \n", f.align_postpros, r.align_postpros);
  std::fputs("  ----\n", stderr);

  const Times tf = times_of(f);
  const Times tr = times_of(r);
  const double all = (tf.preproc + tr.preproc) + (tf.hits + tr.hits) + (tf.align + tr.align) +
                     (tf.postproc + tr.postproc);
  write_time("pre-proc.", tf.preproc, tr.preproc, all);
  write_time(single_hit ? "ch./h.(+)" : "chain.(+)", tf.hits, tr.hits, all);
  write_time("align.(-)", tf.align, tr.align, all);
  write_time("post-pro.", tf.postproc, tr.postproc, all);
}

}  // namespace

void display_parameters() {
  const Parameters& p = g_parameters;
  std::fputs("\n-------------------------------------------------------------------------------\n", stderr);
  if (p.file_count == 2) {
    std::fputs("  first DNA file : ", stderr);
    write_first_file_line();
    const SeqFile& s = g_second_file;
    std::fputs("  second DNA file : ", stderr);
    std::fprintf(stderr, "\"%s\"  %ld chunk(s), (overall size : %ld bp,  GC: %2.2f%%)\n\n", s.file_name,
                 s.chunk_count, s.size, gc_percent(1));
  } else {
    std::fputs("  DNA file : ", stderr);
    write_first_file_line();
  }

  std::fputs("* Parameters\n", stderr);
  for (int64_t k = 0; k < motif_count; ++k) {
    std::fprintf(stderr, "  seed[%ld]: pattern = \"%s\", weight = %ld bits, span = %ld bases\n", k,
                 gp_motif[k].c_str(), motif_weight[k], motif_span[k]);
  }
  std::fprintf(stderr, " original substitution costs (match,mismatch,transition,other) = %ld,%ld,%ld,%ld\n",
               p.costs[0], p.costs[1], p.costs[2], p.costs[3]);
  for (int64_t i = 0; i < 4; ++i) {
    const int64_t* row = ScoreMatrix[i];
    std::fprintf(stderr, "\t%2ld,%2ld,%2ld,%2ld\n", row[0], row[1], row[2], row[3]);
  }
  std::fprintf(stderr, "  gap costs (open,extend) = %ld,%ld\n", p.gap_open, p.gap_extend);
  std::fprintf(stderr, "  x-drop cost = %ld\n", p.xdrop);
  std::fprintf(stderr, "  mutation rate = %ld%%\n", p.mutation_rate);
  std::fprintf(stderr, "  indels rate = %ld%%\n", p.indel_rate);
  std::fprintf(stderr, "  tolerance  = %ld%%\n", p.alpha);
}

void display_statistics(int64_t elapsed_seconds) {
  const Parameters& p = g_parameters;
  std::fputs("* Statistical parameters\n", stderr);
  std::fprintf(stderr, "  lambda = %g\n", p.lambda);
  std::fprintf(stderr, "  K      = %g\n", p.K);
  std::fprintf(stderr, "  rho    = %ld\n", p.rho);
  std::fprintf(stderr, "  delta  = %ld\n", p.delta);

  if (p.selected_chunk == 0) {
    write_worker_block(*g_features[0], *g_features[1]);
    write_worker_block(*g_features[2], *g_features[3]);
  } else {
    // No worker recorded means nothing was searched; worker 0's records
    // then hold the (zero) counters.
    const int64_t w = g_selected_chunk_worker == 1 ? 1 : 0;
    write_worker_block(*g_features[2 * w], *g_features[2 * w + 1]);
  }
  std::fprintf(stderr, "     real-time spent = %lds\n", elapsed_seconds);
}
