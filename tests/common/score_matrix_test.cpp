#include <gtest/gtest.h>

#include "common/direct_table.h"
#include "common/parameters.h"
#include "common/score_matrix.h"

#include <cstdlib>

TEST(DirectTable, RowsPointIntoOneBlock) {
  int64_t** t = int_directtable(3, 5);
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(t[r], reinterpret_cast<int64_t*>(t + 3) + r * 5);
  t[2][4] = 7;
  EXPECT_EQ(reinterpret_cast<int64_t*>(t + 3)[14], 7);
  std::free(t);
}

TEST(ScoreMatrix, DefaultCosts) {
  const Parameters defaults;
  ScoreMatrix m;
  initialise_scorematrix(m, defaults.costs);
  // A C G T R Y = 0..5, N = 6, U = 7, lowercase + 16
  EXPECT_EQ(m[0][0], 5);
  EXPECT_EQ(m[0][16], 5);   // A/a
  EXPECT_EQ(m[0][2], -3);   // A/G transition
  EXPECT_EQ(m[0][1], -4);   // A/C transversion
  EXPECT_EQ(m[4][4], 5);    // R/R match
  EXPECT_EQ(m[4][0], -3);   // R/A transition
  EXPECT_EQ(m[6][6], -4);   // N/N other
  EXPECT_EQ(m[7][3], 5);    // U scores as T
  EXPECT_EQ(m[23][7], 5);
  EXPECT_EQ(m[0][7], -4);
  EXPECT_EQ(m.max_abs_score, 5);
  EXPECT_EQ(m.flat()[32 * 4 + 0], -3);  // flat() is row by row
}

TEST(ScoreMatrix, SixteenValuesFillAmbiguityWithRunningMaximum) {
  const Parameters defaults;
  ScoreMatrix m;
  initialise_scorematrix(m, defaults.costs);
  int64_t v[16] = {1, -2, -3, -4, -2, 1, -4, -3, -3, -4, 1, -2, -4, -3, -2, 1};
  initialise_scorematrix_16(m, v);
  EXPECT_EQ(m[0][1], -2);
  EXPECT_EQ(m[4][5], -2);  // R as A, Y as C
  EXPECT_EQ(m[6][0], -5);  // N: minus the maximum of the earlier build
  EXPECT_EQ(m[8][24], -5);
  EXPECT_EQ(m[7][7], 1);   // U/U copied from T/T
  EXPECT_EQ(m.max_abs_score, 5);
}

// Each matrix keeps its own running maximum: a second matrix built with
// small values does not inherit the first one's.
TEST(ScoreMatrix, RunningMaximumBelongsToTheMatrix) {
  const int64_t big[4] = {9, -7, -2, -8};
  const int64_t small[4] = {2, -1, -1, -1};
  ScoreMatrix a, b;
  initialise_scorematrix(a, big);
  initialise_scorematrix(b, small);
  EXPECT_EQ(a.max_abs_score, 9);
  EXPECT_EQ(b.max_abs_score, 2);
  const int64_t v[16] = {1, -1, -1, -1, -1, 1, -1, -1, -1, -1, 1, -1, -1, -1, -1, 1};
  initialise_scorematrix_16(b, v);
  EXPECT_EQ(b[6][0], -2);
  EXPECT_EQ(a[0][0], 9);
}
