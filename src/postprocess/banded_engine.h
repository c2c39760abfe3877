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
//
// "Predecessor" is the cell the traceback steps to. For the middle and right
// pieces that is the column before in alignment order (a gap run reads
// 3 5 5 ... or 4 6 6 ...). The left piece is filled backwards from the
// anchor, so there it is the column after: its gap runs read ... 5 5 3, and
// its first code is 1 or 2, the state the traceback started in.
//
// Band, for a piece of Lq query and Lt text letters (d = j - i of cell (i, j),
// i query and j text letters consumed from the piece's start, or from the
// anchor for the left piece), E = delta + 1:
//
//        j ->                       middle: min(0, Lt-Lq) - E <= d <= max(0, Lt-Lq) + E
//   i   \\\\\\                      flanks: -E <= d <= E
//   |    \\\\\\                     (widened like the middle when a flank's
//   v     \\\\\\  <- end (Lq, Lt)    end lies outside, so it is always reached)
//
// One gap state G serves both sides: a gap letter extends any G cell at
// gap_extend and opens from any M cell at gap_open.
#pragma once

#include <cstdint>
#include <vector>

#include "common/scoring.h"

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
  // max(M, G) of the fill's end cell (Lq, Lt): the optimal score of the piece
  // (for the left piece, before its leftmost pair is forced to be aligned).
  int64_t score = 0;
  // Set by the caller before the call: the message printed (status 1) when
  // `codes` cannot be allocated. Null: the statistics pass's message.
  const char* allocation_message = nullptr;
};

// Aligns one piece of Lq query and Lt text letters.
//   middle, right: the piece is Q[qpos .. qpos+Lq) against T[tpos .. tpos+Lt).
//   left: qpos and tpos are the anchors (the first tuple's start); the piece is
//         Q[qpos-Lq .. qpos) against T[tpos-Lt .. tpos), filled backwards from
//         the anchor; its first column is always an aligned pair. Lq and Lt
//         must both be positive (otherwise the path is empty).
// Self mode (no letter paired with itself) is decided by address: it is on
// when a query letter and a text letter of the piece are the same stored byte.
// Computes with the scoring's matrix [query][text], gap costs and delta. Safe
// to call from several threads at once (the work tables are per thread).
void align_piece(const Scoring& scoring, PieceKind kind, const int8_t* Q, int64_t qpos, int64_t Lq, const int8_t* T,
                 int64_t tpos, int64_t Lt, PiecePath* path);

// The constant that stands for minus infinity in both matrices.
inline constexpr int64_t kMinusInfinity = -1056964608;
