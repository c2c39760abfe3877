#include "hits/extension.h"

#include <algorithm>
#include <cstdint>

#include "common/assembly_output.h"
#include "common/failure.h"
#include "common/letter_codes.h"

int64_t segment_score(const ScoreMatrix& matrix, const int8_t* Q, int64_t qp, const int8_t* T, int64_t tp, int64_t n) {
  const int64_t* const sm = matrix.flat();  // [text][query] at 32 t + q
  const int8_t* q = Q + qp;
  const int8_t* t = T + tp;
  int64_t sum = 0;
  for (int64_t k = 0; k < n; ++k) sum += sm[32 * t[k] + q[k]];
  return sum;
}

int64_t ungapped_hit_extension(const ScoreMatrix& M, const int8_t* q, int64_t qlen, const int8_t* t, int64_t tlen,
                               int64_t qe, int64_t te, int64_t X, int64_t* seg_start, int64_t* seg_end) {
  int64_t best_f = 0, best_end = te;
  if (te < tlen && qe < qlen) {
    int64_t sc = 0;
    for (int64_t k = 0;; ++k) {
      sc += M[q[qe + k]][t[te + k]];
      if (sc > best_f) {
        best_f = sc;
        best_end = te + k + 1;
      } else if (sc < -X - best_f) {
        break;
      }
      if (te + k + 1 >= tlen || qe + k + 1 >= qlen) break;
    }
  }

  int64_t best_b = 0, best_start = te;
  if (qe > 0 && te > 0) {
    int64_t sc = 0;
    for (int64_t k = 1;; ++k) {
      sc += M[q[qe - k]][t[te - k]];
      if (sc > best_b) {
        best_b = sc;
        best_start = te - k;
      } else if (sc < -X - best_b) {
        break;
      }
      if (te - k <= 0 || qe - k <= 0) break;
    }
  }
  *seg_start = best_start;
  *seg_end = best_end;
  return best_f + best_b;
}

