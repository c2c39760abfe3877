#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "common/parameters.h"
#include "common/score_matrix.h"
#include "statistics/composition.h"

namespace {

// Letter codes: A C G T = 0..3, U = 7, lowercase + 16.
constexpr int64_t kA = 0, kC = 1, kG = 2, kT = 3, kU = 7, kLower = 16;

class CompositionTest : public ::testing::Test {
 protected:
  void SetUp() override { use_costs(Parameters{}.costs); }
  void TearDown() override {
    std::free(frequencies);
    std::free(pairs);
  }
  // A fresh matrix from the four costs, as -C with four values builds it.
  void use_costs(const int64_t (&costs)[4]) {
    matrix = ScoreMatrix{};
    initialise_scorematrix(matrix, costs);
  }
  // Pair probabilities of two files with nucleotide counts c1 and c2.
  double** pair_table(const int64_t (&c1)[4], const int64_t (&c2)[4]) {
    int64_t counts[8];
    for (int n = 0; n < 4; ++n) {
      counts[n] = c1[n];
      counts[4 + n] = c2[n];
    }
    frequencies = computeNucleotideFrequencies(counts);
    pairs = computePairProbabilities(frequencies);
    return pairs;
  }
  ScoreMatrix matrix;
  double** frequencies = nullptr;
  double** pairs = nullptr;
};

TEST_F(CompositionTest, NucleotideFrequenciesAndPairs) {
  double** p = pair_table({30, 20, 20, 30}, {10, 40, 35, 15});
  const double f1[] = {0.3, 0.2, 0.2, 0.3};
  const double f2[] = {0.1, 0.4, 0.35, 0.15};
  for (int n = 0; n < 4; ++n) {
    EXPECT_DOUBLE_EQ(frequencies[0][n], f1[n]);
    EXPECT_DOUBLE_EQ(frequencies[1][n], f2[n]);
  }
  EXPECT_DOUBLE_EQ(p[kA][kC], 0.3 * 0.4);
  EXPECT_DOUBLE_EQ(p[kT][kG], 0.3 * 0.35);
  EXPECT_DOUBLE_EQ(p[kG][kA], 0.2 * 0.1);
}

TEST_F(CompositionTest, FileWithoutNucleotidesCountsAsUniform) {
  pair_table({0, 0, 0, 0}, {1, 0, 0, 3});
  for (int n = 0; n < 4; ++n) EXPECT_DOUBLE_EQ(frequencies[0][n], 0.25);
  EXPECT_DOUBLE_EQ(frequencies[1][kA], 0.25);
  EXPECT_DOUBLE_EQ(frequencies[1][kT], 0.75);
  EXPECT_DOUBLE_EQ(pairs[kC][kT], 0.25 * 0.75);
}

TEST_F(CompositionTest, WordPairProbabilities) {
  int64_t counts[128] = {};
  counts[0] = 3;        // AAA in the first file
  counts[63] = 1;       // TTT
  counts[64 + 27] = 2;  // CGT (16 + 8 + 3) in the second file
  counts[64 + 5] = 6;   // ACC
  double** P = computeWordMutationProbabilities(counts);
  EXPECT_DOUBLE_EQ(P[0][27], 3.0 * 2.0 / 32.0);
  EXPECT_DOUBLE_EQ(P[63][5], 6.0 / 32.0);
  EXPECT_DOUBLE_EQ(P[0][0], 0.0);
  double sum = 0.0;
  for (int u = 0; u < 64; ++u)
    for (int v = 0; v < 64; ++v) sum += P[u][v];
  EXPECT_DOUBLE_EQ(sum, 1.0);
  // Genome-sized counts: the product of the totals does not fit 64 bits.
  int64_t large[128] = {};
  large[0] = int64_t{5} << 32;
  large[64] = int64_t{3} << 32;
  large[65] = int64_t{1} << 32;
  double** Q = computeWordMutationProbabilities(large);
  EXPECT_DOUBLE_EQ(Q[0][0], 0.75);
  EXPECT_DOUBLE_EQ(Q[0][1], 0.25);
  std::free(P[0]);
  std::free(P);
  std::free(Q[0]);
  std::free(Q);
}

// Uniform composition: q = 1/16 + 0.01, match factor |ln q / ln(1/16)| =
// 0.9465 (5 -> 5.23 -> 5), mismatch factor 1.0566 (-4 -> -4.73 -> -4,
// -3 -> -3.67 -> -3): nothing changes.
TEST_F(CompositionTest, AdjustmentLeavesUniformCompositionAlone) {
  int64_t before[32][32];
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) before[i][j] = matrix[i][j];
  EXPECT_EQ(adjustMatrixToComposition(matrix, pair_table({7, 7, 7, 7}, {2, 2, 2, 2})), 0);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) ASSERT_EQ(matrix[i][j], before[i][j]) << i << " " << j;
}

