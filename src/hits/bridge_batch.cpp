#include "hits/bridge_batch.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "hits/lanes16.h"

// The layers, the pruning and the edge rules are those of the 64-bit band in
// extension.cpp, lane by lane: cells outside a lane's limits or band are set
// absent in every layer, so each lane reads absent values beyond its edges
// as that band does. As on the one-bridge 16-bit form, every cell within the
// limits comes from a path of real steps, real values stay within kRange
// (step times letters), far above the absent value, and a far corner that
// is not real and not exactly absent is run on the 64-bit band instead.
//
// Diagonals are walked over the union of the lanes' bands, so bridges of one
// spread run side by side. A lane done (collapsed, or at its last layer)
// takes the next bridge at once, counting its layers from that global layer;
// a lane left without one keeps its band at diagonal 0 and its values no
// longer matter.

namespace {

constexpr int16_t kA = -16384;                      // absent
constexpr int64_t kRange = 8000;                    // bound on |real value| and |limit|
constexpr int64_t kLetters = 512;                   // bound on qlen and tlen
constexpr int64_t kMaxBand = 30;                    // diagonals of a band
constexpr int64_t kZero = 32;                       // cell index of diagonal 0
constexpr int64_t kCells = 2 * kZero + 1;           // diagonals -32 .. 32; the band's edges +-29 at most
constexpr int64_t kRing = 1024;       // letter rows: a stretch and the band's reach, a power of two
constexpr int64_t kMirror = 64;       // rows 0 .. 63 again after the last, so a layer reads on without wrapping
constexpr int64_t kRunLayers = 16384;  // global layers of one run, far within 16 bits
// Idle lanes that take new tasks: bridges run to their far corner more
// often, extensions end after a few dozen layers (bench_extension's chance
// cases, callgrind: these counts cost the fewest instructions).
constexpr int kFewestFreeBridges = 2;
constexpr int kFewestFreeExtensions = 6;

struct LaneCells {
  __m256i M[kCells];
  __m256i G[kCells];
};

// Letter i of each lane's query stretch (its nucleotide times 4) and letter j
// of its text stretch, at row start + i and start + j of rings the lanes
// share: a cell's pair index is one OR.
struct LaneLetters {
  alignas(16) uint8_t query[kRing + kMirror][kBridgeLanes];
  alignas(16) uint8_t text[kRing + kMirror][kBridgeLanes];
};

__attribute__((target("avx2"))) inline __m256i below16(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(b, a); }
__attribute__((target("avx2"))) inline __m256i vec(const int16_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// M of diagonal d from the previous layer's cells and the pair index of its
// letters; Masked: absent outside a_1 < d < b1 (the limits and the band).
template <bool Masked>
__attribute__((target("avx2"))) inline __m256i match_cell(__m256i* Mc, const __m256i* Mp, const __m256i* Gp,
                                                          int64_t d, __m256i dv, __m128i pair, __m128i pairs,
                                                          __m256i a_1, __m256i b1, __m256i vA) {
  const __m256i s = _mm256_cvtepi8_epi16(_mm_shuffle_epi8(pairs, pair));
  const __m256i m = add16(max16(Mp[d], Gp[d]), s);
  if constexpr (!Masked) return Mc[d] = m;
  const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi16(dv, a_1), _mm256_cmpgt_epi16(b1, dv));
  return Mc[d] = pick16(in, m, vA);
}

// G of diagonal d > 0 from the run `up` of d - 1 (d < 0: `down` of d + 1).
__attribute__((target("avx2"))) inline __m256i gap_up(__m256i up, const __m256i* Mp, const __m256i* Gp,
                                                      const __m256i* Mc, int64_t d, __m256i vgo, __m256i vge) {
  return max16(add16(vge, up), max16(add16(vge, Gp[d + 1]), add16(vgo, max16(Mp[d + 1], Mc[d - 1]))));
}
__attribute__((target("avx2"))) inline __m256i gap_down(__m256i down, const __m256i* Mp, const __m256i* Gp,
                                                        const __m256i* Mc, int64_t d, __m256i vgo, __m256i vge) {
  return max16(add16(vge, down), max16(add16(vge, Gp[d - 1]), add16(vgo, max16(Mc[d + 1], Mp[d - 1]))));
}

// What a lane runs: its task and the values its layers compare with, the
// limits and the last layer counted from the global layer at which it began.
struct LaneTable {
  alignas(32) int16_t lo[kBridgeLanes];
  alignas(32) int16_t hi[kBridgeLanes];
  alignas(32) int16_t qend[kBridgeLanes];  // start + qlen: r - qend is the lowest diagonal within the limits
  alignas(32) int16_t tend[kBridgeLanes];  // start + tlen: tend - r the highest
  alignas(32) int16_t last[kBridgeLanes];  // start + min(qlen, tlen)
  alignas(32) int16_t far[kBridgeLanes];   // tlen - qlen
  alignas(32) int16_t P[kBridgeLanes];
  alignas(32) int16_t corner[kBridgeLanes];
  // Extensions: the best so far, the layer and diagonal of its cell, and
  // which lanes take the highest diagonal first among a layer's equals.
  alignas(32) int16_t best[kBridgeLanes];
  alignas(32) int16_t best_r[kBridgeLanes];
  alignas(32) int16_t best_d[kBridgeLanes];
  alignas(32) int16_t high_first[kBridgeLanes];
  // Letters are copied into the rings a block at a time as the layers come
  // near: through global row `ahead` (both sides, or to a side's end).
  alignas(32) int16_t ahead[kBridgeLanes];
  alignas(32) int16_t reach[kBridgeLanes];  // the band's farthest diagonal from 0
  int64_t task[kBridgeLanes];
  int64_t start[kBridgeLanes];  // the global layer the lane's task began at
};

constexpr int64_t kCornerUnheld = INT64_MIN;  // a far corner the lanes cannot hold exactly

// The task's result from its lane's corner value.
void take_corner(BridgeTask& t, int16_t corner) {
  if (corner == kA) t.result = kAbsentScore;
  else if (corner > kA / 2) t.result = corner;
  else t.result = kCornerUnheld;
}

constexpr int64_t kLetterBlock = 32;  // letters a lane takes at a time

// Lane l's column of a ring from row `row` on: the nucleotides of n letters
// (letters[0], letters[step], ...) shifted up `shift` bits.
__attribute__((target("avx2"))) void put_column(uint8_t (*ring)[kBridgeLanes], int l, int64_t row,
                                                const int8_t* letters, int64_t step, int64_t n, int shift) {
  const int64_t first = row & (kRing - 1);
  if (n == kLetterBlock && first + n <= kRing) {
    // A whole block not across the ring's end: its nucleotides made in two
    // registers (the letters read backwards for a left extension), then
    // written down the column.
    const __m128i three = _mm_set1_epi8(3);
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m128i low, high;  // letters 0 .. 15 and 16 .. 31 of the block
    if (step > 0) {
      low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters));
      high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(letters + 16));
    } else {
      low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(letters - 15)), reverse);
      high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(letters - 31)), reverse);
    }
    const __m128i by = _mm_cvtsi32_si128(shift);  // 0 or 2: the values stay within their bytes
    alignas(16) uint8_t block[kLetterBlock];
    _mm_store_si128(reinterpret_cast<__m128i*>(block), _mm_sll_epi16(_mm_and_si128(low, three), by));
    _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), _mm_sll_epi16(_mm_and_si128(high, three), by));
    uint8_t* out = &ring[first][l];
    for (int64_t i = 0; i < kLetterBlock; ++i) out[i * kBridgeLanes] = block[i];
    for (int64_t i = first; i < std::min(first + n, kMirror); ++i) ring[kRing + i][l] = ring[i][l];
    return;
  }
  while (n > 0) {
    const int64_t at = row & (kRing - 1);
    const int64_t run = std::min(n, kRing - at);  // up to the ring's end
    uint8_t* out = &ring[at][l];
    for (int64_t i = 0; i < run; ++i) out[i * kBridgeLanes] = static_cast<uint8_t>((letters[i * step] & 3) << shift);
    for (int64_t i = at; i < std::min(at + run, kMirror); ++i) ring[kRing + i][l] = ring[i][l];
    row += run, letters += run * step, n -= run;
  }
}

