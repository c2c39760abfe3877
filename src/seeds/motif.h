// The seed table's builders, seed keys and the diagonal shift table.
//
// A placement of seed s starting at letter i covers letters i .. i+span-1 and
// is recorded by its end i + span (one past its last letter).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/seed_table.h"

// The two default seeds (driver step 1) and the default seed mask.
void set_default_motifs(SeedTable& seeds);

// Weights, spans, joker normalisation and the stable sort by span. Call it
// whenever gp_motif or motif_count changed.
void initialise_motif(SeedTable& seeds);

// Builds the shift table of `delta` (2 * delta + 1 entries).
void initialise_deltashift(SeedTable& seeds, int64_t delta);

// Key bits contributed by a pattern character: 2 for '#', 1 for '@', 0 for a joker.
inline constexpr struct SeedBitTable {
  uint8_t bits[256] = {};
  constexpr SeedBitTable() {
    bits[static_cast<unsigned char>('#')] = 2;
    bits[static_cast<unsigned char>('@')] = 1;
  }
} kSeedBits{};

// The seed-key encoder. A seed laid out for keys: the offsets of its
// non-joker positions, first position first, and the key bits of each. The
// first position fills the most significant bits; '#' adds the nucleotide
// (2 bits), '@' its low bit (A/G 0, C/T 1), so transitions share a key there.
struct SeedLayout {
  int64_t span = 0;
  int64_t weight = 0;
  std::vector<int64_t> offsets;
  std::vector<uint32_t> bits;
};

SeedLayout seed_layout(const std::string& pattern);

// Key of a placement on letters x[0 .. span), whatever the mask says.
inline int64_t layout_key(const SeedLayout& seed, const int8_t* x) {
  uint64_t key = 0;
  const int64_t care = static_cast<int64_t>(seed.offsets.size());
  for (int64_t k = 0; k < care; ++k) {
    const uint32_t b = seed.bits[k];
    key = (key << b) | (static_cast<uint64_t>(code_to_nucleotide[x[seed.offsets[k]]]) & ((1u << b) - 1u));
  }
  return static_cast<int64_t>(key);
}

// Keys from a packed window W: the 2-bit codes of the last letters, newest
// lowest, at most kMaxSpan of them. Each run of consecutive '#' positions is
// one contiguous bit field of W that lands in one contiguous field of the
// key, and each '@' one bit, so a key costs a few shifts and masks instead
// of a look-up per position. The same keys as layout_key.
struct PackedKey {
  static constexpr int64_t kMaxSpan = 32;
  struct Field {
    uint64_t from;  // lowest bit in W
    uint64_t mask;
    uint64_t to;  // lowest bit in the key
  };
  int64_t fields = 0;
  Field field[kMaxSpan];
  // The fields lie in W in key order, so the key is also W's bits under
  // `bits` gathered by one PEXT, taken where the processor has a fast one.
  uint64_t bits = 0;
  bool gather = false;

  // The key of the placement whose last letter is the lowest in w.
  uint64_t key(uint64_t w) const {
    uint64_t key = 0;
    if (gather) {
      // As an instruction of its own: the rest of the program is built for
      // processors without it.
      __asm__("pextq %2, %1, %0" : "=r"(key) : "r"(w), "r"(bits));
      return key;
    }
    for (int64_t j = 0; j < fields; ++j) key |= ((w >> field[j].from) & field[j].mask) << field[j].to;
    return key;
  }
};

// Whether PEXT is there and fast: BMI2 on any processor but AMD's before
// family 19h, where it is microcoded and far slower than the fields.
bool fast_bit_gather();

// The fields of a seed of at most PackedKey::kMaxSpan letters.
PackedKey packed_key(const SeedLayout& seed);

// W after letter x enters it.
inline uint64_t packed_window_push(uint64_t w, int8_t x) {
  return (w << 2) | static_cast<uint64_t>(code_to_nucleotide[x]);
}

// Calls fn(p, key) for every placement [p, p + span) of `seed` on x[0 .. n)
// that covers no letter masked by `seed_mask`, p ascending: the keys a scan
// of those letters computes.
template <class Fn>
void for_each_keyed_placement(const SeedLayout& seed, const int64_t* seed_mask, const int8_t* x, int64_t n, Fn fn) {
  int64_t next_masked = -1;  // first masked letter at or after p
  for (int64_t p = 0; p + seed.span <= n; ++p) {
    if (next_masked < p) {
      next_masked = p;
      while (next_masked < n && !seed_mask[x[next_masked]]) ++next_masked;
    }
    if (next_masked >= p + seed.span) fn(p, layout_key(seed, x + p));
  }
}

// Key of the placement on x[0 .. span). False when a letter under it
// (jokers included) is masked by `seed_mask`.
inline bool seed_key(const SeedLayout& seed, const int64_t* seed_mask, const int8_t* x, int64_t* key) {
  int64_t masked = 0;
  for (int64_t i = 0; i < seed.span; ++i) masked |= seed_mask[x[i]];
  if (masked) return false;
  *key = layout_key(seed, x);
  return true;
}
