// The seed table, seed keys and the diagonal shift table.
//
// A placement of seed s starting at letter i covers letters i .. i+span-1 and
// is recorded by its end i + span (one past its last letter).
#pragma once

#include <cstdint>
#include <string>

#include "common/letter_codes.h"

inline constexpr int64_t kMaxMotifs = 32;

// Written on the main thread (defaults, option -p), read-only once the search starts.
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

// Weights, spans, joker normalisation and the stable sort by span. Call it
// whenever gp_motif or motif_count changed.
void initialise_motif();

// Builds gv_delta_shift from g_parameters.delta; a second call does nothing.
void initialise_deltashift();

// Frees gv_delta_shift so that the next initialise_deltashift builds it anew
// (tests only: the run builds it once).
void reset_deltashift();

// Key bits contributed by a pattern character: 2 for '#', 1 for '@', 0 for a joker.
inline constexpr struct SeedBitTable {
  uint8_t bits[256] = {};
  constexpr SeedBitTable() {
    bits[static_cast<unsigned char>('#')] = 2;
    bits[static_cast<unsigned char>('@')] = 1;
  }
} kSeedBits{};

// Key of seed `s` placed on letters x[0 .. span-1]. Returns false when a
// letter under the placement (jokers included) is masked by seed_mask.
// The first position fills the most significant bits; '#' adds the
// nucleotide (2 bits), '@' its low bit (A/G 0, C/T 1), so transitions share a
// key there. One flat loop without branches: the scan calls this at every
// text position for every seed.
inline bool seed_key(int64_t s, const int8_t* x, int64_t* key) {
  const char* pattern = gp_motif[s].data();
  const int64_t span = motif_span[s];
  uint64_t k = 0;
  int64_t masked = 0;
  for (int64_t i = 0; i < span; ++i) {
    const int8_t code = x[i];
    const unsigned bits = kSeedBits.bits[static_cast<unsigned char>(pattern[i])];
    masked |= seed_mask[code];
    k = (k << bits) | (static_cast<uint64_t>(code_to_nucleotide[code]) & ((1u << bits) - 1u));
  }
  if (masked) return false;
  *key = static_cast<int64_t>(k);
  return true;
}
