/*
 * Derives the statistics of a search from letter and triplet counts. Counts become frequencies,
 * then pair probabilities, which can adjust the score matrix and give lambda and then K; these two
 * turn scores into thresholds, e-values and bit scores. Any matrix adjustment has to come before
 * computeLambda, and computeK needs the lambda of the same matrix and probabilities, since both
 * describe that one scoring system. Scores and probabilities are read for A, C, G and T only, in
 * code order 0 to 3.
 */
#include "statistics/composition.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/direct_table.h"
#include "common/failure.h"
#include "common/score_matrix.h"

namespace {

constexpr const char* kProbabilitiesError =
    "* Allocation Error :\"probabilities\", function \"computeWordMutationProbabilities()\"\n";
constexpr const char* kPrtableError =
    "* Allocation Error :\"prtable\", function \"computeWordMutationProbabilities()\"\n";
constexpr const char* kLambdaError =
    "* Error : \"Lambda value cannot be computed\\n\" \" Most common reason is a strong AT/GC sequence bias "
    "...\\n\" \" Please fix it with the -L option, or change the scoring system with the -C parameter\\n\" "
    "\" Example : -C 5,-4\\n\" \n";
constexpr const char* kKScoresError =
    "* Error : \"compute K is not possible, because the scores given (-C parameter) are too large\\n\" \n";
constexpr const char* kKExponentError = "* Error : \"compute K,  exponent is too large\\n\" \n";
constexpr const char* kPrError = "* Allocation Error :\"pr\", function \"computeK()\"\n";
constexpr const char* kPrNewError = "* Allocation Error :\"pr_new\", function \"computeK()\"\n";

constexpr int64_t kKSteps = 20;             // sums of up to 19 steps, 20 slots per unit of range
constexpr int64_t kKMaxCells = 4194304;     // 32 MiB per distribution array
constexpr int64_t kUppercaseBlock = 0;      // letter codes A, C, G, T
constexpr int64_t kLowercaseBlock = 16;     // letter codes a, c, g, t
constexpr int64_t kTCode = 3;
constexpr int64_t kUCode = 7;

// f(x) = sum p[i][j] e^(x s[i][j]) over the nucleotide pairs; lambda is its
// positive root f(lambda) = 1.
double moment(const ScoreMatrix& matrix, double** p, double x) {
  double f = 0.0;
  for (int64_t i = 0; i < 4; ++i)
    for (int64_t j = 0; j < 4; ++j) f += p[i][j] * std::exp(x * static_cast<double>(matrix[i][j]));
  return f;
}

}  // namespace

// Entry [u][v] is the chance that a triplet drawn from the first file is u and one drawn
// independently from the second is v. Counts 0 to 63 belong to the first file, 64 to 127 to the
// second.
double** computeWordMutationProbabilities(const int64_t* trinucleotide_counts) {
  const int64_t* c1 = trinucleotide_counts;
  const int64_t* c2 = trinucleotide_counts + 64;
  int64_t n1 = 0, n2 = 0;
  for (int64_t u = 0; u < 64; ++u) {
    n1 += c1[u];
    n2 += c2[u];
  }
  auto** probabilities = static_cast<double**>(alloc_or_die(64 * sizeof(double*), kProbabilitiesError));
  auto* prtable = static_cast<double*>(alloc_or_die(64 * 64 * sizeof(double), kPrtableError));
  // In doubles throughout: genome-sized counts overflow a 64-bit product.
  const double pairs = static_cast<double>(n1) * static_cast<double>(n2);
  for (int64_t u = 0; u < 64; ++u) {
    // All rows lie in one block of 4096 doubles, so probabilities[0] is also the start of that
    // block.
    probabilities[u] = prtable + 64 * u;
    for (int64_t v = 0; v < 64; ++v)
      probabilities[u][v] = static_cast<double>(c1[u]) * static_cast<double>(c2[v]) / pairs;
  }
  return probabilities;
}

double** computeNucleotideFrequencies(const int64_t* nucleotide_counts) {
  double** frequencies = double_directtable(2, 4);
  for (int64_t file = 0; file < 2; ++file) {
    int64_t counts[4];
    int64_t total = 0;
    for (int64_t n = 0; n < 4; ++n) {
      counts[n] = nucleotide_counts[4 * file + n];
      total += counts[n];
    }
    // A file without A, C, G or T counts as uniform.
    if (total == 0) {
      // Counts of 1 out of 4 give each letter 0.25 and avoid a division by zero.
      for (int64_t& c : counts) c = 1;
      total = 4;
    }
    for (int64_t n = 0; n < 4; ++n)
      frequencies[file][n] = static_cast<double>(counts[n]) / static_cast<double>(total);
  }
  return frequencies;
}

