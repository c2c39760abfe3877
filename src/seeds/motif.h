// The seed table, seed keys and the diagonal shift table.
//
// A placement of seed s starting at letter i covers letters i .. i+span-1 and
// is recorded by its end i + span (one past its last letter).
#pragma once

#include <cstdint>
#include <string>

#include "common/letter_codes.h"

inline constexpr int64_t kMaxMotifs = 32;

extern std::string gp_motif[kMaxMotifs];   // patterns: '#', '@' or '-' per position
extern int64_t motif_weight[kMaxMotifs];   // key bits: 2 per '#', 1 per '@'
extern int64_t motif_span[kMaxMotifs];     // pattern length
extern int64_t motif_count;
extern int64_t min_span;
extern int64_t max_span;

// 2*delta+1 shifts 0, -1, +1, ..., -delta, +delta; null until initialise_deltashift.
extern int64_t* gv_delta_shift;

// The two default seeds (driver step 1).
void set_default_motifs();

// Weights, spans, joker normalisation and the stable sort by span.
void initialise_motif();

// Builds gv_delta_shift from g_parameters.delta; a second call does nothing.
void initialise_deltashift();

// Key of seed `s` placed on letters x[0 .. span-1]. Returns false when a
// letter under the placement (jokers included) is masked by seed_mask.
// The first position fills the most significant bits.
inline bool seed_key(int64_t s, const int8_t* x, int64_t* key) {
  const std::string& pattern = gp_motif[s];
  const int64_t span = motif_span[s];
  int64_t k = 0;
  for (int64_t i = 0; i < span; ++i) {
    if (seed_mask[x[i]]) return false;
  }
  for (int64_t i = 0; i < span; ++i) {
    char c = pattern[static_cast<size_t>(i)];
    if (c == '#') k = k * 4 + code_to_nucleotide[x[i]];
    else if (c == '@') k = k * 2 + (code_to_nucleotide[x[i]] & 1);
  }
  *key = k;
  return true;
}