// ---------------------------------------------------------------------------
// Layered banded DP shared by the bridge and the X-drop extensions.
//
// Cell (i, j) has consumed i query and j text letters from the start corner;
// its diagonal is d = j - i. Layer r holds the cells with min(i, j) = r, one
// per diagonal: (r, r+d) for d >= 0, (r-d, r) for d < 0. Each cell depends
// only on layer r-1 (M on the same diagonal, the farther-out gap neighbour)
// and on its neighbour nearer the corner in layer r.
//
//          text j ->
//        0 1 2 3 4 5
//   i 0  0 . . . . .         band: lo <= d <= hi
//     1  . 1 1 1 1 .         layer 1: cells marked 1
//     2  . 1 2 2 2 2         layer 2: cells marked 2
//     3  . 1 2 3 3 3
//
// Four arrays of B = hi - lo + 1 cells, indexed by diagonal, hold M and G of
// the previous and the current layer. The edges lo and hi move toward the
// start diagonal 0 as their cells fall below the fixed level P; a pruned
// diagonal stays absent. M = max(M, G) of the diagonal's previous cell + s;
// G = max(gap_extend + max(G of the gap neighbours), gap_open + max(M of them)):
// one gap state for both sequences.
// ---------------------------------------------------------------------------
namespace {

constexpr int64_t kAbsent = kAbsentScore;

struct BandRun {
  // The i-th query letter is Q[q0 + Dir*i], the j-th text letter T[t0 + Dir*j].
  const int8_t* Q;
  int64_t q0;
  const int8_t* T;
  int64_t t0;
  int64_t qlim, tlim;  // cells with i > qlim or j > tlim are absent
  int64_t lo, hi;      // band diagonals, lo < 0 < hi
  int64_t P;           // pruning level
  // Extensions: best M seen (strictly greater wins) and its cell.
  int64_t best;
  int64_t best_i, best_j;
  bool improved;
  // Set when both edges reached the start diagonal.
  bool collapsed;
  // Bridge: max(M, G) at the far corner after the last layer.
  int64_t corner;
};

inline int64_t max2(int64_t a, int64_t b) { return a > b ? a : b; }

inline int64_t gap_cell(int64_t g_a, int64_t g_b, int64_t m_a, int64_t m_b, int64_t go, int64_t ge) {
  return max2(ge + max2(g_a, g_b), go + max2(m_a, m_b));
}

[[noreturn]] void band_too_wide(int64_t cells) {
  fatal("* Error : \"alignment band of %ld diagonals does not fit the work buffer\"\n", static_cast<long>(cells));
}

// Runs the layers of one call. TrackBest: extensions record their best M cell.
template <int Dir, bool TrackBest>
void run_band(const Scoring& scoring, BandRun& run, int64_t* buffer) {
  // Row pointers: the query-ahead cells look up a row per cell, and a
  // pointer load is one step less than the row's address arithmetic.
  const int64_t* rows[kLetterCodes];
  for (int64_t r = 0; r < kLetterCodes; ++r) rows[r] = scoring.matrix[r];
  const int64_t go = scoring.gap_open;
  const int64_t ge = scoring.gap_extend;
  const int8_t* Q = run.Q;
  const int8_t* T = run.T;
  const int64_t q0 = run.q0;
  const int64_t t0 = run.t0;
  const int64_t qlim = run.qlim;
  const int64_t tlim = run.tlim;
  const int64_t P = run.P;
  int64_t lo = run.lo;
  int64_t hi = run.hi;

  const int64_t B = hi - lo + 1;
  if (B > (kBuffer01Cells + 1) / 4) band_too_wide(B);
  // Pointers shifted by -lo so that they are indexed by diagonal; lo <= 0, so
  // they stay inside the buffer.
  int64_t* Mp = buffer - lo;
  int64_t* Mc = Mp + B;
  int64_t* Gp = Mc + B;
  int64_t* Gc = Gp + B;

  // Layer 0: only the corner matches; the axis cells are one gap run each.
  for (int64_t d = lo; d <= hi; ++d) Mp[d] = Mc[d] = Gp[d] = Gc[d] = kAbsent;
  Mp[0] = 0;
  for (int64_t d = 1; d <= std::min(hi, tlim); ++d) Gp[d] = go + (d - 1) * ge;
  for (int64_t d = -1; d >= std::max(lo, -qlim); --d) Gp[d] = go + (-d - 1) * ge;

  // Query is the short side when its limit is smaller: its cells (d < 0) come
  // first, farthest first; otherwise the text cells (d > 0) come first.
  const bool query_short = qlim < tlim;
  const int64_t layers = std::min(qlim, tlim);

  int64_t r = 1;
  for (; r <= layers; ++r) {
    // Diagonals whose layer-r cell lies within the limits.
    const int64_t a = std::max(lo, r - qlim);
    const int64_t b = std::min(hi, tlim - r);

    // 1. M. Query-ahead cells (d < 0) share the text letter of index r.
    {
      const int64_t ti = t0 + Dir * r;
      const int8_t* tptr = T + ti;
      const int8_t t = *tptr;
      for (int64_t d = lo; d < a; ++d) Mc[d] = kAbsent;
      for (int64_t d = a; d < 0; ++d) {
        const int64_t qi = q0 + Dir * (r - d);
        const int64_t s = (Q + qi == tptr) ? kAbsent : rows[Q[qi]][t];
        Mc[d] = max2(Mp[d], Gp[d]) + s;
      }
    }
    {
      // Text-ahead cells (d >= 0) share the query letter of index r.
      const int64_t qi = q0 + Dir * r;
      const int8_t* qptr = Q + qi;
      const int64_t* row = rows[*qptr];
      for (int64_t d = 0; d <= b; ++d) {
        const int64_t ti = t0 + Dir * (r + d);
        const int64_t s = (qptr == T + ti) ? kAbsent : row[T[ti]];
        Mc[d] = max2(Mp[d], Gp[d]) + s;
      }
      for (int64_t d = b + 1; d <= hi; ++d) Mc[d] = kAbsent;
    }

    if constexpr (TrackBest) {
      // The first cell in layer order wins ties, and only a strictly greater
      // value replaces the best of earlier layers.
      int64_t layer_best = run.best;
      int64_t layer_d = 0;
      bool found = false;
      if (query_short) {
        for (int64_t d = a; d <= b; ++d)
          if (Mc[d] > layer_best) layer_best = Mc[d], layer_d = d, found = true;
      } else {
        for (int64_t d = b; d >= a; --d)
          if (Mc[d] > layer_best) layer_best = Mc[d], layer_d = d, found = true;
      }
      if (found) {
        run.best = layer_best;
        run.best_i = layer_d >= 0 ? r : r - layer_d;
        run.best_j = layer_d >= 0 ? r + layer_d : r;
        run.improved = true;
      }
    }

    // 2. Prune the edges: a diagonal goes when its cells of this layer and of
    // the previous one are both below P (cells beyond the limits always are).
    while (lo < 0) {
      const bool cur_below = lo < r - qlim || Mc[lo] < P;
      const bool prev_below = lo < r - 1 - qlim || Mp[lo] < P;
      if (!(cur_below && prev_below)) break;
      Mp[lo] = Mc[lo] = Gp[lo] = Gc[lo] = kAbsent;
      ++lo;
    }
    while (hi > 0) {
      const bool cur_below = hi > tlim - r || Mc[hi] < P;
      const bool prev_below = hi > tlim - r + 1 || Mp[hi] < P;
      if (!(cur_below && prev_below)) break;
      Mp[hi] = Mc[hi] = Gp[hi] = Gc[hi] = kAbsent;
      --hi;
    }

    // 3. Nothing left but the start diagonal.
    if (lo == 0 && hi == 0) {
      run.collapsed = true;
      break;
    }

    // 4. G, from the corner outward. Index +-1 always exists (the initial
    // band reaches at least +-1) and holds absent once pruned; beyond an edge
    // everything is absent, so the edge cell's farther neighbour is absent.
    Gc[0] = gap_cell(Gp[1], Gp[-1], Mp[1], Mp[-1], go, ge);
    {
      const int64_t last = std::min(hi, b);
      const int64_t inner = std::min(last, hi - 1);
      for (int64_t d = 1; d <= inner; ++d) Gc[d] = gap_cell(Gp[d + 1], Gc[d - 1], Mp[d + 1], Mc[d - 1], go, ge);
      if (last == hi && hi >= 1) Gc[hi] = gap_cell(kAbsent, Gc[hi - 1], kAbsent, Mc[hi - 1], go, ge);
      for (int64_t d = last + 1; d <= hi; ++d) Gc[d] = kAbsent;
    }
    {
      const int64_t last = std::max(lo, a);
      const int64_t inner = std::max(last, lo + 1);
      for (int64_t d = -1; d >= inner; --d) Gc[d] = gap_cell(Gc[d + 1], Gp[d - 1], Mc[d + 1], Mp[d - 1], go, ge);
      if (last == lo && lo <= -1) Gc[lo] = gap_cell(Gc[lo + 1], kAbsent, Mc[lo + 1], kAbsent, go, ge);
      for (int64_t d = last - 1; d >= lo; --d) Gc[d] = kAbsent;
    }

    // 5. This layer becomes the previous one.
    std::swap(Mp, Mc);
    std::swap(Gp, Gc);
  }

  if constexpr (!TrackBest) {
    // The bridge's far corner lies on diagonal tlen - qlen, inside the band.
    if (run.collapsed) return;
    const int64_t far = tlim - qlim;
    run.corner = max2(Mp[far], Gp[far]);
  }
}

}  // namespace