// What a lane needs of its task: the stretches (letter i of the query at
// q[i * step], i = 1 .. qlen; of the text at t[j * step]), the band and the
// pruning level.
struct LaneWork {
  const int8_t* q;
  const int8_t* t;
  int64_t step, qlen, tlen, lo, hi, P;
};

LaneWork lane_work(const Scoring& scoring, const int8_t* Q, const int8_t* T, const BridgeTask& t, int64_t) {
  const int64_t spare = scoring.delta + 1;
  return {Q + t.qp - 1, T + t.tp - 1, 1, t.qlen, t.tlen, std::min<int64_t>(0, t.tlen - t.qlen) - spare,
          std::max<int64_t>(0, t.tlen - t.qlen) + spare, -t.limit};
}

LaneWork lane_work(const Scoring& scoring, const int8_t* Q, const int8_t* T, const ExtensionTask& t, int64_t X) {
  const int64_t spare = scoring.delta + 1;
  // Right: letter i is Q[qp - 1 + i]; left: Q[qp - i].
  const int64_t from = t.dir > 0 ? -1 : 0;
  return {Q + t.qp + from, T + t.tp + from, t.dir, t.qroom, t.troom, -spare, spare, -X};
}

// The next block of lane l's letters, both sides, into the rings.
void load_letters(LaneTable& lanes, const LaneWork* work, LaneLetters& letters, int l) {
  const LaneWork& k = work[l];
  const int64_t from = lanes.ahead[l] - lanes.start[l];  // letters 1 .. from are in
  const int64_t nq = std::clamp<int64_t>(k.qlen - from, 0, kLetterBlock);
  const int64_t nt = std::clamp<int64_t>(k.tlen - from, 0, kLetterBlock);
  const int64_t row = lanes.ahead[l] + 1;
  put_column(letters.query, l, row, k.q + k.step * (from + 1), k.step, nq, 2);
  put_column(letters.text, l, row, k.t + k.step * (from + 1), k.step, nt, 0);
  lanes.ahead[l] = static_cast<int16_t>(lanes.ahead[l] + kLetterBlock);
}

