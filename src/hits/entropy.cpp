#include "hits/entropy.h"

#include <cmath>
#include <cstdlib>

#include "common/failure.h"
#include "common/letter_codes.h"

// Words of up to three letters fit counters on the stack; longer words (never
// used by the search) fall back to the heap.
static constexpr int64_t kStackWordLetters = 3;

double Entropy(const int8_t* letters, int64_t start, int64_t length, int64_t k, int64_t available) {
  // A stretch that runs into the end of the array is measured up to the end.
  if (start + length > available) length = available - start;
  if (length <= k || k <= 0) return 0.0;

  const int64_t classes = int64_t{1} << (2 * k);
  int64_t stack_counts[int64_t{1} << (2 * kStackWordLetters)] = {};
  int64_t* counts = stack_counts;
  if (k > kStackWordLetters)
    counts = static_cast<int64_t*>(calloc_or_die(static_cast<size_t>(classes), sizeof(int64_t),
                                                 "* Allocation Error :\"freq\", function \"Entropy()\"\n"));
  const uint64_t word_mask = static_cast<uint64_t>(classes - 1);

  // The first word only primes: the words counted begin at start+1.
  uint64_t word = 0;
  for (int64_t p = start; p < start + k; ++p)
    word = (word << 2) | static_cast<uint64_t>(code_to_nucleotide[letters[p]]);
  for (int64_t p = start + k; p < start + length; ++p) {
    word = ((word << 2) | static_cast<uint64_t>(code_to_nucleotide[letters[p]])) & word_mask;
    counts[word] += 1;
  }

  // f counts the priming word too, so the frequencies sum to slightly below 1.
  const double f = static_cast<double>(length - k + 1);
  double sum = 0.0;
  for (int64_t w = 0; w < classes; ++w) {
    if (counts[w] == 0) continue;
    const double frequency = static_cast<double>(counts[w]) / f;
    sum -= frequency * std::log(frequency);
  }
  if (counts != stack_counts) std::free(counts);
  return sum / std::log(2.0);
}
