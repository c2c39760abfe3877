#include "hits/extension.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/assembly_output.h"
#include "common/failure.h"
#include "common/letter_codes.h"
#include "hits/lanes16.h"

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

// ---------------------------------------------------------------------------
// The vectorised bridge: the same layers on 16-bit cells, 32 lanes in two
// AVX2 registers. Lane k holds diagonal lo - 1 + k of the first band; every
// lane outside the band in force and outside the limits is set absent in
// each layer, and lanes moved in from beyond the 32 are absent, so every
// lane reads absent neighbours beyond an edge as the 64-bit band does.
//
// Every cell within the limits has the value the 64-bit band gives it: its
// M comes from the cell before it on its own diagonal, which lay within the
// limits and the band one layer earlier, so by induction from the corner
// and the axis cells each is reached by a path of real steps and its
// maximum never comes from an absent term; absent values are set anew in
// every layer and never drift. The bound on step size times letters keeps
// real values within 8000, far above the absent value.
// The letter scores of a layer come from byte tables, the text-ahead lanes
// (d >= 0) from the row of the layer's query letter indexed by the text
// letters of their diagonals, the query-ahead lanes from the column of the
// layer's text letter; the letters of each diagonal come from local copies
// (the query reversed) so that a whole layer is two unaligned loads.
// ---------------------------------------------------------------------------
constexpr int64_t kWideLanes = 32;
constexpr int16_t kShortAbsent = -16384;
constexpr int64_t kShortRange = 8000;  // bound on |real value| and |limit|
constexpr int64_t kShortLetters = 512;  // bound on qlen and on tlen

// Letters of the lanes: the text letter of lane k in layer r is T[t0 + r +
// lo0 - 1 + k] = text[r + k]; the query letter Q[q0 + r - lo0 + 1 - k] =
// query[base - r + k]. Letters outside the stretches read as 0 (their lanes
// are outside the limits).
struct ShortLetters {
  alignas(32) int8_t text[kShortLetters + 2 * kWideLanes + 32];
  alignas(32) int8_t query[kShortLetters + 2 * kWideLanes + 32];
};

__attribute__((target("avx2"))) inline __m256i lookup32(const int8_t* table, __m256i letters) {
  const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  const __m256i hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table + 16)));
  // Letters are below 32: bit 4 picks the half, moved to each byte's top bit.
  const __m256i pick = _mm256_slli_epi16(letters, 3);
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(lo, letters), _mm256_shuffle_epi8(hi, letters), pick);
}

// Lanes whose diagonal lies in from .. to.
__attribute__((target("avx2"))) inline __m256i within(__m256i diag, int64_t from, int64_t to) {
  return _mm256_and_si256(_mm256_cmpgt_epi16(diag, _mm256_set1_epi16(static_cast<int16_t>(from - 1))),
                          _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(to + 1)), diag));
}

// The 32 lanes of x0 (lanes 0 .. 15) and x1 (16 .. 31) moved S lanes up
// (lane k takes lane k - S) or down (lane k takes lane k + S), the lanes
// left empty taking fill.
template <int S>
__attribute__((target("avx2"))) inline void lanes_up(__m256i& x0, __m256i& x1, __m256i fill) {
  if constexpr (S == 16) {
    x1 = x0;
    x0 = fill;
  } else if constexpr (S == 8) {
    x1 = _mm256_permute2x128_si256(x1, x0, 0x03);
    x0 = _mm256_permute2x128_si256(x0, fill, 0x02);
  } else {
    x1 = _mm256_alignr_epi8(x1, _mm256_permute2x128_si256(x1, x0, 0x03), 16 - 2 * S);
    x0 = _mm256_alignr_epi8(x0, _mm256_permute2x128_si256(x0, fill, 0x02), 16 - 2 * S);
  }
}

template <int S>
__attribute__((target("avx2"))) inline void lanes_down(__m256i& x0, __m256i& x1, __m256i fill) {
  if constexpr (S == 16) {
    x0 = x1;
    x1 = fill;
  } else if constexpr (S == 8) {
    x0 = _mm256_permute2x128_si256(x0, x1, 0x21);
    x1 = _mm256_permute2x128_si256(x1, fill, 0x21);
  } else {
    x0 = _mm256_alignr_epi8(_mm256_permute2x128_si256(x0, x1, 0x21), x0, 2 * S);
    x1 = _mm256_alignr_epi8(_mm256_permute2x128_si256(x1, fill, 0x21), x1, 2 * S);
  }
}

// One step of the gap runs: each lane takes the better of itself and the
// lane S nearer the corner plus S extensions (u: the text-ahead side, runs
// up; w: the query-ahead side, runs down).
template <int S>
__attribute__((target("avx2"))) inline void run_step(__m256i& u0, __m256i& u1, __m256i& w0, __m256i& w1,
                                                     __m256i fill, int16_t ge) {
  const __m256i add = _mm256_set1_epi16(static_cast<int16_t>(S * ge));
  __m256i a0 = u0, a1 = u1, b0 = w0, b1 = w1;
  lanes_up<S>(a0, a1, fill);
  lanes_down<S>(b0, b1, fill);
  u0 = _mm256_max_epi16(u0, _mm256_add_epi16(a0, add));
  u1 = _mm256_max_epi16(u1, _mm256_add_epi16(a1, add));
  w0 = _mm256_max_epi16(w0, _mm256_add_epi16(b0, add));
  w1 = _mm256_max_epi16(w1, _mm256_add_epi16(b1, add));
}

// Bit k set for each lane k of the 32 whose 16-bit value is all ones.
using ::lane_bits;
__attribute__((target("avx2"))) inline uint32_t lane_bits(__m256i m0, __m256i m1) {
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(m0, m1), 0xD8);
  return static_cast<uint32_t>(_mm256_movemask_epi8(packed));
}