// Loads the next tasks into the lanes of `free` at global layer `start`:
// their first letters into the rings from row start + 1, their layer 0 into the
// cells `c` (the previous layer of start + 1). Lanes left without a task
// stay done, band at diagonal 0.
template <class Task>
uint32_t load_lanes(const Scoring& scoring, const int8_t* Q, const int8_t* T, int64_t X, const Task* tasks,
                    int64_t count, int64_t* next, uint32_t free, int64_t start, LaneTable& lanes, LaneWork* work,
                    LaneLetters& letters) {
  uint32_t loaded = 0;
  for (uint32_t bits = free; bits != 0; bits &= bits - 1) {
    const int l = __builtin_ctz(bits);
    lanes.lo[l] = lanes.hi[l] = 0;
    lanes.qend[l] = lanes.tend[l] = lanes.last[l] = static_cast<int16_t>(start);  // no cell within limits
    lanes.task[l] = -1;
    if (*next == count) continue;
    const Task& t = tasks[*next];
    lanes.task[l] = (*next)++;
    lanes.start[l] = start;
    const LaneWork k = lane_work(scoring, Q, T, t, X);
    lanes.lo[l] = static_cast<int16_t>(k.lo);
    lanes.hi[l] = static_cast<int16_t>(k.hi);
    lanes.qend[l] = static_cast<int16_t>(start + k.qlen);
    lanes.tend[l] = static_cast<int16_t>(start + k.tlen);
    const int64_t layers = std::min(k.qlen, k.tlen);
    lanes.last[l] = static_cast<int16_t>(start + layers);
    lanes.far[l] = static_cast<int16_t>(k.tlen - k.qlen);
    lanes.P[l] = static_cast<int16_t>(k.P);
    if constexpr (std::is_same_v<Task, ExtensionTask>) {
      lanes.best[l] = static_cast<int16_t>(t.best);
      lanes.best_r[l] = lanes.best_d[l] = 0;
      lanes.high_first[l] = k.qlen < k.tlen ? 0 : -1;
    }
    lanes.reach[l] = static_cast<int16_t>(std::max(k.hi, -k.lo));
    work[l] = k;
    lanes.ahead[l] = static_cast<int16_t>(start);
    load_letters(lanes, work, letters, l);
    loaded |= 1u << l;
  }
  return loaded;
}

// A lane's extension ends (collapse or its last layer): its task takes the
// best cell's score and ends, as left_ or right_xdrop_extension gives them.
void take_best(ExtensionTask& t, int64_t start, int64_t best, int64_t r, int64_t d) {
  if (best <= t.best) return;
  r -= start;
  const int64_t i = d >= 0 ? r : r - d, j = d >= 0 ? r + d : r;
  t.best = best;
  t.qout = t.qp + t.dir * i;
  t.tout = t.tp + t.dir * j;
}

__attribute__((target("avx2"))) inline __m256i lane_mask(uint32_t bits) {
  const __m256i bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                        static_cast<int16_t>(-32768));
  return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<int16_t>(bits)), bit), bit);
}

