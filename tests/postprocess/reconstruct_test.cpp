#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "common/alignment_records.h"
#include "common/search_setup.h"
#include "postprocess/reconstruct.h"
#include "support/ma_builder.h"
#include "support/search_setup.h"

using sarn_test::letter_codes;
using sarn_test::make_ma;

namespace {

// Index of a trinucleotide word, oldest letter first (A 0, C 1, G 2, T 3).
int64_t word(const char* w) {
  auto v = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; };
  return 16 * v(w[0]) + 4 * v(w[1]) + v(w[2]);
}

int64_t sum64(const int64_t* c) { return std::accumulate(c, c + 64, int64_t{0}); }

// The gap and substitution counters of an MA, for one comparison.
struct Counters {
  uint64_t transitions, transversions, indels, q_base, t_base, q_num, t_num;
  bool operator==(const Counters&) const = default;
};
Counters counters(const MA* ma) {
  return {ma->transitions,   ma->transversions, ma->indels,      ma->q_base_insert,
          ma->t_base_insert, ma->q_num_insert,  ma->t_num_insert};
}
std::ostream& operator<<(std::ostream& os, const Counters& c) {
  return os << "{ts " << c.transitions << " tv " << c.transversions << " indels " << c.indels << " qbase " << c.q_base
            << " tbase " << c.t_base << " qnum " << c.q_num << " tnum " << c.t_num << "}";
}

class Reconstruct : public ::testing::Test {
 protected:
  void TearDown() override {
    for (MA* ma : mas) FreeMA(ma);
  }
  // Clears the counts, keeping the path buffer, as filtering does between MAs.
  void clear() {
    std::memset(f.query_trinucleotides, 0, sizeof f.query_trinucleotides);
    std::memset(f.text_trinucleotides, 0, sizeof f.text_trinucleotides);
    std::memset(f.match_trinucleotides, 0, sizeof f.match_trinucleotides);
    std::memset(f.trinucleotide_pairs, 0, sizeof f.trinucleotide_pairs);
  }
  int64_t pairs_total() const {
    int64_t n = 0;
    for (int r = 0; r < 64; ++r) n += sum64(f.trinucleotide_pairs[r]);
    return n;
  }
  MA* keep(MA* ma) {
    mas.push_back(ma);
    return ma;
  }

  // The default costs and gaps, delta 0.
  std::unique_ptr<SearchSetup> setup = test_setup::make_setup(0, 0);
  const Scoring& scoring = setup->scoring;
  ReconstructionCounts f;
  std::vector<MA*> mas;
};

const char* kQ20 = "ACGTTGCAAGCTAGGATCCA";

}  // namespace

