/*
 * Turns seed patterns into the tables that key computation needs. Patterns are first normalised
 * and measured in the shared SeedTable; seed_layout then lists the key-bearing positions of one
 * pattern, and packed_key condenses that layout into shifts and masks over a window of 2-bit
 * letters. The diagonal shift table is built separately and depends only on delta.
 */
#include "seeds/motif.h"

#include <cpuid.h>
#include <new>
#include <utility>

#include "common/failure.h"

void set_default_motifs(SeedTable& seeds) {
  // Every slot is emptied, so those past the two defaults keep no earlier pattern.
  for (auto& pattern : seeds.gp_motif) pattern.clear();
  seeds.gp_motif[0] = "###-#@-##@##";
  seeds.gp_motif[1] = "###--#-#--#-###";
  seeds.motif_count = 2;
  for (int64_t c = 0; c < kLetterCodes; ++c) seeds.seed_mask[c] = kDefaultSeedMask[c];
  initialise_motif(seeds);  // weights 18 and 18, spans 12 and 15
}

void initialise_motif(SeedTable& seeds) {
  std::string* gp_motif = seeds.gp_motif;
  int64_t* motif_weight = seeds.motif_weight;
  int64_t* motif_span = seeds.motif_span;
  const int64_t motif_count = seeds.motif_count;
  for (int64_t s = 0; s < motif_count; ++s) {
    int64_t weight = 0;
    // By reference, because other characters are rewritten to '-' in the stored pattern itself.
    for (char& c : gp_motif[s]) {
      if (c == '#') weight += 2;
      else if (c == '@') weight += 1;
      else c = '-';
    }
    motif_weight[s] = weight;
    motif_span[s] = static_cast<int64_t>(gp_motif[s].size());
  }

  int64_t min_span = motif_count > 0 ? motif_span[0] : 0;
  int64_t max_span = min_span;
  for (int64_t s = 1; s < motif_count; ++s) {
    if (motif_span[s] < min_span) min_span = motif_span[s];
    if (motif_span[s] > max_span) max_span = motif_span[s];
  }
  seeds.min_span = min_span;
  seeds.max_span = max_span;

  // Exchange sort by span: a seed moves only past strictly longer ones, so
  // seeds of equal span keep the order they were given in.
  for (int64_t i = 1; i < motif_count; ++i) {
    for (int64_t j = 0; j < i; ++j) {
      if (motif_span[j] > motif_span[i]) {
        std::swap(gp_motif[j], gp_motif[i]);
        std::swap(motif_weight[j], motif_weight[i]);
        std::swap(motif_span[j], motif_span[i]);
      }
    }
  }
}

void initialise_deltashift(SeedTable& seeds, int64_t delta) {
  static constexpr const char* kMessage =
      "* Allocation Error :\"gv_delta_shift\", function \"\"initialise_deltashift\"()\"\n";
  // Must precede the size computation's use: for delta -1 the entry count is -1, which becomes
  // huge as a size_t.
  if (delta < 0) fatal("%s", kMessage);
  const int64_t entries = 2 * delta + 1;
  checked_bytes(static_cast<size_t>(entries), sizeof(int64_t), kMessage);
  try {
    seeds.gv_delta_shift.assign(static_cast<size_t>(entries), 0);
  } catch (const std::bad_alloc&) {
    fatal("%s", kMessage);
  }
  // 0, -1, +1, -2, +2, ...: nearer diagonals are tried first.
  for (int64_t k = 1; k <= entries; ++k) {
    // With delta 2, k runs from 1 to 5; the division truncates toward zero, so 5 gives 2 and -4
    // gives -2.
    const int64_t sign = (k % 2 == 1) ? 1 : -1;
    seeds.gv_delta_shift[static_cast<size_t>(k - 1)] = (k * sign) / 2;
  }
}

SeedLayout seed_layout(const std::string& pattern) {
  SeedLayout seed;
  seed.span = static_cast<int64_t>(pattern.size());
  for (int64_t k = 0; k < seed.span; ++k) {
    const uint32_t b = kSeedBits.bits[static_cast<unsigned char>(pattern[static_cast<size_t>(k)])];
    // A joker counts towards the span only: "#-@" has span 3, offsets 0 and 2, and weight 3.
    if (b == 0) continue;
    seed.offsets.push_back(k);
    seed.bits.push_back(b);
    seed.weight += b;
  }
  return seed;
}

PackedKey packed_key(const SeedLayout& seed) {
  PackedKey out;
  // From the last position (lowest in W and in the key) back.
  uint64_t key_bit = 0;
  // For "##-@" the '@' becomes a one-bit field at window bit 0, then both '#' merge into a
  // four-bit field from window bit 4 to key bit 1.
  for (auto k = static_cast<int64_t>(seed.offsets.size()) - 1; k >= 0;) {
    const auto w_bit = static_cast<uint64_t>(2 * (seed.span - 1 - seed.offsets[k]));
    int64_t run = 1;
    if (seed.bits[k] == 2) {
      while (k - run >= 0 && seed.bits[k - run] == 2 && seed.offsets[k - run] == seed.offsets[k] - run) ++run;
    }
    const auto width = static_cast<uint64_t>(run * seed.bits[k]);
    // A run of 32 '#' is 64 bits wide, and shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    out.field[out.fields++] = {w_bit, mask, key_bit};
    out.bits |= mask << w_bit;
    key_bit += width;
    k -= run;
  }
  out.gather = fast_bit_gather();
  return out;
}

bool fast_bit_gather() {
  // The processor is queried on the first call only; later calls reuse the answer.
  static const bool fast = [] {
    if (!__builtin_cpu_supports("bmi2")) return false;
    if (!__builtin_cpu_is("amd")) return true;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    unsigned family = (eax >> 8) & 0xF;
    // The extended part counts only when the base family is 0xF: 0xF + 0xA gives 0x19.
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    return family >= 0x19;
  }();
  return fast;
}
