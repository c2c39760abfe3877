/*
 * Checks the complement table and the reverse complement built from it, working on letter codes
 * rather than text. Each test turns letters into codes, passes them with chunk sizes and starts to
 * the routine, and turns the result back into letters to compare. The result buffer belongs to the
 * caller, who releases it with free.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/letter_codes.h"
#include "sequences/reverse_complement.h"

namespace {

// Every letter must occur in kLetterTable: strchr gives null for others, and the subtraction would
// then be meaningless.
std::vector<int8_t> codes(const std::string& letters) {
  std::vector<int8_t> out;
  for (char c : letters) out.push_back(static_cast<int8_t>(std::strchr(kLetterTable, c) - kLetterTable));
  return out;
}

std::string letters(const int8_t* data, int64_t n) {
  std::string out;
  for (int64_t i = 0; i < n; ++i) out += kLetterTable[data[i]];
  return out;
}

TEST(Complement, EveryLetterKeepsItsCase) {
  EXPECT_EQ(letters(complement, 32), "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv");
}

struct ReverseCase {
  std::vector<std::string> chunks;
  std::vector<std::string> expected;
};

// U complements to A but A to T, so "acgRu" gives "aYcgt" and reversing twice would not restore
// the u.
TEST(ReverseComplement, EachChunkInPlace) {
  const ReverseCase cases[] = {
      {{"ACGTN"}, {"NACGT"}},
      {{"acgRu"}, {"aYcgt"}},
      {{"KMVBHDWSN"}, {"NSWHDVBKM"}},
      {{"GAT", "CCGTA"}, {"ATC", "TACGG"}},
      {{"A", "ttt", "Gc"}, {"T", "aaa", "gC"}},
  };
  for (const ReverseCase& c : cases) {
    std::string all;
    std::vector<int64_t> sizes;
    std::vector<int64_t> starts;
    for (const std::string& chunk : c.chunks) {
      // Taken before the append, so "GAT", "CCGTA" start at 0 and 3.
      starts.push_back(static_cast<int64_t>(all.size()));
      sizes.push_back(static_cast<int64_t>(chunk.size()));
      all += chunk;
    }
    const std::vector<int8_t> data = codes(all);
    int8_t* reverse = nullptr;
    EXPECT_EQ(CreateDataReverseComplement(data.data(), static_cast<int64_t>(data.size()),
                                          static_cast<int64_t>(sizes.size()), sizes.data(), starts.data(), &reverse),
              0);
    // Input starts also index the output; reversing GATCCGTA as a whole would give TACGGATC, with
    // the chunks swapped.
    for (size_t k = 0; k < sizes.size(); ++k)
      EXPECT_EQ(letters(reverse + starts[k], sizes[k]), c.expected[k]) << all << " chunk " << k;
    std::free(reverse);
  }
}

// Letters that stood before the first header belong to no chunk: they are
// left out, and the chunk's reverse complement still starts at its start.
TEST(ReverseComplement, BytesOutsideChunksAreLeftOut) {
  const std::vector<int8_t> data = codes("ACGGAA");  // chunk "AC" then letters of no chunk
  const int64_t size = 2;
  const int64_t start = 0;
  int8_t* reverse = nullptr;
  CreateDataReverseComplement(data.data(), 6, 1, &size, &start, &reverse);
  EXPECT_EQ(letters(reverse, 6), "GTAAAA");  // unset bytes read as code 0
  std::free(reverse);
}

}  // namespace