int64_t gap_bridge_score(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qlen, const int8_t* T,
                         int64_t tp, int64_t tlen, int64_t limit, int64_t* buffer) {
  const int64_t spare = scoring.delta + 1;
  BandRun run{};
  run.Q = Q;
  run.q0 = qp - 1;
  run.T = T;
  run.t0 = tp - 1;
  run.qlim = qlen;
  run.tlim = tlen;
  run.lo = std::min<int64_t>(0, tlen - qlen) - spare;
  run.hi = std::max<int64_t>(0, tlen - qlen) + spare;
  run.P = -limit;
  run_band<+1, false>(scoring, run, buffer);
  return run.collapsed ? -limit : run.corner;
}

void right_xdrop_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                           int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout,
                           int64_t* buffer) {
  const int64_t spare = scoring.delta + 1;
  BandRun run{};
  run.Q = Q;
  run.q0 = qp - 1;
  run.T = T;
  run.t0 = tp - 1;
  run.qlim = qroom;
  run.tlim = troom;
  run.lo = -spare;
  run.hi = spare;
  run.P = -X;
  run.best = *best;
  run_band<+1, true>(scoring, run, buffer);
  if (run.improved) {
    *best = run.best;
    *qout = qp + run.best_i;
    *tout = tp + run.best_j;
  }
}

