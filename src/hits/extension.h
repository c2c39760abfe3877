// The scoring kernels of the scan and hit assembly: ungapped segment scores,
// the ungapped extension of a lone hit, gapped bridges between tuples, and
// the fast and X-drop extensions at a chain's ends. Each takes what it
// computes with as arguments: the scoring (matrix, gap costs, delta), the
// drop level, and for the gapped ones the caller's work buffer.
//
// Q is the query, T the text (letter codes; the same array in the forward
// one-file search, where a cell pairing a stored letter with itself by
// address is absent, or ends a fast walk). Positions are 0-based indexes
// into Q and T. Scores read matrix[query letter][text letter], except
// segment_score, which reads [text][query].
//
// The gapped kernels run a layered banded DP (sketch in extension.cpp) with
// one gap state for both sequences: a run of L gap letters costs
// gap_open + (L-1) * gap_extend whichever sequences they are in. Diagonals
// d = (text letters) - (query letters) from the start corner: extensions use
// |d| <= delta+1, the bridge min(0, tlen-qlen) - (delta+1) .. max(0,
// tlen-qlen) + (delta+1). Edge diagonals are pruned at a fixed level (-X,
// or -limit for the bridge). They work in the first 4 * band cells of
// `buffer` (kBuffer01Cells + 1 cells, an AssemblyOutput's buffer01) and
// allocate nothing; a band wider than the buffer allows ends the process
// with an error.
#pragma once

#include <cstdint>

#include "common/score_matrix.h"
#include "common/scoring.h"

// The absent value (minus infinity), added to without saturation.
inline constexpr int64_t kAbsentScore = -1056964608;

// Sum of ScoreMatrix[T[tp+k]][Q[qp+k]] (text letter first) over k < n; 0 when n <= 0.
int64_t segment_score(const ScoreMatrix& matrix, const int8_t* Q, int64_t qp, const int8_t* T, int64_t tp, int64_t n);

// Best ungapped extension of a lone hit (-c 1) whose seed placement ends at
// qe in Q[0 .. qlen) and te in T[0 .. tlen): forward from the ends, backward
// from the seed's own last letters, each walk stopping when its score falls
// more than X below 0 or below minus its best. Returns the best forward plus
// the best backward score; *seg_start, *seg_end: the segment's text ends.
int64_t ungapped_hit_extension(const ScoreMatrix& matrix, const int8_t* Q, int64_t qlen, const int8_t* T,
                               int64_t tlen, int64_t qe, int64_t te, int64_t X, int64_t* seg_start,
                               int64_t* seg_end);

// Best global score from (qp, tp) to (qp+qlen, tp+tlen), both corners fixed,
// qlen, tlen >= 0. Returns -limit when the band collapses to the start
// diagonal, kAbsentScore (or near it) when the far corner's diagonal was
// pruned.
int64_t gap_bridge_score(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qlen, const int8_t* T,
                         int64_t tp, int64_t tlen, int64_t limit, int64_t* buffer);

// The score matrix as bytes for the vectorised bridge: by_query[q] is the
// row of query letter q over the text letters, by_text[t] the column of text
// letter t over the query letters. `usable` when every score and both gap
// costs fit a byte and the processor has AVX2; `step` is the largest of
// their magnitudes.
struct ByteScores {
  alignas(32) int8_t by_query[32][32] = {};
  alignas(32) int8_t by_text[32][32] = {};
  // The scores of the nucleotides A, C, G, T (codes 0 to 3) at 4 q + t, for
  // the batched bridges: a letter c scores as its nucleotide c & 3 when
  // (c & pair_reject) is 0 (lower case only when the matrix scores it as
  // upper case).
  alignas(16) int8_t pairs[16] = {};
  uint8_t pair_reject = 0xFF;
  int64_t step = 0;
  bool usable = false;
};

void make_byte_scores(const Scoring& scoring, ByteScores* out);

// gap_bridge_score with `bytes` made from the same scoring (or null): a
// bridge whose band, lengths and scores fit 16-bit cells and whose letter
// stretches do not overlap in memory runs vectorised, with the same result.
int64_t gap_bridge_score(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp, int64_t qlen,
                         const int8_t* T, int64_t tp, int64_t tlen, int64_t limit, int64_t* buffer);

// Extensions. qp, tp: the chain's first letter (left) or one past its last
// (right); qroom, troom: at most that many letters are added on each side.
// best, qout, tout are in-out (callers start with 0 and the chain's ends) and
// change only for an extension scoring more than *best: *best becomes its
// score (chain not counted), qout/tout its new start (left, inclusive) or
// end (right, exclusive).
//
// Fast: ungapped walk over n = min(qroom, troom) - delta letters at most,
// hopping to shifts 0, +1, -1, ..., +delta, -delta from the best point; the
// walk on a shift stops when its score falls below -X. No memory.
void left_fast_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                         int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout);
void right_fast_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                          int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout);
// The same with `bytes` made from the same scoring (or null): the walks after
// the first run side by side where the scores fit bytes, with the same result.
void left_fast_extension(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp,
                         int64_t qroom, const int8_t* T, int64_t tp, int64_t troom, int64_t X, int64_t* best,
                         int64_t* qout, int64_t* tout);
void right_fast_extension(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp,
                          int64_t qroom, const int8_t* T, int64_t tp, int64_t troom, int64_t X, int64_t* best,
                          int64_t* qout, int64_t* tout);
// X-drop: the banded DP from the chain end outward; reports the best match
// cell (the first one in layer order among equals).
void left_xdrop_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                          int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout,
                          int64_t* buffer);
void right_xdrop_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                           int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout,
                           int64_t* buffer);
// The same with `bytes` made from the same scoring (or null): a band of at
// most 16 diagonals whose scores fit 16 bits and whose letter stretches do
// not overlap in memory runs on one register, with the same result.
void left_xdrop_extension(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp,
                          int64_t qroom, const int8_t* T, int64_t tp, int64_t troom, int64_t X, int64_t* best,
                          int64_t* qout, int64_t* tout, int64_t* buffer);
void right_xdrop_extension(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp,
                           int64_t qroom, const int8_t* T, int64_t tp, int64_t troom, int64_t X, int64_t* best,
                           int64_t* qout, int64_t* tout, int64_t* buffer);
