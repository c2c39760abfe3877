#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/letter_codes.h"
#include "hits/entropy.h"

namespace {

std::vector<int8_t> codes(const std::string& letters) {
  std::vector<int8_t> out;
  for (char c : letters) out.push_back(static_cast<int8_t>(std::strchr(kLetterTable, c) - kLetterTable));
  return out;
}

double entropy_of(const std::string& letters) {
  std::vector<int8_t> s = codes(letters);
  return Entropy(s.data(), 0, static_cast<int64_t>(s.size()), 3, static_cast<int64_t>(s.size()));
}

}  // namespace

// Expected values worked out by hand / with a short independent script:
// counted words begin at start+1, frequencies are c / (length - 2).
TEST(Entropy, WorkedValues) {
  struct Case {
    const char* letters;
    double bits;
  } const cases[] = {
      {"ACGTA", 2.0 / 3.0 * std::log2(3.0)},  // CGT, GTA; f = 3: 1.0566
      {"ACGACGACGT", 1.875},                   // CGA x2, GAC x2, ACG x2, CGT; f = 8
      {"ACGTAC", 1.5},                         // CGT, GTA, TAC; f = 4
      {"TTGACCATGGTACAGT", 3.5354009990534907},
      {"ACG", 0.0},                            // length k: no word counted
      {"AC", 0.0},
      {"", 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(entropy_of(c.letters), c.bits, 1e-12) << c.letters;
  EXPECT_NEAR(entropy_of("ACGTA"), 1.0566, 5e-5);
}

// A run of one letter is a single word class, but the priming word still
// counts in f, so n letters give -(n-3)/(n-2) * log2((n-3)/(n-2)).
TEST(Entropy, OneLetterRunIsOneClass) {
  const double p = 5.0 / 6.0;
  EXPECT_NEAR(entropy_of("AAAAAAAA"), -p * std::log2(p), 1e-12);
  EXPECT_NEAR(entropy_of("AAAA"), 0.5, 1e-12);
  EXPECT_LT(entropy_of(std::string(1000, 'T')), 0.01);
}

TEST(Entropy, AmbiguityAndCaseMapToNucleotides) {
  // R, N and other codes count as A, Y as C, U as T; lower case as upper case.
  EXPECT_DOUBLE_EQ(entropy_of("RYGUN"), entropy_of("ACGTA"));
  EXPECT_DOUBLE_EQ(entropy_of("acgta"), entropy_of("ACGTA"));
  EXPECT_DOUBLE_EQ(entropy_of("KWSMVHDB"), entropy_of("AAAAAAAA"));
  EXPECT_DOUBLE_EQ(entropy_of("TTGACCATGGTACAGT"), entropy_of("UUGACCAUGGUACAGU"));
}

TEST(Entropy, StretchInsideALongerArray) {
  std::vector<int8_t> s = codes("GGGGACGTAGGGG");
  EXPECT_NEAR(Entropy(s.data(), 4, 5, 3, static_cast<int64_t>(s.size())), 2.0 / 3.0 * std::log2(3.0), 1e-12);
}

// A stretch asked to run one letter past the array is cut at the array's end
// and measured with the shortened length.
TEST(Entropy, StretchEndingAtArrayEndIsCut) {
  std::vector<int8_t> s = codes("TTACGTA");
  EXPECT_NEAR(Entropy(s.data(), 2, 6, 3, 7), 2.0 / 3.0 * std::log2(3.0), 1e-12);
  EXPECT_EQ(Entropy(s.data(), 5, 3, 3, 7), 0.0);
  EXPECT_EQ(Entropy(s.data(), 7, 1, 3, 7), 0.0);
}