// Treats the two files as independent; as each row of frequencies sums to 1, so do the 16
// products, which computeLambda relies on.
double** computePairProbabilities(double** frequencies) {
  double** pairs = double_directtable(4, 4);
  for (int64_t i = 0; i < 4; ++i)
    for (int64_t j = 0; j < 4; ++j) pairs[i][j] = frequencies[0][i] * frequencies[1][j];
  return pairs;
}

// Scales each score by how far the pair's log probability lies from the uniform one. For a pair of
// probability 0.16, q is 0.17 and the log ratio about 0.64: a match of 5 becomes 3.2 and rounds to
// 3, while a mismatch of -4 is divided by the ratio, becomes -6.3 and rounds to -6.
int64_t adjustMatrixToComposition(ScoreMatrix& matrix, double** pair_probabilities) {
  const double uniform_log = std::log(0.0625);  // 1/16: a pair under uniform composition
  int64_t changed = 0;
  // All four combinations of upper and lower case get adjusted, with the same probabilities for
  // either case.
  for (int64_t row_block : {kUppercaseBlock, kLowercaseBlock}) {
    for (int64_t column_block : {kUppercaseBlock, kLowercaseBlock}) {
      for (int64_t j = 0; j < 4; ++j) {
        for (int64_t k = 0; k < 4; ++k) {
          // The added 0.01 keeps the logarithm finite for a pair of probability 0.
          const double q = pair_probabilities[j][k] + 0.01;
          const int64_t old_score = matrix[row_block + j][column_block + k];
          const double old_value = static_cast<double>(old_score);
          // The cast truncates toward zero, so adding 0.5 rounds a positive match score to the
          // nearest integer and subtracting 0.5 does the same for a negative mismatch score.
          int64_t score;
          // Frequent pairs earn less for a match and cost more for a mismatch.
          if (j == k) score = static_cast<int64_t>(old_value * std::fabs(std::log(q) / uniform_log) + 0.5);
          else score = static_cast<int64_t>(old_value * std::fabs(uniform_log / std::log(q)) - 0.5);

          matrix[row_block + j][column_block + k] = score;
          // U scores as T.
          if (k == kTCode) matrix[row_block + j][column_block + kUCode] = score;
          if (j == kTCode) matrix[row_block + kUCode][column_block + k] = score;
          if (j == kTCode && k == kTCode) matrix[row_block + kUCode][column_block + kUCode] = score;
          if (score != old_score) changed = 1;
        }
      }
    }
  }
  return changed;
}

// f(0) is 1 and its slope there is the expected score. When that is negative, the convex f first
// dips below 1 and then, given a reachable positive score, crosses 1 exactly once more; that
// crossing is lambda.
double computeLambda(const ScoreMatrix& matrix, double** pair_probabilities) {
  double** p = pair_probabilities;
  double expected = 0.0;
  bool positive_reachable = false;
  for (int64_t i = 0; i < 4; ++i) {
    for (int64_t j = 0; j < 4; ++j) {
      expected += p[i][j] * static_cast<double>(matrix[i][j]);
      if (p[i][j] > 0.0 && matrix[i][j] > 0) positive_reachable = true;
    }
  }
  // Without a positive score of non-zero probability f stays below 1 for
  // every x > 0 and the root search would never end: lambda does not exist.
  if (expected >= 0.0 || !positive_reachable) fatal("%s", kLambdaError);

  // Bracket the root before halving: f is below 1 between 0 and the root and above 1 beyond it. If
  // f(1) and f(2) are below 1 but f(4) is not, the bracket becomes 2 to 4.
  double low = 0.0;
  double high = 1.0;
  if (moment(matrix, p, 1.0) < 1.0) {
    low = 1.0;
    high = 2.0;
    while (moment(matrix, p, high) < 1.0) {
      low = high;
      high = 2.0 * high;
    }
  }
  double mid = 0.5 * (low + high);
  while (high - low > 1e-9) {
    mid = 0.5 * (low + high);
    if (moment(matrix, p, mid) > 1.0) high = mid;
    else low = mid;
  }
  return mid;
}

