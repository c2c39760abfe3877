// StrandTally: what one strand search of one query chunk added to its
// worker's counters, clocks and -O score classes. A sharded run writes one
// per chunk and strand, so that the merge can sum them by worker as one
// run does and replay the score classes of the -O limit in chunk order.
#pragma once

#include <cstdint>

struct StrandTally {
  int64_t keys_removed = 0;
  int64_t single_hits = 0;
  int64_t single_hit_tests = 0;
  int64_t single_hit_exts = 0;
  int64_t chains_built = 0;
  int64_t align_tested = 0;
  int64_t align_detected = 0;
  int64_t grouping_tests = 0;
  int64_t align_linked = 0;
  int64_t align_postpros = 0;
  uint64_t cpu_preproc = 0;
  uint64_t cpu_hits = 0;
  uint64_t cpu_align = 0;
  uint64_t cpu_postproc = 0;
  int64_t score_classes[64] = {};  // candidates counted per class (MAcount)
  int64_t raised = 0;              // 1 when the -O limit raised the threshold in this chunk
};

inline constexpr int64_t kTallyCounters = 14;  // the counters and clocks above, in order
