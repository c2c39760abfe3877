// Seed keys worked out from letters and pattern characters, independently of
// the key code in src/seeds: for checking keys and index contents.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "common/letter_codes.h"

namespace seed_reference {

// Letter codes of a text over "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb".
inline std::vector<int8_t> codes(const std::string& letters) {
  std::vector<int8_t> out;
  const std::string table = kLetterTable;
  for (char c : letters) out.push_back(static_cast<int8_t>(table.find(c)));
  return out;
}

// Nucleotide 0..3 a letter stands for in a key (R as A, Y as C, U as T);
// -1 for letters that may never lie under a seed.
inline int64_t nucleotide(char letter, bool lowercase_masked) {
  if (lowercase_masked && std::islower(static_cast<unsigned char>(letter))) return -1;
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'A': case 'R': return 0;
    case 'C': case 'Y': return 1;
    case 'G': return 2;
    case 'T': case 'U': return 3;
    default: return -1;
  }
}

// Key of `pattern` over the first pattern.size() letters of `letters`:
// 4k + n under '#', 2k + n mod 2 under '@', jokers skipped. False when a
// letter under the placement cannot take part.
inline bool key(const std::string& pattern, const std::string& letters, int64_t* out,
                bool lowercase_masked = false) {
  uint64_t k = 0;  // unsigned: a 32-'#' seed uses all 64 bits
  for (size_t i = 0; i < pattern.size(); ++i) {
    const int64_t n = nucleotide(letters[i], lowercase_masked);
    if (n < 0) return false;
    if (pattern[i] == '#') k = 4 * k + static_cast<uint64_t>(n);
    else if (pattern[i] == '@') k = 2 * k + static_cast<uint64_t>(n % 2);
  }
  *out = static_cast<int64_t>(k);
  return true;
}

}  // namespace seed_reference
