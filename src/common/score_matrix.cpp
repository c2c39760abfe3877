#include "common/score_matrix.h"

namespace {

// A, C, G, T, R, Y in either case take part in match/mismatch scoring.
bool scored_code(int64_t c) { return (c >= 0 && c <= 5) || (c >= 16 && c <= 21); }

// Costs enter the table as 32-bit signed values.
int64_t low32(int64_t v) { return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))); }

void raise_max_abs(ScoreMatrix& m, int64_t v) {
  int64_t a = v < 0 ? -v : v;
  if (a > m.max_abs_score) m.max_abs_score = a;
}

// U and u score as T.
void copy_u_cells(ScoreMatrix& m, int64_t i, int64_t j) {
  if (j == 7 || j == 23) m[i][j] = m[i][3];
  if (i == 7 || i == 23) m[i][j] = m[3][j];
  if ((i == 7 || i == 23) && (j == 7 || j == 23)) m[i][j] = m[3][3];
}

}  // namespace

void initialise_scorematrix(ScoreMatrix& matrix, const int64_t costs[4]) {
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
      matrix[i][j] = v;
      raise_max_abs(matrix, v);
      copy_u_cells(matrix, i, j);
    }
  }
}

void initialise_scorematrix_16(ScoreMatrix& matrix, const int64_t v[16]) {
  for (int64_t i = 0; i < 32; ++i) {
    for (int64_t j = 0; j < 32; ++j) {
      int64_t s;
      if (scored_code(i) && scored_code(j)) s = low32(v[4 * (i % 4) + (j % 4)]);
      else s = -matrix.max_abs_score;
      matrix[i][j] = s;
      raise_max_abs(matrix, s);
      copy_u_cells(matrix, i, j);
    }
  }
}