__attribute__((target("avx2"))) inline __m256i load(const int16_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// The bridge's result from its far corner cell: a real score, or absent when
// its diagonal was pruned. False: the 64-bit band decides (cannot happen).
inline bool corner_result(int16_t corner, int64_t* result) {
  if (corner == kShortAbsent) {
    *result = kAbsent;
    return true;
  }
  if (corner < kShortAbsent / 2) return false;
  *result = corner;
  return true;
}

// One register of 16 lanes moved S lanes up or down, as lanes_up and
// lanes_down move the first and the second of two.
template <int S>
__attribute__((target("avx2"))) inline __m256i lane_up(__m256i x, __m256i fill) {
  if constexpr (S == 8) return _mm256_permute2x128_si256(x, fill, 0x02);
  else return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(x, fill, 0x02), 16 - 2 * S);
}

template <int S>
__attribute__((target("avx2"))) inline __m256i lane_down(__m256i x, __m256i fill) {
  if constexpr (S == 8) return _mm256_permute2x128_si256(x, fill, 0x21);
  else return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, fill, 0x21), x, 2 * S);
}

template <int S>
__attribute__((target("avx2"))) inline void run_step(__m256i& u, __m256i& w, __m256i fill, int16_t ge) {
  const __m256i add = _mm256_set1_epi16(static_cast<int16_t>(S * ge));
  u = _mm256_max_epi16(u, _mm256_add_epi16(lane_up<S>(u, fill), add));
  w = _mm256_max_epi16(w, _mm256_add_epi16(lane_down<S>(w, fill), add));
}


__attribute__((target("avx2"))) inline __m128i lookup16(const int8_t* table, __m128i letters) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(table));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(table + 16));
  return _mm_blendv_epi8(_mm_shuffle_epi8(lo, letters), _mm_shuffle_epi8(hi, letters), _mm_slli_epi16(letters, 3));
}

// A band on one register of 16 lanes, lane j holding diagonal lo0 + j: its
// constant lanes, and the pruning and gap steps of one layer, shared by the
// bridge's narrow layers and the X-drop extension.
struct OneRegister {
  __m256i vA, vgo, vge;
  __m256i diag;       // each lane's diagonal
  __m256i ahead;      // d > 0
  __m256i text_side;  // d >= 0
  __m256i corner;     // d == 0
  __m128i qmask;      // bytes of the query-ahead lanes (d < 0)
  int16_t ge;
  int64_t zero;  // lane of diagonal 0
};

__attribute__((target("avx2"))) inline OneRegister one_register(const Scoring& scoring, int64_t lo0) {
  OneRegister k;
  const __m256i zero_v = _mm256_setzero_si256();
  const __m256i lane0 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  k.ge = static_cast<int16_t>(scoring.gap_extend);
  k.vA = _mm256_set1_epi16(kShortAbsent);
  k.vgo = _mm256_set1_epi16(static_cast<int16_t>(scoring.gap_open));
  k.vge = _mm256_set1_epi16(k.ge);
  k.zero = -lo0;
  k.diag = _mm256_add_epi16(lane0, _mm256_set1_epi16(static_cast<int16_t>(lo0)));
  const __m256i minus = _mm256_cmpgt_epi16(zero_v, k.diag);
  k.qmask = _mm_packs_epi16(_mm256_castsi256_si128(minus), _mm256_extracti128_si256(minus, 1));
  k.ahead = _mm256_cmpgt_epi16(k.diag, zero_v);
  k.text_side = _mm256_cmpgt_epi16(k.diag, _mm256_set1_epi16(-1));
  k.corner = _mm256_cmpeq_epi16(k.diag, zero_v);
  return k;
}

// Prunes the edges lo .. hi toward diagonal 0 while the edge lanes' cells of
// this layer (Mc) and of the previous one (Mp) are below vP, every pruned
// lane set absent; false when both edges reached diagonal 0 (collapse).
__attribute__((target("avx2"), always_inline)) inline bool prune_lanes(const OneRegister& k, __m256i vP,
                                                                       __m256i& Mc, __m256i& Mp, __m256i& Gp,
                                                                       int64_t& lo, int64_t& hi) {
  const uint32_t below = lane_bits(_mm256_and_si256(_mm256_cmpgt_epi16(vP, Mc), _mm256_cmpgt_epi16(vP, Mp)));
  const int64_t old_lo = lo, old_hi = hi;
  if (lo < 0) {
    const uint32_t from_lo = ~below >> (lo + k.zero);  // lane lo + zero is bit 0
    const int64_t run = from_lo == 0 ? 32 : __builtin_ctz(from_lo);
    lo = std::min<int64_t>(lo + run, 0);
  }
  if (hi > 0) {
    const uint32_t from_hi = ~(below << (31 - (hi + k.zero)));  // lane hi + zero is bit 31
    const int64_t run = from_hi == 0 ? 32 : __builtin_clz(from_hi);
    hi = std::max<int64_t>(hi - run, 0);
  }
  if (lo == old_lo && hi == old_hi) return true;
  if (lo == 0 && hi == 0) return false;
  const __m256i keep = within(k.diag, lo, hi);
  Mc = pick16(keep, Mc, k.vA);
  Mp = pick16(keep, Mp, k.vA);
  Gp = pick16(keep, Gp, k.vA);
  return true;
}