void left_xdrop_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                          int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout,
                          int64_t* buffer) {
  const int64_t spare = scoring.delta + 1;
  BandRun run{};
  run.Q = Q;
  run.q0 = qp;
  run.T = T;
  run.t0 = tp;
  run.qlim = qroom;
  run.tlim = troom;
  run.lo = -spare;
  run.hi = spare;
  run.P = -X;
  run.best = *best;
  run_band<-1, true>(scoring, run, buffer);
  if (run.improved) {
    *best = run.best;
    *qout = qp - run.best_i;
    *tout = tp - run.best_j;
  }
}

// ---------------------------------------------------------------------------
// Fast extensions: an ungapped walk away from the chain end that may hop to a
// neighbouring diagonal (shifts 0, +1, -1, ..., +delta, -delta), restarting
// from the best point so far at the cost of one gap run. The stop level is
// -X, the chain end's own level, not best - X.
// ---------------------------------------------------------------------------
namespace {

// MayMeet: the query and text letters of the call overlap in memory, so a
// walk must stop at a letter paired with itself; otherwise that test is left
// out of the loop.
template <int Dir, bool MayMeet>
void fast_walks(const Scoring& scoring, const int8_t* Q, int64_t qp, const int8_t* T, int64_t tp, int64_t n, int64_t X,
                int64_t* best_io, int64_t* qout, int64_t* tout) {
  const int64_t delta = scoring.delta;
  const int64_t go = scoring.gap_open;
  const int64_t ge = scoring.gap_extend;
  const int64_t* const sm = scoring.matrix.flat();  // [query][text] at 32 q + t

  int64_t best = *best_io;
  int64_t best_shift = 0;
  int64_t restart = 0;
  for (int64_t step = 0; step <= 2 * delta; ++step) {
    const int64_t s = step == 0 ? 0 : ((step & 1) ? (step + 1) / 2 : -(step / 2));
    int64_t score = 0;
    if (s != 0) score = best + go + (s > best_shift ? s - best_shift : best_shift - s) * ge;
    // On the left a new diagonal starts one letter beyond the best point, on
    // the right again at the letter of the best point itself.
    const int64_t k0 = Dir > 0 ? restart : restart + 1;
    if (k0 >= n) break;
    const int8_t* q = Q + (qp + Dir * k0);
    const int8_t* t = T + (Dir > 0 ? tp + s + k0 : tp - s - k0);
    for (int64_t k = k0;; ++k, q += Dir, t += Dir) {
      score += sm[32 * *q + *t];
      if (score < -X) break;
      if (MayMeet && q == t) break;
      if (score > best) {
        best = score;
        *qout = Dir > 0 ? qp + k + 1 : qp - k;
        *tout = Dir > 0 ? tp + s + k + 1 : tp - s - k;
        best_shift = s;
        restart = k;
      }
      if (k + 1 == n) {
        *best_io = best;
        return;
      }
    }
  }
  *best_io = best;
}

template <int Dir>
void fast_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T, int64_t tp,
                    int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout) {
  const int64_t delta = scoring.delta;
  const int64_t n = std::min(qroom, troom) - delta;
  if (n <= 0) return;
  // The letters the walks may read: query qp + Dir k, text tp + Dir (s + k),
  // 0 <= k < n, |s| <= delta.
  const auto at = [](const int8_t* p) { return reinterpret_cast<uintptr_t>(p); };
  const int8_t* q_lo = Dir > 0 ? Q + qp : Q + qp - (n - 1);
  const int8_t* q_hi = Dir > 0 ? Q + qp + (n - 1) : Q + qp;
  const int8_t* t_lo = Dir > 0 ? T + tp - delta : T + tp - delta - (n - 1);
  const int8_t* t_hi = Dir > 0 ? T + tp + delta + (n - 1) : T + tp + delta;
  if (at(q_lo) <= at(t_hi) && at(t_lo) <= at(q_hi))
    fast_walks<Dir, true>(scoring, Q, qp, T, tp, n, X, best, qout, tout);
  else fast_walks<Dir, false>(scoring, Q, qp, T, tp, n, X, best, qout, tout);
}

}  // namespace

void left_fast_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                         int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout) {
  fast_extension<-1>(scoring, Q, qp, qroom, T, tp, troom, X, best, qout, tout);
}

void right_fast_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                          int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout) {
  fast_extension<+1>(scoring, Q, qp, qroom, T, tp, troom, X, best, qout, tout);
}