// Layer 0 of the lanes in `mask` in `c`: the corner matches; the axis cells
// within the limits are one gap run each, go + (|d| - 1) ge; everything else
// on their bands and just beyond is absent, in `other` too (the cells their
// next layer is written to), where an earlier task's band may have reached.
__attribute__((target("avx2"))) void start_lanes(const Scoring& scoring, const LaneTable& lanes, __m256i mask,
                                                 int64_t start, LaneCells& c, LaneCells& other) {
  const __m256i vA = set16(kA), one = set16(1);
  const __m256i lo = vec(lanes.lo), hi = vec(lanes.hi);
  const __m256i qlen = _mm256_sub_epi16(vec(lanes.qend), set16(start));
  const __m256i tlen = _mm256_sub_epi16(vec(lanes.tend), set16(start));
  const __m256i from_1 = _mm256_sub_epi16(_mm256_max_epi16(lo, _mm256_sub_epi16(_mm256_setzero_si256(), qlen)), one);
  const __m256i to1 = add16(_mm256_min_epi16(hi, tlen), one);
  const int64_t D0 = lowest(pick16(mask, lo, _mm256_setzero_si256()));
  const int64_t D1 = highest(pick16(mask, hi, _mm256_setzero_si256()));
  for (int64_t d = D0 - 1; d <= D1 + 1; ++d) {
    const __m256i dv = set16(d);
    __m256i m = vA, g = vA;
    if (d == 0) {
      m = _mm256_setzero_si256();
    } else {
      const __m256i on = _mm256_and_si256(_mm256_cmpgt_epi16(dv, from_1), _mm256_cmpgt_epi16(to1, dv));
      g = pick16(on, set16(scoring.gap_open + ((d < 0 ? -d : d) - 1) * scoring.gap_extend), vA);
    }
    c.M[kZero + d] = pick16(mask, m, c.M[kZero + d]);
    c.G[kZero + d] = pick16(mask, g, c.G[kZero + d]);
    other.M[kZero + d] = pick16(mask, vA, other.M[kZero + d]);
    other.G[kZero + d] = pick16(mask, vA, other.G[kZero + d]);
  }
}

// The lanes' bests into the table; the tasks of the lanes in `ended` take them.
__attribute__((target("avx2"))) void take_bests(LaneTable& lanes, __m256i best, __m256i best_r, __m256i best_d,
                                                ExtensionTask* tasks, uint32_t ended) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.best), best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.best_r), best_r);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.best_d), best_d);
  for (uint32_t bits = ended; bits != 0; bits &= bits - 1) {
    const int l = __builtin_ctz(bits);
    take_best(tasks[lanes.task[l]], lanes.start[l], lanes.best[l], lanes.best_r[l], lanes.best_d[l]);
  }
}

// A layer's best so far in each lane (`top`, on diagonal `at`) against cell
// m of diagonal d: greater wins, and equal where the lane takes the highest
// diagonal first (the diagonals are walked upward).
__attribute__((target("avx2"))) inline void track_best(__m256i m, int64_t d, __m256i high_first, __m256i& top,
                                                      __m256i& at) {
  const __m256i take =
      _mm256_or_si256(_mm256_cmpgt_epi16(m, top), _mm256_and_si256(high_first, _mm256_cmpeq_epi16(m, top)));
  top = pick16(take, m, top);
  at = pick16(take, set16(d), at);
}