// G of a layer from the previous layer's cells and this layer's M, within
// last_down .. last_up: each lane's own terms (the corner lane takes both
// sides), then the gap runs from the corner outward as prefix maxima.
__attribute__((target("avx2"), always_inline)) inline __m256i layer_gaps(const OneRegister& k, __m256i Mp,
                                                                         __m256i Gp, __m256i Mc, int64_t last_up,
                                                                         int64_t last_down) {
  const __m256i vA = k.vA, vgo = k.vgo, vge = k.vge;
  const __m256i le_up = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(last_up + 1)), k.diag);
  const __m256i ge_down = _mm256_cmpgt_epi16(k.diag, _mm256_set1_epi16(static_cast<int16_t>(last_down - 1)));
  const __m256i GpD = lane_down<1>(Gp, vA), GpU = lane_up<1>(Gp, vA);
  const __m256i MpD = lane_down<1>(Mp, vA), MpU = lane_up<1>(Mp, vA);
  const __m256i McD = lane_down<1>(Mc, vA), McU = lane_up<1>(Mc, vA);
  const __m256i at = pick16(k.corner, max16(add16(vge, max16(GpD, GpU)), add16(vgo, max16(MpD, MpU))), vA);
  const __m256i up = max16(add16(vge, GpD), add16(vgo, max16(MpD, McU)));
  const __m256i down = max16(add16(vge, GpU), add16(vgo, max16(MpU, McD)));
  __m256i u = max16(at, pick16(_mm256_and_si256(k.ahead, le_up), up, vA));
  __m256i w = max16(at, pick16(_mm256_andnot_si256(k.text_side, ge_down), down, vA));
  const int64_t reach = std::max(last_up, -last_down);
  run_step<1>(u, w, vA, k.ge);
  if (reach > 1) run_step<2>(u, w, vA, k.ge);
  if (reach > 3) run_step<4>(u, w, vA, k.ge);
  if (reach > 7) run_step<8>(u, w, vA, k.ge);
  return pick16(_mm256_and_si256(ge_down, le_up), max16(u, w), vA);
}

// The layers from `r` on of a band lo .. hi of at most 16 diagonals: lane j
// holds diagonal lo + j, and every lane beyond the band is absent in the two
// registers too, so the layers run on one register of 16 lanes, the shifts
// filling in absent values as beyond the 32. Mp, Gp: the previous layer's
// cells in those lanes; the letters are the two registers' own, read from
// the band's first lane on.
struct NarrowLayers {
  const Scoring* scoring;
  const ByteScores* bytes;
  const int8_t* Q;
  int64_t q0;
  const int8_t* T;
  int64_t t0;
  int64_t qlim, tlim, layers, limit;
  const int8_t* text;   // the lanes' text letters of layer r at text + r
  const int8_t* query;  // their query letters at query - r
};

__attribute__((target("avx2"))) bool narrow_layers(const NarrowLayers& n, int64_t r, int64_t lo, int64_t hi,
                                                   __m256i Mp, __m256i Gp, int64_t* result) {
  constexpr int16_t A = kShortAbsent;
  const ByteScores& bytes = *n.bytes;
  const OneRegister k = one_register(*n.scoring, lo);  // lane j holds diagonal lo + j of the entry
  const int64_t zero = k.zero;
  const __m256i vP = _mm256_set1_epi16(static_cast<int16_t>(-n.limit));

  for (; r <= n.layers; ++r) {
    const int64_t a = std::max(lo, r - n.qlim);
    const int64_t b = std::min(hi, n.tlim - r);

    const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n.text + r));
    const __m128i ql = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n.query - r));
    const __m128i s8 = _mm_blendv_epi8(lookup16(bytes.by_query[n.Q[n.q0 + r]], tl),
                                       lookup16(bytes.by_text[n.T[n.t0 + r]], ql), k.qmask);
    __m256i Mc = pick16(within(k.diag, a, b), add16(max16(Mp, Gp), _mm256_cvtepi8_epi16(s8)), k.vA);
    if (!prune_lanes(k, vP, Mc, Mp, Gp, lo, hi)) {
      *result = -n.limit;
      return true;
    }
    Gp = layer_gaps(k, Mp, Gp, Mc, std::min(hi, b), std::max(lo, a));
    Mp = Mc;
  }

  // A far diagonal outside the register lies outside the band: absent.
  const int64_t far = zero + n.tlim - n.qlim;
  if (far < 0 || far >= 16) return corner_result(A, result);
  alignas(32) int16_t cells[2][16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(cells[0]), Mp);
  _mm256_store_si256(reinterpret_cast<__m256i*>(cells[1]), Gp);
  return corner_result(std::max(cells[0][far], cells[1][far]), result);
}

