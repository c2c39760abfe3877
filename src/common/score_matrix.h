// ScoreMatrix: 32 x 32 signed 64-bit substitution scores indexed by letter
// codes, [row][column]. Each reader states its index order: most read
// [query letter][text letter]; segment_score reads [text][query].
// Built from the options (-M, -C) by the option parser, adjusted once to
// the composition by the driver, read-only once the search starts.
#pragma once

#include <cstdint>

struct ScoreMatrix {
  int64_t cell[32][32] = {};
  int64_t max_abs_score = 0;  // largest |value| ever written by the builders

  const int64_t* operator[](int64_t row) const { return cell[row]; }
  int64_t* operator[](int64_t row) { return cell[row]; }
  // All cells row by row: cell [r][c] at 32 r + c.
  const int64_t* flat() const { return &cell[0][0]; }
};

// Fills the matrix from the four costs (match, transversion, transition,
// other), raising max_abs_score, with the U/u cells copied from T.
void initialise_scorematrix(ScoreMatrix& matrix, const int64_t costs[4]);

// The 16-value form of -C: v is the A, C, G, T matrix row by row, the row
// being the letter of the first file.
void initialise_scorematrix_16(ScoreMatrix& matrix, const int64_t v[16]);