// Every task through the lanes: a lane that collapses or passes its last
// layer takes the next task at once, its layer 0 standing in for the
// previous layer of the next global layer.
template <class Task>
__attribute__((target("avx2"))) void run_lanes(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q,
                                               const int8_t* T, int64_t X, Task* tasks, int64_t count,
                                               LaneLetters& letters) {
  constexpr bool kExtend = std::is_same_v<Task, ExtensionTask>;
  LaneTable lanes{};
  LaneCells cells[2];
  const __m256i vA = set16(kA), vgo = set16(scoring.gap_open), vge = set16(scoring.gap_extend);
  const __m256i zero = _mm256_setzero_si256(), one = set16(1);
  const __m128i pairs = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.pairs));
  for (LaneCells& c : cells)
    for (int64_t k = 0; k < kCells; ++k) c.M[k] = c.G[k] = vA;

  int64_t next = 0;
  LaneWork work[kBridgeLanes];
  const uint32_t first = load_lanes(scoring, Q, T, X, tasks, count, &next, 0xFFFF, 0, lanes, work, letters);
  start_lanes(scoring, lanes, lane_mask(first), 0, cells[0], cells[1]);
  __m256i lo = vec(lanes.lo), hi = vec(lanes.hi), done = _mm256_xor_si256(lane_mask(first), set16(-1));
  __m256i qend = vec(lanes.qend), tend = vec(lanes.tend), last = vec(lanes.last), far = vec(lanes.far),
          P = vec(lanes.P);
  __m256i best = vec(lanes.best), best_r = vec(lanes.best_r), best_d = vec(lanes.best_d),
          high_first = vec(lanes.high_first);
  __m256i ahead = vec(lanes.ahead), reach = vec(lanes.reach);
  int64_t D0 = lowest(lo), D1 = highest(hi);
  int p = 0;
  for (int64_t r = 1; lane_bits(done) != 0xFFFF; ++r) {
    __m256i* const Mp = cells[p].M + kZero;
    __m256i* const Gp = cells[p].G + kZero;
    __m256i* const Mc = cells[p ^ 1].M + kZero;
    __m256i* const Gc = cells[p ^ 1].G + kZero;
    const __m256i rv = set16(r);
    // Letters for the rows this layer's cells read, up to r plus the band's reach.
    if (const uint32_t short_of = lane_bits(_mm256_andnot_si256(done, _mm256_cmpgt_epi16(add16(rv, reach), ahead)));
        short_of != 0) {
      for (uint32_t bits = short_of; bits != 0; bits &= bits - 1) load_letters(lanes, work, letters, __builtin_ctz(bits));
      ahead = vec(lanes.ahead);
    }
    const __m256i rq = _mm256_sub_epi16(rv, qend);  // lowest diagonal within the limits
    const __m256i tr = _mm256_sub_epi16(tend, rv);  // highest

    // 1. M on the diagonals within the limits and the band (before pruning),
    // noting each lane's edge cells of this layer and the previous one.
    // Between I0 and I1 every lane running is within its limits and band,
    // and no edge lies strictly inside.
    __m256i lo_now = zero, lo_before = zero, hi_now = zero, hi_before = zero;
    {
      const __m256i a = _mm256_max_epi16(lo, rq), b = _mm256_min_epi16(hi, tr);
      const __m256i a_1 = _mm256_sub_epi16(a, one), b1 = add16(b, one);
      const int64_t I0 = highest(pick16(done, set16(-kCells), a));
      const int64_t I1 = lowest(pick16(done, set16(kCells), b));
      const uint8_t(*const qbase)[kBridgeLanes] = letters.query + (r & (kRing - 1));
      const uint8_t(*const tbase)[kBridgeLanes] = letters.text + (r & (kRing - 1));
      const __m128i qrow = _mm_load_si128(reinterpret_cast<const __m128i*>(qbase[0]));
      const __m128i trow = _mm_load_si128(reinterpret_cast<const __m128i*>(tbase[0]));
      // Query-ahead cells share the text letter r, text-ahead ones the query letter r.
      // Query-ahead and text-ahead pair indexes (SSE2, as every x86-64 has).
      const auto query_ahead = [&](int64_t d) {
        return _mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(qbase[-d])), trow);
      };
      const auto text_ahead = [&](int64_t d) {
        return _mm_or_si128(qrow, _mm_load_si128(reinterpret_cast<const __m128i*>(tbase[d])));
      };
      const int64_t lm = std::min<int64_t>(I0, -1), rm = std::max<int64_t>(I1, 1);
      // Extensions: each lane's largest cell of the layer, before pruning.
      __m256i top = vA, top_d = zero;
      __m256i dv = set16(D0);
      for (int64_t d = D0; d <= lm; ++d, dv = add16(dv, one)) {
        const __m256i m = match_cell<true>(Mc, Mp, Gp, d, dv, query_ahead(d), pairs, a_1, b1, vA);
        const __m256i at = _mm256_cmpeq_epi16(lo, dv);
        lo_now = pick16(at, m, lo_now);
        lo_before = pick16(at, Mp[d], lo_before);
        if constexpr (kExtend) track_best(m, d, high_first, top, top_d);
      }
      for (int64_t d = lm + 1; d < 0; ++d) {
        const __m256i m = match_cell<false>(Mc, Mp, Gp, d, dv, query_ahead(d), pairs, a_1, b1, vA);
        if constexpr (kExtend) track_best(m, d, high_first, top, top_d);
      }
      {
        const __m256i m = I0 == 0 || I1 == 0 ? match_cell<true>(Mc, Mp, Gp, 0, zero, text_ahead(0), pairs, a_1, b1, vA)
                                             : match_cell<false>(Mc, Mp, Gp, 0, zero, text_ahead(0), pairs, a_1, b1, vA);
        if constexpr (kExtend) track_best(m, 0, high_first, top, top_d);
      }
      for (int64_t d = 1; d < rm; ++d) {
        const __m256i m = match_cell<false>(Mc, Mp, Gp, d, dv, text_ahead(d), pairs, a_1, b1, vA);
        if constexpr (kExtend) track_best(m, d, high_first, top, top_d);
      }
      dv = set16(rm);
      for (int64_t d = rm; d <= D1; ++d, dv = add16(dv, one)) {
        const __m256i m = match_cell<true>(Mc, Mp, Gp, d, dv, text_ahead(d), pairs, a_1, b1, vA);
        const __m256i at = _mm256_cmpeq_epi16(hi, dv);
        hi_now = pick16(at, m, hi_now);
        hi_before = pick16(at, Mp[d], hi_before);
        if constexpr (kExtend) track_best(m, d, high_first, top, top_d);
      }
      if constexpr (kExtend) {
        // A lane without a task, or done, computes cells that no longer matter.
        const __m256i better = _mm256_andnot_si256(done, _mm256_cmpgt_epi16(top, best));
        best = pick16(better, top, best);
        best_r = pick16(better, rv, best_r);
        best_d = pick16(better, top_d, best_d);
      }
    }

    // 2. Prune the edges toward diagonal 0 while the edge cell of this layer
    // and of the previous one are both below P. Most layers prune nothing;
    // the walk starts at the lowest edge that may go and ends past the
    // highest once nothing more goes.
    const __m256i lo_cut = _mm256_andnot_si256(
        done, _mm256_and_si256(below16(lo, zero), _mm256_and_si256(below16(lo_now, P), below16(lo_before, P))));
    if (lane_bits(lo_cut) != 0) {
      const int64_t top = highest(pick16(lo_cut, lo, set16(-kCells)));
      for (int64_t d = lowest(pick16(lo_cut, lo, zero)); d < 0; ++d) {
        const __m256i cut = _mm256_and_si256(_mm256_cmpeq_epi16(lo, set16(d)),
                                             _mm256_and_si256(below16(Mc[d], P), below16(Mp[d], P)));
        if (lane_bits(cut) == 0) {
          if (d >= top) break;
          continue;
        }
        lo = _mm256_sub_epi16(lo, cut);
        Mc[d] = pick16(cut, vA, Mc[d]);
        Mp[d] = pick16(cut, vA, Mp[d]);
        Gp[d] = pick16(cut, vA, Gp[d]);
      }
    }
    const __m256i hi_cut = _mm256_andnot_si256(
        done, _mm256_and_si256(_mm256_cmpgt_epi16(hi, zero), _mm256_and_si256(below16(hi_now, P), below16(hi_before, P))));
    if (lane_bits(hi_cut) != 0) {
      const int64_t bottom = lowest(pick16(hi_cut, hi, set16(kCells)));
      for (int64_t d = highest(pick16(hi_cut, hi, zero)); d > 0; --d) {
        const __m256i cut = _mm256_and_si256(_mm256_cmpeq_epi16(hi, set16(d)),
                                             _mm256_and_si256(below16(Mc[d], P), below16(Mp[d], P)));
        if (lane_bits(cut) == 0) {
          if (d <= bottom) break;
          continue;
        }
        hi = add16(hi, cut);
        Mc[d] = pick16(cut, vA, Mc[d]);
        Mp[d] = pick16(cut, vA, Mp[d]);
        Gp[d] = pick16(cut, vA, Gp[d]);
      }
    }

    // 3. Nothing left but the start diagonal: the bridge ends at -limit.
    const __m256i collapsed =
        _mm256_andnot_si256(done, _mm256_and_si256(_mm256_cmpeq_epi16(lo, zero), _mm256_cmpeq_epi16(hi, zero)));
    const uint32_t collapsed_lanes = lane_bits(collapsed);
    if constexpr (kExtend) {
      if (collapsed_lanes != 0) take_bests(lanes, best, best_r, best_d, tasks, collapsed_lanes);
    } else {
      for (uint32_t bits = collapsed_lanes; bits != 0; bits &= bits - 1) {
        BridgeTask& t = tasks[lanes.task[__builtin_ctz(bits)]];
        t.result = -t.limit;
      }
    }
    done = _mm256_or_si256(done, collapsed);

    // 4. G from diagonal 0 outward, within the limits and the pruned band.
    // The cells within them form one run from diagonal 0 on each side, so
    // each side's gap run goes on through the unmasked values (feeding only
    // cells beyond the run, themselves stored absent) and the two sides
    // interleave; up to J1 and down to J0 every lane running is within.
    {
      __m256i up = max16(add16(vge, max16(Gp[1], Gp[-1])), add16(vgo, max16(Mp[1], Mp[-1])));
      __m256i down = up;
      Gc[0] = up;
      const __m256i last_up = _mm256_min_epi16(hi, tr);
      const __m256i last_down = _mm256_max_epi16(lo, rq);
      const __m256i last_up1 = add16(last_up, one);
      const __m256i last_down_1 = _mm256_sub_epi16(last_down, one);
      const int64_t J1 = lowest(pick16(done, set16(kCells), last_up));
      const int64_t J0 = highest(pick16(done, set16(-kCells), last_down));
      const int64_t both = std::min(D1, -D0);
      const int64_t plain = std::min({both, J1, -J0});
      int64_t k = 1;
      for (; k <= plain; ++k) {
        Gc[k] = up = gap_up(up, Mp, Gp, Mc, k, vgo, vge);
        Gc[-k] = down = gap_down(down, Mp, Gp, Mc, -k, vgo, vge);
      }
      for (; k <= both; ++k) {
        const __m256i kv = set16(k);
        up = gap_up(up, Mp, Gp, Mc, k, vgo, vge);
        down = gap_down(down, Mp, Gp, Mc, -k, vgo, vge);
        Gc[k] = pick16(_mm256_cmpgt_epi16(last_up1, kv), up, vA);
        Gc[-k] = pick16(_mm256_cmpgt_epi16(_mm256_sub_epi16(zero, kv), last_down_1), down, vA);
      }
      for (int64_t d = k; d <= D1; ++d) {
        up = gap_up(up, Mp, Gp, Mc, d, vgo, vge);
        Gc[d] = d <= J1 ? up : pick16(_mm256_cmpgt_epi16(last_up1, set16(d)), up, vA);
      }
      for (int64_t d = -k; d >= D0; --d) {
        down = gap_down(down, Mp, Gp, Mc, d, vgo, vge);
        Gc[d] = d >= J0 ? down : pick16(_mm256_cmpgt_epi16(set16(d), last_down_1), down, vA);
      }
    }

    // 5. Lanes at their last layer read their far corner.
    const __m256i finished = _mm256_andnot_si256(done, _mm256_cmpeq_epi16(last, rv));
    const uint32_t finished_lanes = lane_bits(finished);
    if constexpr (kExtend) {
      if (finished_lanes != 0) take_bests(lanes, best, best_r, best_d, tasks, finished_lanes);
      done = _mm256_or_si256(done, finished);
    } else if (finished_lanes != 0) {
      __m256i corner = vA;
      for (int64_t d = D0; d <= D1; ++d) {
        const __m256i at = _mm256_and_si256(finished, _mm256_cmpeq_epi16(far, set16(d)));
        corner = pick16(at, max16(Mc[d], Gc[d]), corner);
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.corner), corner);
      for (uint32_t bits = finished_lanes; bits != 0; bits &= bits - 1) {
        const int l = __builtin_ctz(bits);
        take_corner(tasks[lanes.task[l]], lanes.corner[l]);
      }
      done = _mm256_or_si256(done, finished);
    }

    // 6. Lanes done take the next tasks, which begin at this layer, a few
    // at once: loading costs about a layer's work whatever their number.
    const uint32_t idle = lane_bits(done);
    constexpr int kFewestFree = kExtend ? kFewestFreeExtensions : kFewestFreeBridges;
    if (next < count && idle != 0 &&
        (__builtin_popcount(idle) >= kFewestFree || __builtin_popcount(idle) == kBridgeLanes)) {
      const uint32_t freed = idle;
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.lo), lo);
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.hi), hi);
      if constexpr (kExtend) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.best), best);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.best_r), best_r);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.best_d), best_d);
      }
      const uint32_t loaded = load_lanes(scoring, Q, T, X, tasks, count, &next, freed, r, lanes, work, letters);
      const __m256i mask = lane_mask(loaded);
      start_lanes(scoring, lanes, mask, r, cells[p ^ 1], cells[p]);
      lo = vec(lanes.lo), hi = vec(lanes.hi), done = _mm256_andnot_si256(mask, done);
      qend = vec(lanes.qend), tend = vec(lanes.tend), last = vec(lanes.last), far = vec(lanes.far);
      P = vec(lanes.P);
      best = vec(lanes.best), best_r = vec(lanes.best_r), best_d = vec(lanes.best_d);
      high_first = vec(lanes.high_first);
      ahead = vec(lanes.ahead), reach = vec(lanes.reach);
    }
    // A lane done no longer holds the diagonals walked.
    lo = pick16(done, zero, lo);
    hi = pick16(done, zero, hi);
    D0 = lowest(lo);
    D1 = highest(hi);
    p ^= 1;
  }
}