// The X-drop extension's layers on 16-bit cells in one register: lane j
// holds diagonal j - spare of the band -spare .. spare (delta at most 7).
// The same layers, pruning, edges and best cell as run_band<Dir, true>: the
// best of a layer is its largest cell within the limits, the first in the
// layer order among equals (lowest diagonal first when the query is the
// short side), taken only when greater than the best so far. Returns false,
// leaving `run` as it was, when the call does not fit: a wider band, a
// stretch over kShortLetters, scores, X or the best beyond kShortRange, or
// letter stretches that overlap in memory (a self comparison).
template <int Dir>
__attribute__((target("avx2"))) bool short_xdrop(const Scoring& scoring, const ByteScores& bytes, BandRun& run) {
  const int64_t spare = run.hi;
  const int64_t qlim = run.qlim, tlim = run.tlim, X = -run.P;
  if (run.lo != -spare || 2 * spare + 1 > 16 || qlim > kShortLetters || tlim > kShortLetters) return false;
  if (bytes.step * (qlim + tlim + kWideLanes) > kShortRange || X < 0 || X > kShortRange || run.best < 0 ||
      run.best > kShortRange)
    return false;
  const auto at = [](const int8_t* p) { return reinterpret_cast<uintptr_t>(p); };
  // Letter i of the query is Q[q0 + Dir i], i = 1 .. qlim; of the text T[t0 + Dir j].
  const int8_t* q_first = Dir > 0 ? run.Q + run.q0 + 1 : run.Q + run.q0 - qlim;
  const int8_t* t_first = Dir > 0 ? run.T + run.t0 + 1 : run.T + run.t0 - tlim;
  if (qlim > 0 && tlim > 0 && at(q_first) < at(t_first + tlim) && at(t_first) < at(q_first + qlim)) return false;

  const int64_t layers = std::min(qlim, tlim);
  // text[8 + j] holds text letter j; query[B - i] query letter i, so that a
  // layer's lanes read text[8 + r - spare ..] and query[B - r - spare ..].
  // Most extensions of chance chains end within a few layers: the letters
  // are copied 32 at a time as the layers reach them (0 beyond a stretch).
  constexpr int64_t B = kShortLetters + 64;
  ShortLetters letters;
  std::memset(letters.text, 0, 9);
  std::memset(letters.query + B, 0, 9);
  int64_t filled = 0;
  // Letters k = filled + 1 .. filled + 32 of each side, 0 beyond its stretch:
  // the side read in its own order is one block copy, the other reversed.
  const auto fill = [&]() {
    const int64_t k = filled + 1;
    const int64_t nt = std::clamp<int64_t>(tlim - filled, 0, 32), nq = std::clamp<int64_t>(qlim - filled, 0, 32);
    int8_t* const text_to = letters.text + 8 + k;        // letters k .. k + 31, ascending
    int8_t* const query_to = letters.query + B - k - 31;  // letters k + 31 .. k, ascending addresses
    const __m128i none = _mm_setzero_si128();  // SSE2: the lambda is not compiled for AVX2
    for (int8_t* block : {text_to, text_to + 16, query_to, query_to + 16})
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block), none);
    for (int64_t j = 0; j < nt; ++j) text_to[j] = run.T[run.t0 + Dir * (k + j)];
    for (int64_t i = 0; i < nq; ++i) query_to[31 - i] = run.Q[run.q0 + Dir * (k + i)];
    filled += 32;
  };

  const OneRegister band = one_register(scoring, -spare);
  const __m256i vA = band.vA, diag = band.diag;
  const __m256i vP = _mm256_set1_epi16(static_cast<int16_t>(run.P));
  int64_t lo = -spare, hi = spare;

  // Layer 0: the corner matches; the axis cells within the limits are one
  // gap run each, go + (|d| - 1) ge.
  __m256i Mp = pick16(band.corner, _mm256_setzero_si256(), vA);
  __m256i Gp;
  {
    const __m256i run_length = _mm256_sub_epi16(_mm256_abs_epi16(diag), _mm256_set1_epi16(1));
    const __m256i g = add16(band.vgo, _mm256_mullo_epi16(run_length, band.vge));
    Gp = pick16(_mm256_andnot_si256(band.corner, within(diag, std::max(lo, -qlim), std::min(hi, tlim))), g, vA);
  }

  const bool query_short = qlim < tlim;
  int64_t best = run.best, best_i = run.best_i, best_j = run.best_j;
  bool improved = false, collapsed = false;
  for (int64_t r = 1; r <= layers; ++r) {
    const int64_t a = std::max(lo, r - qlim);
    const int64_t b = std::min(hi, tlim - r);

    if (r + 16 > filled) fill();
    const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters.text + 8 + r - spare));
    const __m128i ql = _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters.query + B - r - spare));
    const __m128i s8 = _mm_blendv_epi8(lookup16(bytes.by_query[letters.query[B - r]], tl),
                                       lookup16(bytes.by_text[letters.text[8 + r]], ql), band.qmask);
    __m256i Mc = pick16(within(diag, a, b), add16(max16(Mp, Gp), _mm256_cvtepi8_epi16(s8)), vA);

    // The layer's best, before pruning: the first in layer order among equals.
    {
      const int64_t layer_best = highest(Mc);
      if (layer_best > best) {
        const uint32_t equal = lane_bits(_mm256_cmpeq_epi16(Mc, _mm256_set1_epi16(static_cast<int16_t>(layer_best))));
        const int64_t lane = query_short ? __builtin_ctz(equal) : 31 - __builtin_clz(equal);
        const int64_t d = lane - band.zero;
        best = layer_best;
        best_i = d >= 0 ? r : r - d;
        best_j = d >= 0 ? r + d : r;
        improved = true;
      }
    }

    if (!prune_lanes(band, vP, Mc, Mp, Gp, lo, hi)) {
      collapsed = true;
      break;
    }
    Gp = layer_gaps(band, Mp, Gp, Mc, std::min(hi, b), std::max(lo, a));
    Mp = Mc;
  }
  run.best = best;
  run.best_i = best_i;
  run.best_j = best_j;
  run.improved = improved;
  run.collapsed = collapsed;
  return true;
}