// Follows the distribution of the total score over 1 to 19 random steps and sums a series over it.
// Scores of 5 and -4 give 201 cells with total 0 at index 80; 19 steps reach indices 4 to 175.
double computeK(const ScoreMatrix& matrix, double** pair_probabilities, double lambda) {
  double** p = pair_probabilities;
  // Starting both at 0 keeps low <= 0 <= high, so the index of total 0 always lies inside the
  // array.
  int64_t high = 0, low = 0;
  for (int64_t i = 0; i < 4; ++i) {
    for (int64_t j = 0; j < 4; ++j) {
      const int64_t s = matrix[i][j];
      if (s > high) high = s;
      if (s < low) low = s;
    }
  }
  const int64_t cells = kKSteps * (high - low + 1) + 1;
  if (cells > kKMaxCells) fatal("%s", kKScoresError);

  auto* pr = static_cast<double*>(calloc_or_die(static_cast<size_t>(cells), sizeof(double), kPrError));
  auto* pr_new = static_cast<double*>(calloc_or_die(static_cast<size_t>(cells), sizeof(double), kPrNewError));
  const int64_t zero = kKSteps * (-low);  // index of total score 0
  pr[zero] = 1.0;

  // The slope of f at lambda, which is positive because f is rising there.
  double a = 0.0;
  for (int64_t i = 0; i < 4; ++i) {
    for (int64_t j = 0; j < 4; ++j) {
      const double s = static_cast<double>(matrix[i][j]);
      a += p[i][j] * s * std::exp(lambda * s);
    }
  }

  double sigma = 0.0;
  for (int64_t k = 1; k < kKSteps; ++k) {
    // P_k = P_(k-1) convolved with one step; a sum of k steps stays inside
    // [k low, k high], so no index leaves the array.
    for (int64_t t = -low; t <= cells - high - 1; ++t) {
      const double current = pr[t];
      if (current == 0.0) continue;
      for (int64_t i = 0; i < 4; ++i)
        for (int64_t j = 0; j < 4; ++j) pr_new[t + matrix[i][j]] += current * p[i][j];
    }
    double below = 0.0;  // sum over x < 0 of P_k(x) e^(lambda x)
    for (int64_t t = 0; t < zero; ++t) {
      const double weight = std::exp(lambda * static_cast<double>(t - zero));
      if (weight > 1e17) fatal("%s", kKExponentError);
      below += pr_new[t] * weight;
    }
    double above = 0.0;  // P_k(x >= 0)
    for (int64_t t = zero; t < cells; ++t) above += pr_new[t];
    sigma += (above + below) / static_cast<double>(k);

    // The step above adds into pr_new, so the old distribution is cleared before the swap hands it
    // over as the next target.
    for (int64_t t = 0; t < cells; ++t) pr[t] = 0.0;
    std::swap(pr, pr_new);
  }
  std::free(pr);
  std::free(pr_new);
  // The two lambda factors cancel apart from rounding, leaving e^(-2 sigma) / (a (1 -
  // e^(-lambda))).
  return std::exp(-2.0 * sigma) / (lambda * a) * lambda / (1.0 - std::exp(-lambda));
}

// Solves E = m K n e^(-lambda S) for S and rounds down, so the e-value at the returned score is E
// or somewhat more. With lambda 0.2, an exact 35.7 gives 35, whose e-value is about 1.15 E.
int64_t computeScoreThreshold(int64_t m, int64_t n, double K, double lambda, double E) {
  const double search_space = static_cast<double>(m) * K * static_cast<double>(n);
  return static_cast<int64_t>(std::floor((1.0 / lambda) * (std::log(search_space) - std::log(E))));
}

double computeEvalue(int64_t m, int64_t n, int64_t score, double K, double lambda) {
  // Converting before multiplying keeps the product of two long lengths from overflowing 64 bits.
  const double search_space = static_cast<double>(m) * K * static_cast<double>(n);
  return search_space * std::exp(-lambda * static_cast<double>(score));
}

// Folds K and lambda into the score, so that the e-value is m n 2^(-bits) under any scoring
// system. With lambda = ln 2 and K = 0.5, a score of 30 is 31 bits.
double computeBitScore(int64_t score, double K, double lambda) {
  return (lambda * static_cast<double>(score) - std::log(K)) / std::log(2.0);
}
