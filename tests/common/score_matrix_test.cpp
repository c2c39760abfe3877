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
  reset_parameters();
  initialise_scorematrix();
  // A C G T R Y = 0..5, N = 6, U = 7, lowercase + 16
  EXPECT_EQ(ScoreMatrix[0][0], 5);
  EXPECT_EQ(ScoreMatrix[0][16], 5);   // A/a
  EXPECT_EQ(ScoreMatrix[0][2], -3);   // A/G transition
  EXPECT_EQ(ScoreMatrix[0][1], -4);   // A/C transversion
  EXPECT_EQ(ScoreMatrix[4][4], 5);    // R/R match
  EXPECT_EQ(ScoreMatrix[4][0], -3);   // R/A transition
  EXPECT_EQ(ScoreMatrix[6][6], -4);   // N/N other
  EXPECT_EQ(ScoreMatrix[7][3], 5);    // U scores as T
  EXPECT_EQ(ScoreMatrix[23][7], 5);
  EXPECT_EQ(ScoreMatrix[0][7], -4);
  EXPECT_EQ(g_parameters.max_abs_score, 5);
}

TEST(ScoreMatrix, SixteenValuesFillAmbiguityWithRunningMaximum) {
  reset_parameters();
  initialise_scorematrix();
  int64_t v[16] = {1, -2, -3, -4, -2, 1, -4, -3, -3, -4, 1, -2, -4, -3, -2, 1};
  initialise_scorematrix_16(v);
  EXPECT_EQ(ScoreMatrix[0][1], -2);
  EXPECT_EQ(ScoreMatrix[4][5], -2);  // R as A, Y as C
  EXPECT_EQ(ScoreMatrix[6][0], -5);  // N: minus the maximum of the earlier build
  EXPECT_EQ(ScoreMatrix[8][24], -5);
  EXPECT_EQ(ScoreMatrix[7][7], 1);   // U/U copied from T/T
}
