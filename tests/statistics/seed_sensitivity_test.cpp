#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "statistics/seed_sensitivity.h"

namespace {

// Expected values come from an independent computation in exact rationals:
// rho from a Markov chain over the current run length of matches, delta from
// the walk distribution built by n one-step convolutions. Both quantiles sit
// well clear of the target (for the defaults the cumulated probability goes
// from 0.94904 to 0.95022 at rho and reaches 0.95226 at delta), so rounding
// cannot move them.
TEST(WaitingTime, Quantiles) {
  struct Case {
    int64_t k;
    double p, alpha;
    int64_t rho;
  };
  const Case cases[] = {
      {9, 0.75, 0.05, 135},  // the defaults: weight 18, -m 25, -a 5
      {9, 1.0, 0.05, 10},    // no mutation: the run ends at index k, rho = k + 1
      {4, 0.5, 0.10, 66},
      {11, 0.9, 0.01, 73},
      {0, 0.75, 0.05, 1},    // an empty run is there at once
      {0, 0.01, 0.99, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(waiting_time_distrib_2(c.k, c.p, c.alpha), c.rho) << c.k << " " << c.p;
}

TEST(RandomWalk, DistributionIsTheTrinomialPower) {
  // n = 3, x = 0.4: steps -1, 0, +1 with 0.2, 0.6, 0.2. (0.2 + 0.6z + 0.2z^2)^3
  // expanded by hand: 0.008, 0.072, 0.24, 0.36, 0.24, 0.072, 0.008.
  double* P = randomwalk_probability_of_pos3(3, 0.4);
  const double expected[] = {0.008, 0.072, 0.24, 0.36, 0.24, 0.072, 0.008};
  for (int j = 0; j < 7; ++j) EXPECT_NEAR(P[j], expected[j], 1e-15) << j;
  std::free(P);

  // Large n, every bit pattern of the exponent: sums to 1, symmetric, mean
  // square displacement n * x.
  for (int64_t n : {1, 2, 5, 64, 135, 1000}) {
    double* Q = randomwalk_probability_of_pos3(n, 0.3);
    double sum = 0.0, second = 0.0;
    for (int64_t j = 0; j <= 2 * n; ++j) {
      sum += Q[j];
      second += Q[j] * static_cast<double>((j - n) * (j - n));
      EXPECT_NEAR(Q[j], Q[2 * n - j], 1e-15);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << n;
    EXPECT_NEAR(second, 0.3 * static_cast<double>(n), 1e-9 * static_cast<double>(n)) << n;
    std::free(Q);
  }
}

// Plain reference: the same power by squaring over full 2n + 1 arrays, every
// coefficient visited. The routine skips coefficients that are exactly zero
// (the far tails underflow on long walks), which must not change a bit.
std::vector<double> plain_walk(int64_t n, double x) {
  const int64_t size = 2 * n + 1;
  std::vector<double> u(size, 0.0), f(size, 0.0), t(size, 0.0);
  u[0] = x / 2.0;
  if (size > 1) u[1] = 1.0 - x;
  if (size > 2) u[2] = x / 2.0;
  f[0] = 1.0;
  auto product = [&](const std::vector<double>& a, const std::vector<double>& b) {
    std::fill(t.begin(), t.end(), 0.0);
    for (int64_t i = 0; i < size; ++i)
      for (int64_t j = 0; i + j < size; ++j) t[i + j] += a[i] * b[j];
  };
  for (int64_t bits = n; bits > 0; bits >>= 1) {
    if (bits & 1) {
      product(f, u);
      std::swap(f, t);
    }
    if (bits > 1) {
      product(u, u);
      std::swap(u, t);
    }
  }
  return f;
}

TEST(RandomWalk, SameBitsAsThePlainPower) {
  for (int64_t n : {1, 2, 3, 7, 135, 600, 2000}) {
    for (double x : {0.0, 0.08, 0.5, 1.0}) {
      double* P = randomwalk_probability_of_pos3(n, x);
      const std::vector<double> want = plain_walk(n, x);
      for (int64_t j = 0; j <= 2 * n; ++j) ASSERT_EQ(P[j], want[j]) << n << " " << x << " " << j;
      std::free(P);
    }
  }
}

TEST(RandomWalk, Delta) {
  struct Case {
    int64_t rho;
    double x, alpha;
    int64_t delta;
  };
  const Case cases[] = {
      {135, 0.08, 0.05, 6},   // the defaults
      {135, 0.5, 0.01, 21},
      {135, 0.0, 0.05, 0},    // -i 0: the walk never moves
      {20, 1.0, 0.05, 8},     // -i 100: every step moves
      {3, 0.9, 0.01, 3},      // capped at rho
      {0, 0.5, 0.05, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(randomwalk_delta(c.rho, c.x, c.alpha), c.delta) << c.rho << " " << c.x << " " << c.alpha;
}

TEST(WaitingTimeDeathTest, RunTooRareForAnyScanFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // -m 99 under the default seed: the quantile lies near 10^18 letters,
  // beyond reach of the 2^31 limit even by a union bound. -m 90: near
  // 3.3 10^9, found only by running into the limit.
  for (double p : {0.01, 0.1}) {
    EXPECT_EXIT(waiting_time_distrib_2(9, p, 0.05), ::testing::ExitedWithCode(1),
                "^\\* Error : \"rho cannot be computed : the mutation rate is too high for the seed, please "
                "lower the -m parameter or change the seed with the -p parameter\" \n$")
        << p;
  }
}

}  // namespace