inline int64_t task_layers(const BridgeTask& t) { return std::min(t.qlen, t.tlen); }
inline int64_t task_layers(const ExtensionTask& t) { return std::min(t.qroom, t.troom); }

// Every task through the lanes, in runs whose global layers count within
// 16-bit lanes (kRunLayers). The letter rings are zeroed once: a row a task
// leaves behind holds letter codes, read by no cell within the limits.
template <class Task>
void run_in_lanes(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q, const int8_t* T, int64_t X,
                  Task* tasks, int64_t count) {
  thread_local LaneLetters letters{};
  for (int64_t from = 0; from < count;) {
    int64_t to = from, layers = 0;
    while (to < count && layers + task_layers(tasks[to]) + 1 <= kRunLayers) layers += task_layers(tasks[to++]) + 1;
    run_lanes(scoring, bytes, Q, T, X, tasks + from, to - from, letters);
    from = to;
  }
}

// The OR of n letters' codes, 16 at a time.
__attribute__((target("avx2"))) uint8_t letter_bits(const int8_t* p, int64_t n) {
  __m128i seen = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) seen = _mm_or_si128(seen, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  alignas(16) uint8_t lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), seen);
  uint8_t bits = 0;
  for (const uint8_t b : lanes) bits |= b;
  for (; i < n; ++i) bits |= static_cast<uint8_t>(p[i]);
  return bits;
}

}  // namespace

