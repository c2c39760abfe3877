// The scoring kernels of hit assembly: ungapped segment scores, gapped
// bridges between tuples, and the fast and X-drop extensions at a chain's ends.
#pragma once

#include <cstdint>

struct feature;

// The absent value (minus infinity), added to without saturation.
inline constexpr int64_t kAbsentScore = -1056964608;

// Sum of ScoreMatrix[T[tp+k]][Q[qp+k]] (text letter first) over k < n; 0 when n <= 0.
int64_t segment_score(const int8_t* Q, int64_t qp, const int8_t* T, int64_t tp, int64_t n);

// Best global score from (qp, tp) to (qp+qlen, tp+tlen), both corners fixed;
// -limit when the band collapses. Works in f->buffer01.
int64_t gap_bridge_score(const int8_t* Q, int64_t qp, int64_t qlen, const int8_t* T, int64_t tp, int64_t tlen,
                         int64_t limit, feature* f);

// Extensions: qp, tp are the chain's first letter (left) or one past its last
// (right); rooms bound the letters added. best, qout, tout are in-out: changed
// only for an extension scoring more than *best.
void left_fast_extension(const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T, int64_t tp, int64_t troom,
                         int64_t X, int64_t* best, int64_t* qout, int64_t* tout);
void right_fast_extension(const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T, int64_t tp, int64_t troom,
                          int64_t X, int64_t* best, int64_t* qout, int64_t* tout);
void left_xdrop_extension(const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T, int64_t tp, int64_t troom,
                          int64_t X, int64_t* best, int64_t* qout, int64_t* tout, feature* f);
void right_xdrop_extension(const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T, int64_t tp, int64_t troom,
                           int64_t X, int64_t* best, int64_t* qout, int64_t* tout, feature* f);