// Tuples adjacent on one side and k letters apart on the other: the stretch
// between them is one gap run of k letters. The side words run on across the
// gap (AGC spans it), the match word restarts after it.
TEST_F(Reconstruct, OneSidedStretchBetweenTuplesIsOneGapRun) {
  struct Case {
    const char* name;
    std::string q, t;
    int64_t q2, t2;  // start of the second tuple
    Counters expected;
  } cases[] = {
      {"text letters", kQ20, std::string(kQ20, 10) + "TTT" + (kQ20 + 10), 10, 13, {0, 0, 3, 0, 3, 0, 1}},
      {"query letters", std::string(kQ20, 10) + "GG" + (kQ20 + 10), kQ20, 12, 10, {0, 0, 2, 2, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    clear();
    std::vector<int8_t> q = letter_codes(c.q), t = letter_codes(c.t);
    MA* ma = keep(make_ma(0, 0, c.q2 + 10, c.t2 + 10, {{0, 0, 10}, {c.q2, c.t2, 10}}));
    MA_stats(scoring, q.data(), t.data(), ma, &f);
    EXPECT_EQ(counters(ma), c.expected) << c.name;
    EXPECT_EQ(sum64(f.query_trinucleotides), 18) << c.name;
    EXPECT_EQ(sum64(f.text_trinucleotides), 18) << c.name;
    EXPECT_EQ(sum64(f.match_trinucleotides), 16) << c.name;
    EXPECT_EQ(f.query_trinucleotides[word("AGC")], 1) << c.name;
    EXPECT_EQ(f.match_trinucleotides[word("AGC")], 0) << c.name;
    EXPECT_EQ(pairs_total(), 18) << c.name;
    EXPECT_EQ(f.trinucleotide_pairs[word("AGC")][word("AGC")], 1) << c.name;
  }
}

// Tuples adjacent on both sides count exactly like one tuple.
TEST_F(Reconstruct, TuplesAdjacentOnBothSidesCountNothingBetween) {
  std::vector<int8_t> q = letter_codes("ACGTTGCAAG"), t = letter_codes("ACGTTGCTAG");
  MA* split = keep(make_ma(0, 0, 10, 10, {{0, 0, 5}, {5, 5, 5}}));
  MA_stats(scoring, q.data(), t.data(), split, &f);
  std::vector<int64_t> match_split(f.match_trinucleotides, f.match_trinucleotides + 64);
  clear();
  MA* whole = keep(make_ma(0, 0, 10, 10, {{0, 0, 10}}));
  MA_stats(scoring, q.data(), t.data(), whole, &f);
  EXPECT_EQ(counters(split), counters(whole));
  EXPECT_EQ(counters(split), (Counters{0, 1, 0, 0, 0, 0, 0}));  // A/T at position 7
  EXPECT_EQ(match_split, std::vector<int64_t>(f.match_trinucleotides, f.match_trinucleotides + 64));
  EXPECT_EQ(sum64(f.match_trinucleotides), 5 + 0);  // ACGTTGC: 5 words, then AG after the mismatch
}

// A flank with letters on one side only is not counted at all.
TEST_F(Reconstruct, OneSidedFlanksAreNotCounted) {
  std::vector<int8_t> q = letter_codes("ACGTTGCAAGTT"), t = letter_codes("CCACGTTGCAAG");
  MA* ma = keep(make_ma(0, 0, 12, 12, {{0, 2, 10}}));
  MA_stats(scoring, q.data(), t.data(), ma, &f);
  EXPECT_EQ(counters(ma), (Counters{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sum64(f.query_trinucleotides), 8);
  EXPECT_EQ(sum64(f.match_trinucleotides), 8);
}

// Both flanks and the stretch between: the right flank G/G A/T adds one
// transversion at query 21 and text 24 (phase 0 on both sides); the match
// word runs from the second tuple into the flank.
TEST_F(Reconstruct, RightFlankIsCountedAfterTheLastTuple) {
  std::vector<int8_t> q = letter_codes(std::string(kQ20) + "GA");
  std::vector<int8_t> t = letter_codes(std::string(kQ20, 10) + "TTT" + (kQ20 + 10) + "GT");
  MA* ma = keep(make_ma(0, 0, 22, 25, {{0, 0, 10}, {10, 13, 10}}));
  MA_stats(scoring, q.data(), t.data(), ma, &f);
  EXPECT_EQ(counters(ma), (Counters{0, 1, 3, 0, 3, 0, 1}));
  EXPECT_EQ(ma->mutations1[0], 1u);
  EXPECT_EQ(ma->mutations2[0], 1u);
  EXPECT_EQ(sum64(f.query_trinucleotides), 20);
  EXPECT_EQ(sum64(f.match_trinucleotides), 8 + 9);
}

// The left flank's leftmost pair is aligned even though a gap there would
// score better: A/T, then the text's A against a gap, then the tuple.
TEST_F(Reconstruct, LeftFlankStartsWithAnAlignedPair) {
  std::vector<int8_t> q = letter_codes("ACGTACGTA"), t = letter_codes("TACGTACGTA");
  MA* ma = keep(make_ma(0, 0, 9, 10, {{1, 2, 8}}));
  MA_stats(scoring, q.data(), t.data(), ma, &f);
  EXPECT_EQ(counters(ma), (Counters{0, 1, 1, 0, 1, 0, 1}));
  EXPECT_EQ(ma->mutations1[0], 1u);
  EXPECT_EQ(ma->mutations2[0], 1u);
  EXPECT_EQ(sum64(f.query_trinucleotides), 7);  // A C G T A C G T A
  EXPECT_EQ(f.text_trinucleotides[word("TCG")], 1);  // T, then C G: the gap letter is not in the word
  EXPECT_EQ(sum64(f.match_trinucleotides), 6);
}

// Self mode is decided by address: the same stretch aligned against its own
// letters may not use the identical diagonal ACGA/ACGA that a copy offers.
TEST_F(Reconstruct, SelfModeNeverPairsALetterWithItself) {
  std::vector<int8_t> s = letter_codes("TTTTACGACGTTTT");
  std::vector<int8_t> copy = s;
  RollingWords w;
  MA* self = keep(make_ma(0, 0, 0, 0));
  alignment_SG_stats_Border_noflush(scoring, s.data(), 4, 5, s.data(), 5, 5, &w, self, &f);
  EXPECT_EQ(counters(self), (Counters{1, 4, 0, 0, 0, 0, 0}));
  RollingWords w2;
  MA* other = keep(make_ma(0, 0, 0, 0));
  alignment_SG_stats_Border_noflush(scoring, s.data(), 4, 5, copy.data(), 5, 5, &w2, other, &f);
  EXPECT_EQ(counters(other), (Counters{0, 0, 2, 1, 1, 1, 1}));
}

// A run of identical pairs gives (length - 2) match words after a reset; a
// mismatch restarts the match word but not the side words.
TEST_F(Reconstruct, MatchWordRestartsAfterAMismatch) {
  std::vector<int8_t> q = letter_codes("ACGTACGATTGCA"), t = letter_codes("ACGTACGCTTGCA");
  RollingWords w;
  MA* ma = keep(make_ma(0, 0, 13, 13));
  ungapped_stats(q.data(), 0, t.data(), 0, 13, &w, ma, &f);
  EXPECT_EQ(sum64(f.match_trinucleotides), 5 + 3);
  EXPECT_EQ(f.match_trinucleotides[word("ACG")], 2);
  EXPECT_EQ(sum64(f.query_trinucleotides), 11);
  EXPECT_EQ(f.query_trinucleotides[word("CGA")], 1);
  EXPECT_EQ(f.text_trinucleotides[word("CGC")], 1);
  EXPECT_EQ(f.trinucleotide_pairs[word("CGA")][word("CGC")], 1);
  EXPECT_EQ(ma->mutations1[7 % 3], 1u);
  EXPECT_EQ(ma->mutations2[7 % 3], 1u);
}

// The all-A word is counted in the three side tables but never as a pair.
TEST_F(Reconstruct, AllAWordIsKeptOutOfThePairs) {
  std::vector<int8_t> q = letter_codes("AAAAC");
  RollingWords w;
  MA* ma = keep(make_ma(0, 0, 5, 5));
  ungapped_stats(q.data(), 0, q.data(), 0, 5, &w, ma, &f);
  EXPECT_EQ(f.query_trinucleotides[0], 2);
  EXPECT_EQ(f.text_trinucleotides[0], 2);
  EXPECT_EQ(f.match_trinucleotides[0], 2);
  EXPECT_EQ(f.trinucleotide_pairs[0][0], 0);
  EXPECT_EQ(f.trinucleotide_pairs[1][1], 1);  // AAC
  EXPECT_EQ(pairs_total(), 1);
  // Either side's all-A word keeps the pair out.
  for (const auto& [a, b] : {std::pair{"AAA", "AAC"}, std::pair{"AAC", "AAA"}}) {
    clear();
    std::vector<int8_t> x = letter_codes(a), y = letter_codes(b);
    RollingWords fresh;
    ungapped_stats(x.data(), 0, y.data(), 0, 3, &fresh, ma, &f);
    EXPECT_EQ(pairs_total(), 0) << a << "/" << b;
    EXPECT_EQ(sum64(f.query_trinucleotides), 1);
  }
}

// Identity and substitution classes of single pairs, with the codon phase of
// each side taken from the positions (query 4, text 8).
TEST_F(Reconstruct, PairClasses) {
  enum Kind { identical, transition, transversion };
  struct Case {
    char q, t;
    Kind kind;
  } cases[] = {
      {'R', 'N', transition}, {'N', 'N', identical},    {'U', 'T', identical},  {'a', 'A', identical},
      {'c', 'T', transition}, {'u', 'C', transition},   {'A', 'G', transition}, {'A', 'C', transversion},
      {'G', 'T', transversion}, {'R', 'Y', transversion},
  };
  for (const Case& c : cases) {
    std::vector<int8_t> q = letter_codes(std::string("TTTT") + c.q), t = letter_codes(std::string("TTTTTTTT") + c.t);
    RollingWords w;
    MA* ma = keep(make_ma(0, 0, 0, 0));
    ungapped_stats(q.data(), 4, t.data(), 8, 1, &w, ma, &f);
    const std::string label = std::string(1, c.q) + "/" + c.t;
    EXPECT_EQ(ma->transitions, c.kind == transition ? 1u : 0u) << label;
    EXPECT_EQ(ma->transversions, c.kind == transversion ? 1u : 0u) << label;
    const uint64_t substituted = c.kind == identical ? 0 : 1;
    EXPECT_EQ(ma->mutations1[1], substituted) << label;
    EXPECT_EQ(ma->mutations2[2], substituted) << label;
    EXPECT_EQ(w.match_word, c.kind == identical ? 0xf0000000u | static_cast<uint32_t>(code_to_nucleotide[q[4]])
                                                : 0xfc000000u)
        << label;
  }
}