bool batched_bridge(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q, const int8_t* T,
                    const BridgeTask& task) {
  if (!bytes.usable || bytes.pair_reject == 0xFF) return false;
  const int64_t qlen = task.qlen, tlen = task.tlen;
  if (qlen < 1 || tlen < 1 || qlen > kLetters || tlen > kLetters) return false;
  const int64_t spread = tlen > qlen ? tlen - qlen : qlen - tlen;
  if (spread + 2 * (scoring.delta + 1) + 1 > kMaxBand) return false;
  if (bytes.step * (qlen + tlen + kZero) > kRange || task.limit > kRange || task.limit < -kRange) return false;
  const int8_t* q = Q + task.qp;
  const int8_t* t = T + task.tp;
  if (q < t + tlen && t < q + qlen) return false;  // a self comparison's letters meet themselves
  return ((letter_bits(q, qlen) | letter_bits(t, tlen)) & bytes.pair_reject) == 0;
}

bool batched_extension(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q, const int8_t* T, int64_t X,
                       const ExtensionTask& task) {
  if (!bytes.usable || bytes.pair_reject == 0xFF) return false;
  const int64_t qlen = task.qroom, tlen = task.troom;
  if (qlen < 1 || tlen < 1 || qlen > kLetters || tlen > kLetters || (task.dir != 1 && task.dir != -1)) return false;
  if (2 * (scoring.delta + 1) + 1 > kMaxBand) return false;
  if (bytes.step * (qlen + tlen + kZero) > kRange || X < 0 || X > kRange || task.best < 0 || task.best > kRange)
    return false;
  // Letter i of the query is Q[q0 + dir i], i = 1 .. qlen; of the text T[t0 + dir j].
  const int8_t* q = task.dir > 0 ? Q + task.qp : Q + task.qp - qlen;
  const int8_t* t = task.dir > 0 ? T + task.tp : T + task.tp - tlen;
  if (q < t + tlen && t < q + qlen) return false;  // a self comparison's letters meet themselves
  // The cells read letters up to the last layer plus the band's reach.
  const int64_t reach = std::min(qlen, tlen) + kMaxBand;
  const int64_t nq = std::min(qlen, reach), nt = std::min(tlen, reach);
  return (letter_bits(task.dir > 0 ? q : q + qlen - nq, nq) & bytes.pair_reject) == 0 &&
         (letter_bits(task.dir > 0 ? t : t + tlen - nt, nt) & bytes.pair_reject) == 0;
}