// Expected matrix from a separate script (Python, math.trunc of score x
// factor +/- 0.5 with the factors written out from the definition).
TEST_F(CompositionTest, AdjustmentToBiasedComposition) {
  const int64_t expected[4][4] = {{6, -5, -4, -4}, {-3, 4, -4, -3}, {-2, -5, 5, -3}, {-3, -4, -5, 5}};
  const int64_t n_row_before = matrix[6][kA];
  EXPECT_EQ(adjustMatrixToComposition(matrix, pair_table({30, 20, 20, 30}, {10, 40, 35, 15})), 1);
  for (int64_t rb : {int64_t{0}, kLower}) {
    for (int64_t cb : {int64_t{0}, kLower}) {
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(matrix[rb + j][cb + k], expected[j][k]) << rb << cb << j << k;
      // U and u follow T in rows, columns and the U-U cell.
      for (int j = 0; j < 4; ++j) EXPECT_EQ(matrix[rb + j][cb + kU], expected[j][kT]);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(matrix[rb + kU][cb + k], expected[kT][k]);
      EXPECT_EQ(matrix[rb + kU][cb + kU], expected[kT][kT]);
    }
  }
  // Ambiguity letters are not part of the adjustment.
  EXPECT_EQ(matrix[6][kA], n_row_before);
  EXPECT_EQ(matrix[4][4], 5);
}

// Reference values: lambda as the root of sum p e^(x s) = 1 found by
// mpmath.findroot at 40 digits; K from the same 19-term Karlin-Altschul series,
// with the score distributions built as dictionaries of exact sums.
TEST_F(CompositionTest, LambdaAndKOfTheDefaultMatrix) {
  struct Case {
    int64_t c1[4], c2[4];
    double lambda, K;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, {1, 1, 1, 1}, 0.177581635785474, 0.162138091314863},
      {{30, 20, 20, 30}, {10, 40, 35, 15}, 0.207190688158664, 0.187495241284202},
  };
  for (const Case& c : cases) {
    double** p = pair_table(c.c1, c.c2);
    const double lambda = computeLambda(matrix, p);
    EXPECT_NEAR(lambda, c.lambda, 2e-9);
    EXPECT_NEAR(computeK(matrix, p, lambda), c.K, 1e-7);
    std::free(frequencies);
    std::free(pairs);
    frequencies = pairs = nullptr;
  }
}

TEST_F(CompositionTest, LambdaAndKAfterAdjustment) {
  double** p = pair_table({30, 20, 20, 30}, {10, 40, 35, 15});
  adjustMatrixToComposition(matrix, p);
  const double lambda = computeLambda(matrix, p);
  EXPECT_NEAR(lambda, 0.237693294742159, 2e-9);
  EXPECT_NEAR(computeK(matrix, p, lambda), 0.226705452988432, 1e-7);
}

TEST_F(CompositionTest, LambdaOfPlusMinusOneIsLn3) {
  use_costs({1, -1, -1, -1});
  double** p = pair_table({1, 1, 1, 1}, {1, 1, 1, 1});
  const double lambda = computeLambda(matrix, p);
  EXPECT_NEAR(lambda, std::log(3.0), 2e-9);
  // The series stops after 19 terms: 0.336376 (mpmath), above the 1/3 of the
  // infinite series.
  EXPECT_NEAR(computeK(matrix, p, lambda), 0.33637630778167, 1e-7);
}

