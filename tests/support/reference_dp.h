// Plain reference of the layered banded DP of the gapped kernels: full
// (qlim+1) x (tlim+1) matrices, cells addressed by (i, j), each rule written
// out literally. Slow and obvious on purpose; the kernels must agree with it
// value for value (absent arithmetic included).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "common/scoring.h"
#include "hits/extension.h"

namespace reference {

struct Outcome {
  bool collapsed = false;
  int64_t corner = 0;  // max(M, G) at (qlim, tlim) when not collapsed
  bool improved = false;
  int64_t best = 0;
  int64_t best_i = 0, best_j = 0;
};

// dir +1: cell (i, j) pairs Q[qp+i-1] with T[tp+j-1]; dir -1: Q[qp-i] with T[tp-j].
inline Outcome banded(const Scoring& sc, const int8_t* Q, int64_t qp, const int8_t* T, int64_t tp, int dir, int64_t qlim,
                      int64_t tlim, int64_t lo, int64_t hi, int64_t P, int64_t start_best) {
  const int64_t A = kAbsentScore;
  const int64_t go = sc.gap_open;
  const int64_t ge = sc.gap_extend;
  std::vector<std::vector<int64_t>> M(qlim + 1, std::vector<int64_t>(tlim + 1, A));
  std::vector<std::vector<int64_t>> G(qlim + 1, std::vector<int64_t>(tlim + 1, A));
  Outcome out;
  out.best = start_best;

  auto in_limits = [&](int64_t i, int64_t j) { return i >= 0 && j >= 0 && i <= qlim && j <= tlim; };
  auto alive = [&](int64_t i, int64_t j) { return j - i >= lo && j - i <= hi; };
  auto get = [&](const std::vector<std::vector<int64_t>>& X, int64_t i, int64_t j) {
    return in_limits(i, j) && alive(i, j) ? X[i][j] : A;
  };
  auto q_at = [&](int64_t i) { return dir > 0 ? &Q[qp + i - 1] : &Q[qp - i]; };
  auto t_at = [&](int64_t j) { return dir > 0 ? &T[tp + j - 1] : &T[tp - j]; };
  auto cell = [](int64_t r, int64_t d, int64_t* i, int64_t* j) {
    *i = d >= 0 ? r : r - d;
    *j = d >= 0 ? r + d : r;
  };

  M[0][0] = 0;
  for (int64_t j = 1; j <= tlim; ++j)
    if (alive(0, j)) G[0][j] = go + (j - 1) * ge;
  for (int64_t i = 1; i <= qlim; ++i)
    if (alive(i, 0)) G[i][0] = go + (i - 1) * ge;

  const bool query_short = qlim < tlim;
  for (int64_t r = 1; r <= std::min(qlim, tlim); ++r) {
    // M, in layer order: short side ahead (farthest first), corner, long side ahead.
    std::vector<int64_t> order;
    if (query_short)
      for (int64_t d = lo; d <= hi; ++d) order.push_back(d);
    else
      for (int64_t d = hi; d >= lo; --d) order.push_back(d);
    for (int64_t d : order) {
      int64_t i, j;
      cell(r, d, &i, &j);
      if (!in_limits(i, j)) continue;
      const int8_t* q = q_at(i);
      const int8_t* t = t_at(j);
      const int64_t s = (q == t) ? A : sc.matrix[*q][*t];
      M[i][j] = std::max(get(M, i - 1, j - 1), get(G, i - 1, j - 1)) + s;
      if (M[i][j] > out.best) {
        out.best = M[i][j];
        out.best_i = i;
        out.best_j = j;
        out.improved = true;
      }
    }

    // Pruning of one edge diagonal d, looking at layers r and r-1.
    auto below = [&](int64_t layer, int64_t d) {
      int64_t i, j;
      cell(layer, d, &i, &j);
      return !in_limits(i, j) || M[i][j] < P;
    };
    auto drop = [&](int64_t d) {
      for (int64_t layer = r - 1; layer <= r; ++layer) {
        int64_t i, j;
        cell(layer, d, &i, &j);
        if (in_limits(i, j)) M[i][j] = G[i][j] = A;
      }
    };
    if (query_short) {
      while (lo != 0 && below(r, lo) && below(r - 1, lo)) drop(lo++);
      while (hi != 0 && below(r, hi) && below(r - 1, hi)) drop(hi--);
    } else {
      while (hi != 0 && below(r, hi) && below(r - 1, hi)) drop(hi--);
      while (lo != 0 && below(r, lo) && below(r - 1, lo)) drop(lo++);
    }
    if (lo == 0 && hi == 0) {
      out.collapsed = true;
      return out;
    }

    // G: corner first, then outward on each side.
    std::vector<int64_t> g_order{0};
    for (int64_t d = 1; d <= hi; ++d) g_order.push_back(d);
    for (int64_t d = -1; d >= lo; --d) g_order.push_back(d);
    for (int64_t d : g_order) {
      int64_t i, j;
      cell(r, d, &i, &j);
      if (!in_limits(i, j)) continue;
      G[i][j] = std::max(ge + std::max(get(G, i - 1, j), get(G, i, j - 1)),
                         go + std::max(get(M, i - 1, j), get(M, i, j - 1)));
    }
  }
  out.corner = std::max(get(M, qlim, tlim), get(G, qlim, tlim));
  return out;
}

inline int64_t bridge(const Scoring& sc, const int8_t* Q, int64_t qp, int64_t qlen, const int8_t* T, int64_t tp,
                      int64_t tlen, int64_t limit) {
  const int64_t spare = sc.delta + 1;
  Outcome o = banded(sc, Q, qp, T, tp, +1, qlen, tlen, std::min<int64_t>(0, tlen - qlen) - spare,
                     std::max<int64_t>(0, tlen - qlen) + spare, -limit, 0);
  return o.collapsed ? -limit : o.corner;
}

// Extension in direction dir (+1 right, -1 left); fills best and the new
// positions when something beats *best.
inline void extension(const Scoring& sc, int dir, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                      int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout) {
  const int64_t spare = sc.delta + 1;
  Outcome o = banded(sc, Q, qp, T, tp, dir, qroom, troom, -spare, spare, -X, *best);
  if (!o.improved) return;
  *best = o.best;
  *qout = qp + dir * o.best_i;
  *tout = tp + dir * o.best_j;
}

// Fast (ungapped, diagonal-hopping) extension in direction dir, written out
// literally: shifts 0, +1, -1, ..., +delta, -delta; each walk restarts from
// the best point so far (on the right at its own letter, on the left one
// beyond) at the cost of one gap run, and stops below -X, at a letter paired
// with itself, or at the room's end.
inline void fast_extension(const Scoring& sc, int dir, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                           int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout) {
  const int64_t delta = sc.delta;
  const int64_t n = std::min(qroom, troom) - delta;
  if (n <= 0) return;
  int64_t best_shift = 0, restart = 0;
  for (int64_t step = 0; step <= 2 * delta; ++step) {
    const int64_t s = step == 0 ? 0 : (step % 2 == 1 ? (step + 1) / 2 : -(step / 2));
    int64_t score = s == 0 ? 0 : *best + sc.gap_open + std::abs(s - best_shift) * sc.gap_extend;
    const int64_t k0 = dir > 0 ? restart : restart + 1;
    if (k0 >= n) return;
    for (int64_t k = k0;; ++k) {
      const int8_t* q = dir > 0 ? &Q[qp + k] : &Q[qp - k];
      const int8_t* t = dir > 0 ? &T[tp + s + k] : &T[tp - s - k];
      score += sc.matrix[*q][*t];
      if (score < -X) break;
      if (q == t) break;
      if (score > *best) {
        *best = score;
        *qout = dir > 0 ? qp + k + 1 : qp - k;
        *tout = dir > 0 ? tp + s + k + 1 : tp - s - k;
        best_shift = s;
        restart = k;
      }
      if (k + 1 == n) return;
    }
  }
}

}  // namespace reference
