// SeedTable: the seed patterns of one search, their weights and spans, the
// letters no seed may cover, and the diagonal shift table. Written by the
// option parser and the driver (seeds/motif.h builds it), read-only once the
// search starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/letter_codes.h"

inline constexpr int64_t kMaxMotifs = 32;

struct SeedTable {
  std::string gp_motif[kMaxMotifs];       // patterns: '#', '@' or '-' per position, sorted by span
  int64_t motif_weight[kMaxMotifs] = {};  // key bits: 2 per '#', 1 per '@'
  int64_t motif_span[kMaxMotifs] = {};    // pattern length
  int64_t motif_count = 0;
  int64_t min_span = 0;
  int64_t max_span = 0;

  // 1 for letter codes that may not lie under a seed: the ambiguity codes,
  // and the lowercase ones after -l.
  int64_t seed_mask[kLetterCodes] = {};

  // 2 * delta + 1 shifts 0, -1, +1, ..., -delta, +delta (initialise_deltashift).
  std::vector<int64_t> gv_delta_shift;
};