// Returns false when the bridge must run on the 64-bit band; lo0 and hi0 are
// that band's diagonals.
__attribute__((target("avx2"))) bool short_bridge(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q,
                                                  int64_t q0, const int8_t* T, int64_t t0, int64_t qlim, int64_t tlim,
                                                  int64_t lo0, int64_t hi0, int64_t limit, int64_t* result) {
  const int64_t B = hi0 - lo0 + 1;
  if (B + 2 > kWideLanes || qlim > kShortLetters || tlim > kShortLetters) return false;
  if (bytes.step * (qlim + tlim + kWideLanes) > kShortRange || limit > kShortRange || limit < -kShortRange)
    return false;
  const auto at = [](const int8_t* p) { return reinterpret_cast<uintptr_t>(p); };
  if (qlim > 0 && tlim > 0 && at(Q + q0 + 1) < at(T + t0 + 1 + tlim) && at(T + t0 + 1) < at(Q + q0 + 1 + qlim))
    return false;

  constexpr int16_t A = kShortAbsent;
  const int16_t go = static_cast<int16_t>(scoring.gap_open);
  const int16_t ge = static_cast<int16_t>(scoring.gap_extend);
  int64_t lo = lo0, hi = hi0;
  const int64_t zero = 1 - lo0;  // lane of diagonal 0
  const int64_t layers = std::min(qlim, tlim);

  // The letters the layers read: text[1 .. layers + 31], query[base -
  // layers .. base + 31].
  ShortLetters letters;
  const int64_t text_shift = lo0 - 1;  // text[j] holds T[t0 + j + text_shift]
  std::memset(letters.text, 0, static_cast<size_t>(layers + kWideLanes + 1));
  if (tlim > 0) {
    // Letter indexes 1 .. tlim sit at j = 1 - text_shift ..; only those below
    // layers + 32 are ever read.
    const int64_t from = 1 - text_shift;
    const int64_t n = std::min<int64_t>(tlim, layers + kWideLanes - from + 1);
    if (n > 0) std::memcpy(letters.text + from, T + t0 + 1, static_cast<size_t>(n));
  }
  const int64_t base = qlim + kWideLanes;
  std::memset(letters.query + base - layers, 0, static_cast<size_t>(layers + kWideLanes));
  {
    // query[m] holds Q[q0 + i] with i = base - m + 1 - lo0, for i in 1 .. qlim.
    const int64_t m_lo = base - layers, m_hi = base + kWideLanes - 1;
    for (int64_t i = std::max<int64_t>(1, base - m_hi + 1 - lo0); i <= std::min<int64_t>(qlim, base - m_lo + 1 - lo0);
         ++i)
      letters.query[base + 1 - lo0 - i] = Q[q0 + i];
  }

  const __m256i lane0 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i diag0 = _mm256_add_epi16(lane0, _mm256_set1_epi16(static_cast<int16_t>(lo0 - 1)));
  const __m256i diag1 = _mm256_add_epi16(diag0, _mm256_set1_epi16(16));
  // Bytes of the query-ahead lanes (d < 0), in lane order.
  const __m256i qmask = _mm256_permute4x64_epi64(
      _mm256_packs_epi16(_mm256_cmpgt_epi16(_mm256_setzero_si256(), diag0), _mm256_cmpgt_epi16(_mm256_setzero_si256(), diag1)), 0xD8);
  const __m256i vA = _mm256_set1_epi16(A);
  const __m256i vgo = _mm256_set1_epi16(go);
  const __m256i vge = _mm256_set1_epi16(ge);
  const __m256i vP = _mm256_set1_epi16(static_cast<int16_t>(-limit));
  const __m256i zero_v = _mm256_setzero_si256();
  const __m256i minus_one = _mm256_set1_epi16(-1);
  const __m256i ahead0 = _mm256_cmpgt_epi16(diag0, zero_v), ahead1 = _mm256_cmpgt_epi16(diag1, zero_v);
  const __m256i text_side0 = _mm256_cmpgt_epi16(diag0, minus_one);
  const __m256i text_side1 = _mm256_cmpgt_epi16(diag1, minus_one);
  const __m256i corner0 = _mm256_cmpeq_epi16(diag0, zero_v), corner1 = _mm256_cmpeq_epi16(diag1, zero_v);

  // Layer 0: the corner matches; the axis cells within the limits are one
  // gap run each, go + (|d| - 1) ge.
  __m256i Mp0 = pick16(corner0, zero_v, vA), Mp1 = pick16(corner1, zero_v, vA);
  __m256i Gp0, Gp1;
  {
    const __m256i axis_from = _mm256_set1_epi16(static_cast<int16_t>(std::max(lo, -qlim) - 1));
    const __m256i axis_to = _mm256_set1_epi16(static_cast<int16_t>(std::min(hi, tlim) + 1));
    const __m256i run0 = _mm256_sub_epi16(_mm256_abs_epi16(diag0), _mm256_set1_epi16(1));
    const __m256i run1 = _mm256_sub_epi16(_mm256_abs_epi16(diag1), _mm256_set1_epi16(1));
    const __m256i g0 = add16(vgo, _mm256_mullo_epi16(run0, vge));
    const __m256i g1 = add16(vgo, _mm256_mullo_epi16(run1, vge));
    const __m256i on0 = _mm256_andnot_si256(
        corner0, _mm256_and_si256(_mm256_cmpgt_epi16(diag0, axis_from), _mm256_cmpgt_epi16(axis_to, diag0)));
    const __m256i on1 = _mm256_andnot_si256(
        corner1, _mm256_and_si256(_mm256_cmpgt_epi16(diag1, axis_from), _mm256_cmpgt_epi16(axis_to, diag1)));
    Gp0 = pick16(on0, g0, vA);
    Gp1 = pick16(on1, g1, vA);
  }

  for (int64_t r = 1; r <= layers; ++r) {
    // A band of at most 16 diagonals fits one register: its layers run there.
    const int64_t shift = lo - lo0 + 1;  // lane of diagonal lo
    if (hi - lo < 16 && shift <= kWideLanes - 16) {
      alignas(32) int16_t cells[2][kWideLanes];
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells[0]), Mp0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells[0] + 16), Mp1);
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells[1]), Gp0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(cells[1] + 16), Gp1);
      const NarrowLayers narrow{&scoring, &bytes, Q,     q0,     T, t0, qlim, tlim, layers, limit,
                                letters.text + shift, letters.query + base + shift};
      return narrow_layers(narrow, r, lo, hi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells[0] + shift)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells[1] + shift)), result);
    }
    const int64_t a = std::max(lo, r - qlim);
    const int64_t b = std::min(hi, tlim - r);

    // 1. Letter scores, then M.
    __m256i Mc0, Mc1;
    {
      const __m256i tl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(letters.text + r));
      const __m256i ql = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(letters.query + base - r));
      const __m256i by_row = lookup32(bytes.by_query[Q[q0 + r]], tl);
      const __m256i by_col = lookup32(bytes.by_text[T[t0 + r]], ql);
      const __m256i s8 = _mm256_blendv_epi8(by_row, by_col, qmask);
      const __m256i s0 = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(s8));
      const __m256i s1 = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(s8, 1));
      Mc0 = pick16(within(diag0, a, b), add16(max16(Mp0, Gp0), s0), vA);
      Mc1 = pick16(within(diag1, a, b), add16(max16(Mp1, Gp1), s1), vA);
    }

    // 2. Prune the edges: from each edge toward the start diagonal, the
    // lanes whose cells of this layer and of the previous one are below P
    // (outside the limits every cell is absent, so below).
    {
      const uint32_t below = lane_bits(_mm256_and_si256(_mm256_cmpgt_epi16(vP, Mc0), _mm256_cmpgt_epi16(vP, Mp0)),
                                       _mm256_and_si256(_mm256_cmpgt_epi16(vP, Mc1), _mm256_cmpgt_epi16(vP, Mp1)));
      const int64_t old_lo = lo, old_hi = hi;
      if (lo < 0) {
        const uint32_t from_lo = ~below >> (lo + zero);  // lane lo + zero is bit 0
        const int64_t run = from_lo == 0 ? 32 : __builtin_ctz(from_lo);
        lo = std::min<int64_t>(lo + run, 0);
      }
      if (hi > 0) {
        const uint32_t from_hi = ~(below << (31 - (hi + zero)));  // lane hi + zero is bit 31
        const int64_t run = from_hi == 0 ? 32 : __builtin_clz(from_hi);
        hi = std::max<int64_t>(hi - run, 0);
      }
      if (lo != old_lo || hi != old_hi) {
        if (lo == 0 && hi == 0) {
          *result = -limit;
          return true;
        }
        const __m256i keep0 = within(diag0, lo, hi), keep1 = within(diag1, lo, hi);
        Mc0 = pick16(keep0, Mc0, vA);
        Mc1 = pick16(keep1, Mc1, vA);
        Mp0 = pick16(keep0, Mp0, vA);
        Mp1 = pick16(keep1, Mp1, vA);
        Gp0 = pick16(keep0, Gp0, vA);
        Gp1 = pick16(keep1, Gp1, vA);
      }
    }

    // 3. G: each lane's own terms from the previous layer and this layer's
    // M (the corner lane takes both sides), then the gap runs from the
    // corner outward as prefix maxima in steps of 1, 2, 4, ... lanes: u
    // holds the text-ahead side (diagonals 0 .. last_up), w the query-ahead
    // side (last_down .. 0), every other lane absent. Beyond its own side
    // each stays absent, so their maximum joins the two.
    const int64_t last_up = std::min(hi, b);
    const int64_t last_down = std::max(lo, a);
    const __m256i up_end = _mm256_set1_epi16(static_cast<int16_t>(last_up + 1));
    const __m256i down_end = _mm256_set1_epi16(static_cast<int16_t>(last_down - 1));
    const __m256i le_up0 = _mm256_cmpgt_epi16(up_end, diag0), le_up1 = _mm256_cmpgt_epi16(up_end, diag1);
    const __m256i ge_down0 = _mm256_cmpgt_epi16(diag0, down_end), ge_down1 = _mm256_cmpgt_epi16(diag1, down_end);
    __m256i u0, u1, w0, w1;
    {
      __m256i GpD0 = Gp0, GpD1 = Gp1, GpU0 = Gp0, GpU1 = Gp1;
      __m256i MpD0 = Mp0, MpD1 = Mp1, MpU0 = Mp0, MpU1 = Mp1;
      __m256i McD0 = Mc0, McD1 = Mc1, McU0 = Mc0, McU1 = Mc1;
      lanes_down<1>(GpD0, GpD1, vA);  // lane k: diagonal d + 1
      lanes_up<1>(GpU0, GpU1, vA);    // lane k: diagonal d - 1
      lanes_down<1>(MpD0, MpD1, vA);
      lanes_up<1>(MpU0, MpU1, vA);
      lanes_down<1>(McD0, McD1, vA);
      lanes_up<1>(McU0, McU1, vA);
      const __m256i at0 = pick16(corner0, max16(add16(vge, max16(GpD0, GpU0)), add16(vgo, max16(MpD0, MpU0))), vA);
      const __m256i at1 = pick16(corner1, max16(add16(vge, max16(GpD1, GpU1)), add16(vgo, max16(MpD1, MpU1))), vA);
      const __m256i up0 = max16(add16(vge, GpD0), add16(vgo, max16(MpD0, McU0)));
      const __m256i up1 = max16(add16(vge, GpD1), add16(vgo, max16(MpD1, McU1)));
      const __m256i down0 = max16(add16(vge, GpU0), add16(vgo, max16(MpU0, McD0)));
      const __m256i down1 = max16(add16(vge, GpU1), add16(vgo, max16(MpU1, McD1)));
      u0 = max16(at0, pick16(_mm256_and_si256(ahead0, le_up0), up0, vA));
      u1 = max16(at1, pick16(_mm256_and_si256(ahead1, le_up1), up1, vA));
      w0 = max16(at0, pick16(_mm256_andnot_si256(text_side0, ge_down0), down0, vA));
      w1 = max16(at1, pick16(_mm256_andnot_si256(text_side1, ge_down1), down1, vA));
    }
    const int64_t reach = std::max(last_up, -last_down);
    run_step<1>(u0, u1, w0, w1, vA, ge);
    if (reach > 1) run_step<2>(u0, u1, w0, w1, vA, ge);
    if (reach > 3) run_step<4>(u0, u1, w0, w1, vA, ge);
    if (reach > 7) run_step<8>(u0, u1, w0, w1, vA, ge);
    if (reach > 15) run_step<16>(u0, u1, w0, w1, vA, ge);

    // 4. This layer becomes the previous one.
    Gp0 = pick16(_mm256_and_si256(ge_down0, le_up0), max16(u0, w0), vA);
    Gp1 = pick16(_mm256_and_si256(ge_down1, le_up1), max16(u1, w1), vA);
    Mp0 = Mc0;
    Mp1 = Mc1;
  }

  // The far corner: a real score, or absent when its diagonal was pruned.
  alignas(32) int16_t cells[2][kWideLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(cells[0]), Mp0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(cells[0] + 16), Mp1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(cells[1]), Gp0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(cells[1] + 16), Gp1);
  const int64_t far = zero + tlim - qlim;
  return corner_result(std::max(cells[0][far], cells[1][far]), result);
}

}  // namespace

