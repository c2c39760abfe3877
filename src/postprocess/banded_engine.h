// The banded dynamic-programming engine that rebuilds the gapped pieces of an
// MA: the stretch between two tuples (middle), the right flank and the left
// flank. Statistics, the alignment text and the PSL blocks all run this one
// fill and traceback; they differ only in what they do with each column.
//
// Path codes (one per column):
//   1 aligned pair, predecessor in the match matrix
//   2 aligned pair, predecessor in the gap matrix
//   3 query letter against a gap, opening     4 text letter against a gap, opening
//   5 query letter against a gap, extending   6 text letter against a gap, extending
#pragma once

#include <cstdint>
#include <vector>

enum class PieceKind { left, middle, right };

struct PiecePath {
  // Codes in alignment order (left to right along both sequences).
  std::vector<int32_t> codes;
  // Letters of the piece on each side before the first code: 0 unless the
  // middle or right traceback stopped early (then the cell where it stopped).
  int64_t q_skip = 0;
  int64_t t_skip = 0;
  // 0, or 1 / 2 when the traceback found no predecessor in the match / gap
  // matrix; the caller prints its own warning and uses the codes found.
  int warning = 0;
};

// Aligns one piece of Lq query and Lt text letters.
//   middle, right: the piece is Q[qpos .. qpos+Lq) against T[tpos .. tpos+Lt).
//   left: qpos and tpos are the anchors (the first tuple's start); the piece is
//         Q[qpos-Lq .. qpos) against T[tpos-Lt .. tpos), filled backwards from
//         the anchor; its first column is always an aligned pair.
// Self mode (no letter paired with itself) is decided by address.
void align_piece(PieceKind kind, const int8_t* Q, int64_t qpos, int64_t Lq, const int8_t* T, int64_t tpos,
                 int64_t Lt, PiecePath* path);