TEST_F(CompositionTest, ThresholdEvalueAndBitScore) {
  const double lambda = 0.177581635785474, K = 0.162138091314863;
  EXPECT_EQ(computeScoreThreshold(1000, 2000, K, lambda, 10.0), 58);
  EXPECT_EQ(computeScoreThreshold(10, 10, 0.1, lambda, 10.0), 0);   // m K n = E
  EXPECT_EQ(computeScoreThreshold(10, 10, 0.05, lambda, 10.0), -4); // -3.9 floors down
  EXPECT_NEAR(computeEvalue(1000, 2000, 60, K, lambda), 7.648065194284767, 1e-12);
  EXPECT_NEAR(computeEvalue(5000, 3, -2, K, lambda), 3469.139502950249, 1e-9);
  EXPECT_NEAR(computeBitScore(60, K, lambda), 17.9964737480099, 1e-12);
  EXPECT_NEAR(computeBitScore(-2, K, lambda), 2.1123127393693872, 1e-12);
  // A score passes the threshold exactly when its e-value is below E.
  for (int64_t m : {100, 5000, 3000000}) {
    const int64_t threshold = computeScoreThreshold(m, 777777, K, lambda, 1e-3);
    EXPECT_GE(computeEvalue(m, 777777, threshold, K, lambda), 1e-3) << m;
    EXPECT_LT(computeEvalue(m, 777777, threshold + 1, K, lambda), 1e-3) << m;
  }
}

using CompositionDeathTest = CompositionTest;

constexpr const char* kLambdaMessage =
    "^\\* Error : \"Lambda value cannot be computed\\\\n\" \" Most common reason is a strong AT/GC sequence "
    "bias \\.\\.\\.\\\\n\" \" Please fix it with the -L option, or change the scoring system with the -C "
    "parameter\\\\n\" \" Example : -C 5,-4\\\\n\" \n$";

TEST_F(CompositionDeathTest, LambdaCannotBeComputed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int64_t costs[4];
    int64_t c1[4], c2[4];
  };
  const Case cases[] = {
      {{5, -1, -1, -1}, {1, 1, 1, 1}, {1, 1, 1, 1}},  // expected score 0.5
      {{3, -1, -1, -1}, {1, 1, 1, 1}, {1, 1, 1, 1}},  // expected score exactly 0
      {{5, -4, -3, -4}, {9, 0, 0, 0}, {0, 4, 0, 0}},  // only A against C: no positive score can occur
  };
  for (const Case& c : cases) {
    use_costs(c.costs);
    double** p = pair_table(c.c1, c.c2);
    EXPECT_EXIT(computeLambda(matrix, p), ::testing::ExitedWithCode(1), kLambdaMessage) << c.costs[0];
    std::free(frequencies);
    std::free(pairs);
    frequencies = pairs = nullptr;
  }
}

TEST_F(CompositionDeathTest, KLimits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  double** p = pair_table({1, 1, 1, 1}, {1, 1, 1, 1});
  // Range 209715 (high 209711, low -4): 20 x 209716 + 1 cells, above 4194304.
  matrix[kA][kA] = 209711;
  EXPECT_EXIT(computeK(matrix, p, 0.01), ::testing::ExitedWithCode(1),
              "^\\* Error : \"compute K is not possible, because the scores given \\(-C parameter\\) are too "
              "large\\\\n\" \n$");
  // One less fits: 4194301 cells.
  matrix[kA][kA] = 209710;
  EXPECT_GT(computeK(matrix, p, 1e-4), 0.0);
  // Weights e^(lambda x) of negative totals only grow past 1e17 for a
  // negative lambda; the guard still has to hold.
  use_costs(Parameters{}.costs);
  EXPECT_EXIT(computeK(matrix, p, -1.0), ::testing::ExitedWithCode(1),
              "^\\* Error : \"compute K,  exponent is too large\\\\n\" \n$");
}

}  // namespace