void make_byte_scores(const Scoring& scoring, ByteScores* out) {
  *out = ByteScores{};
  int64_t step = std::max(-scoring.gap_open, -scoring.gap_extend);
  bool fits = step <= 127;
  for (int64_t q = 0; q < 32; ++q) {
    for (int64_t t = 0; t < 32; ++t) {
      const int64_t v = scoring.matrix[q][t];
      if (v < -127 || v > 127) fits = false;
      step = std::max(step, v < 0 ? -v : v);
      out->by_query[q][t] = static_cast<int8_t>(v);
      out->by_text[t][q] = static_cast<int8_t>(v);
    }
  }
  out->step = step;
  out->usable = fits && __builtin_cpu_supports("avx2");
  for (int64_t q = 0; q < 4; ++q)
    for (int64_t t = 0; t < 4; ++t) out->pairs[4 * q + t] = out->by_query[q][t];
  // Lower case a, c, g, t are codes 16 to 19.
  bool lower_as_upper = true;
  for (int64_t c = 16; c < 20; ++c)
    for (int64_t x = 0; x < 32; ++x)
      lower_as_upper = lower_as_upper && scoring.matrix[c][x] == scoring.matrix[c - 16][x] &&
                       scoring.matrix[x][c] == scoring.matrix[x][c - 16];
  out->pair_reject = lower_as_upper ? 0xEC : 0xFC;
}