void run_extensions(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q, const int8_t* T, int64_t X,
                    ExtensionTask* tasks, int64_t count) {
  // Most extensions of chance chains end within a few dozen layers, far
  // below their rooms: they run in the order given.
  run_in_lanes(scoring, bytes, Q, T, X, tasks, count);
}

void run_bridges(const Scoring& scoring, const ByteScores& bytes, const int8_t* Q, const int8_t* T,
                 BridgeTask* tasks, int64_t count, int64_t* buffer) {
  // The lanes walk the union of their bands: bridges of one spread (tlen -
  // qlen) share their band, so they run side by side, the longer first.
  std::sort(tasks, tasks + count, [](const BridgeTask& x, const BridgeTask& y) {
    const int64_t sx = x.tlen - x.qlen, sy = y.tlen - y.qlen;
    return sx != sy ? sx < sy : std::min(x.qlen, x.tlen) > std::min(y.qlen, y.tlen);
  });
  run_in_lanes(scoring, bytes, Q, T, 0, tasks, count);
  for (int64_t i = 0; i < count; ++i) {
    BridgeTask& t = tasks[i];
    if (t.result == kCornerUnheld)
      t.result = gap_bridge_score(scoring, Q, t.qp, t.qlen, T, t.tp, t.tlen, t.limit, buffer);
  }
}
