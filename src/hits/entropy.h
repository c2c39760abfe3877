// Low-complexity filter of fresh alignments.
#pragma once

#include <cstdint>

// Entropy in bits of the k-letter words of letters[start .. start+length),
// the first word only priming. `available` is the number of letters in the
// array from index 0: the stretch is cut there, never read past.
double Entropy(const int8_t* letters, int64_t start, int64_t length, int64_t k, int64_t available);