int64_t gap_bridge_score(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp, int64_t qlen,
                         const int8_t* T, int64_t tp, int64_t tlen, int64_t limit, int64_t* buffer) {
  if (bytes != nullptr && bytes->usable) {
    const int64_t spare = scoring.delta + 1;
    int64_t result = 0;
    if (short_bridge(scoring, *bytes, Q, qp - 1, T, tp - 1, qlen, tlen, std::min<int64_t>(0, tlen - qlen) - spare,
                     std::max<int64_t>(0, tlen - qlen) + spare, limit, &result))
      return result;
  }
  return gap_bridge_score(scoring, Q, qp, qlen, T, tp, tlen, limit, buffer);
}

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
  right_xdrop_extension(scoring, nullptr, Q, qp, qroom, T, tp, troom, X, best, qout, tout, buffer);
}

void right_xdrop_extension(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp,
                           int64_t qroom, const int8_t* T, int64_t tp, int64_t troom, int64_t X, int64_t* best,
                           int64_t* qout, int64_t* tout, int64_t* buffer) {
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
  if (bytes == nullptr || !bytes->usable || !short_xdrop<+1>(scoring, *bytes, run))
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
  left_xdrop_extension(scoring, nullptr, Q, qp, qroom, T, tp, troom, X, best, qout, tout, buffer);
}

