// Letter codes: every letter is stored as its index 0..31 in kLetterTable.
// Codes 0..15 are upper case, 16..31 the same letters in lower case
// (code - 16 is the upper-case letter); lower case marks soft-masked regions.
#pragma once

#include <cstdint>

inline constexpr char kLetterTable[] = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
inline constexpr int64_t kLetterCodes = 32;

// Nucleotide 0 A, 1 C, 2 G, 3 T used in seed keys and word statistics.
extern const int64_t code_to_nucleotide[32];

// 1 for letters that may not lie under a seed by default: the ambiguity codes.
extern const int64_t kDefaultSeedMask[32];
