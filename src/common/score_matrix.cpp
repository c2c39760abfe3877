#include "common/score_matrix.h"

#include <cstdlib>

#include "common/direct_table.h"
#include "common/parameters.h"

int64_t** ScoreMatrix = nullptr;

void allocate_scorematrix() {
  if (ScoreMatrix == nullptr) ScoreMatrix = int_directtable(32, 32);
}

namespace {

// A, C, G, T, R, Y in either case take part in match/mismatch scoring.
bool scored_code(int64_t c) { return (c >= 0 && c <= 5) || (c >= 16 && c <= 21); }

// Costs enter the table as 32-bit signed values.
int64_t low32(int64_t v) { return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))); }

void raise_max_abs(int64_t v) {
  int64_t a = v < 0 ? -v : v;
  if (a > g_parameters.max_abs_score) g_parameters.max_abs_score = a;
}

// U and u score as T.
void copy_u_cells(int64_t i, int64_t j) {
  if (j == 7 || j == 23) ScoreMatrix[i][j] = ScoreMatrix[i][3];
  if (i == 7 || i == 23) ScoreMatrix[i][j] = ScoreMatrix[3][j];
  if ((i == 7 || i == 23) && (j == 7 || j == 23)) ScoreMatrix[i][j] = ScoreMatrix[3][3];
}

}  // namespace

void initialise_scorematrix() {
  allocate_scorematrix();
  const int64_t* costs = g_parameters.costs;
  for (int64_t i = 0; i < 32; ++i) {
    for (int64_t j = 0; j < 32; ++j) {
      int64_t v;
      if (scored_code(i) && scored_code(j)) {
        if (i % 16 == j % 16) v = costs[0];
        else if ((i & 1) == (j & 1)) v = costs[2];
        else v = costs[1];
      } else {
        v = costs[3];
      }
      v = low32(v);
      ScoreMatrix[i][j] = v;
      raise_max_abs(v);
      copy_u_cells(i, j);
    }
  }
}

void initialise_scorematrix_16(const int64_t v[16]) {
  allocate_scorematrix();
  for (int64_t i = 0; i < 32; ++i) {
    for (int64_t j = 0; j < 32; ++j) {
      int64_t s;
      if (scored_code(i) && scored_code(j)) s = low32(v[4 * (i % 4) + (j % 4)]);
      else s = -g_parameters.max_abs_score;
      ScoreMatrix[i][j] = s;
      raise_max_abs(s);
      copy_u_cells(i, j);
    }
  }
}
