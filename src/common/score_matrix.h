// ScoreMatrix: 32 x 32 signed 64-bit substitution scores indexed by letter
// codes, [row][column]. Each reader states its index order: most read
// [query letter][text letter]; segment_score reads [text][query].
// Built at start-up and by -M and -C; adjusted once to the composition.
#pragma once

#include <cstdint>

extern int64_t** ScoreMatrix;

// Allocates ScoreMatrix with int_directtable(32, 32) if it does not exist yet.
void allocate_scorematrix();

// Fills ScoreMatrix from g_parameters.costs, raising max_abs_score, with the
// U/u cells copied from T.
void initialise_scorematrix();

// The 16-value form of -C: v is the A, C, G, T matrix row by row, the row
// being the letter of the first file.
void initialise_scorematrix_16(const int64_t v[16]);