void left_xdrop_extension(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp,
                          int64_t qroom, const int8_t* T, int64_t tp, int64_t troom, int64_t X, int64_t* best,
                          int64_t* qout, int64_t* tout, int64_t* buffer) {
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
  if (bytes == nullptr || !bytes->usable || !short_xdrop<-1>(scoring, *bytes, run))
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

// The walks of steps 1 .. 2 delta start from the same best point, and until
// one of them raises the best or reaches the end of the room none changes
// what the later ones do. So they are walked side by side, one 16-bit lane
// per shift, up to the first that acts; the letter-by-letter loop takes over
// from that step. Chance walks end after two or three letters each, and one
// by one every end is a mispredicted branch.
//
// Lane j holds shift j - delta on the right and delta + pad - j on the left
// (pad = 15 - 2 delta), so that the lanes beyond the shifts read letters
// past the far end of the walk, where the window is cut short only in the
// last pad steps of the room.
// The shift a fast walk's step tries: 0, +1, -1, +2, -2, ...
inline int64_t step_shift(int64_t step) { return (step & 1) ? (step + 1) / 2 : -(step / 2); }

bool lanes_usable(const Scoring& scoring, const ByteScores* bytes, int64_t X, int64_t best) {
  return bytes != nullptr && bytes->usable && scoring.delta >= 1 && scoring.delta <= 7 && X >= 0 && X <= 16000 &&
         best >= -16000 && best <= 16000 && std::abs(scoring.gap_open) <= 127 && std::abs(scoring.gap_extend) <= 127;
}

template <int Dir>
__attribute__((target("avx2"))) int64_t first_acting_step(const Scoring& scoring, const ByteScores& bytes,
                                                          const int8_t* Q, int64_t qp, const int8_t* T, int64_t tp,
                                                          int64_t n, int64_t X, int64_t best, int64_t best_shift,
                                                          int64_t k0) {
  const int64_t delta = scoring.delta;
  const int64_t pad = 15 - 2 * delta;
  // Each walked lane starts at best + go + |s - best_shift| ge, every other
  // one at -30000; lanes_usable keeps the starts within 16 bits, above it.
  const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i shift = Dir > 0 ? _mm256_sub_epi16(lane, _mm256_set1_epi16(static_cast<int16_t>(delta)))
                                : _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(delta + pad)), lane);
  const __m256i walked = _mm256_andnot_si256(
      _mm256_cmpeq_epi16(shift, _mm256_setzero_si256()),
      _mm256_and_si256(_mm256_cmpgt_epi16(shift, _mm256_set1_epi16(static_cast<int16_t>(-delta - 1))),
                       _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(delta + 1)), shift)));
  const __m256i hop = _mm256_abs_epi16(_mm256_sub_epi16(shift, _mm256_set1_epi16(static_cast<int16_t>(best_shift))));
  const __m256i opened =
      _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(best + scoring.gap_open)),
                       _mm256_mullo_epi16(hop, _mm256_set1_epi16(static_cast<int16_t>(scoring.gap_extend))));
  __m256i score = _mm256_blendv_epi8(_mm256_set1_epi16(-30000), opened, walked);
  const __m256i floor = _mm256_set1_epi16(static_cast<int16_t>(-X));
  const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(best));
  __m256i alive = _mm256_cmpgt_epi16(score, _mm256_set1_epi16(-30000));
  __m256i acting = _mm256_setzero_si256();
  for (int64_t k = k0;; ++k) {
    const int8_t* window = T + (Dir > 0 ? tp - delta + k : tp - delta - k - pad);
    __m128i letters;
    if (k + pad < n) {
      letters = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
    } else {  // near the end of the room only the shifts' own letters are read
      alignas(16) int8_t own[16] = {};
      const int64_t from = Dir > 0 ? 0 : pad;
      for (int64_t j = from; j <= from + 2 * delta; ++j) own[j] = window[j];
      letters = _mm_load_si128(reinterpret_cast<const __m128i*>(own));
    }
    const __m128i scores = lookup16(bytes.by_query[Q[qp + Dir * k]], letters);
    score = _mm256_adds_epi16(score, _mm256_cvtepi8_epi16(scores));
    alive = _mm256_andnot_si256(_mm256_cmpgt_epi16(floor, score), alive);
    acting = _mm256_or_si256(acting, _mm256_and_si256(alive, _mm256_cmpgt_epi16(score, top)));
    alive = _mm256_andnot_si256(acting, alive);
    if (k + 1 == n) {
      acting = _mm256_or_si256(acting, alive);
      break;
    }
    if (_mm256_testz_si256(alive, alive)) break;
  }
  const auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(acting));
  if (bits == 0) return 2 * delta + 1;
  for (int64_t step = 1; step <= 2 * delta; ++step) {
    const int64_t s = step_shift(step);
    const int64_t j = Dir > 0 ? s + delta : delta + pad - s;
    if ((bits >> (2 * j)) & 1) return step;
  }
  return 2 * delta + 1;
}

// MayMeet: the query and text letters of the call overlap in memory, so a
// walk must stop at a letter paired with itself; otherwise that test is left
// out of the loop (and the lanes may run).
template <int Dir, bool MayMeet>
void fast_walks(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp, const int8_t* T,
                int64_t tp, int64_t n, int64_t X, int64_t* best_io, int64_t* qout, int64_t* tout) {
  const int64_t delta = scoring.delta;
  const int64_t go = scoring.gap_open;
  const int64_t ge = scoring.gap_extend;
  const int64_t* const sm = scoring.matrix.flat();  // [query][text] at 32 q + t

  int64_t best = *best_io;
  int64_t best_shift = 0;
  int64_t restart = 0;
  for (int64_t step = 0; step <= 2 * delta; ++step) {
    if (!MayMeet && step == 1 && lanes_usable(scoring, bytes, X, best)) {
      const int64_t k0 = Dir > 0 ? restart : restart + 1;
      if (k0 >= n) break;
      step = first_acting_step<Dir>(scoring, *bytes, Q, qp, T, tp, n, X, best, best_shift, k0);
      if (step > 2 * delta) break;
    }
    const int64_t s = step_shift(step);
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
void fast_extension(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp, int64_t qroom,
                    const int8_t* T, int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout,
                    int64_t* tout) {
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
    fast_walks<Dir, true>(scoring, bytes, Q, qp, T, tp, n, X, best, qout, tout);
  else fast_walks<Dir, false>(scoring, bytes, Q, qp, T, tp, n, X, best, qout, tout);
}

}  // namespace

void left_fast_extension(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp,
                         int64_t qroom, const int8_t* T, int64_t tp, int64_t troom, int64_t X, int64_t* best,
                         int64_t* qout, int64_t* tout) {
  fast_extension<-1>(scoring, bytes, Q, qp, qroom, T, tp, troom, X, best, qout, tout);
}

void right_fast_extension(const Scoring& scoring, const ByteScores* bytes, const int8_t* Q, int64_t qp,
                          int64_t qroom, const int8_t* T, int64_t tp, int64_t troom, int64_t X, int64_t* best,
                          int64_t* qout, int64_t* tout) {
  fast_extension<+1>(scoring, bytes, Q, qp, qroom, T, tp, troom, X, best, qout, tout);
}

void left_fast_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                         int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout) {
  fast_extension<-1>(scoring, nullptr, Q, qp, qroom, T, tp, troom, X, best, qout, tout);
}

void right_fast_extension(const Scoring& scoring, const int8_t* Q, int64_t qp, int64_t qroom, const int8_t* T,
                          int64_t tp, int64_t troom, int64_t X, int64_t* best, int64_t* qout, int64_t* tout) {
  fast_extension<+1>(scoring, nullptr, Q, qp, qroom, T, tp, troom, X, best, qout, tout);
}
