// The hit rule of the scan: what one seed hit does to the diagonal tables
// and the tuple lists. Inline, for the scan's hot loop.
//
// A hit on diagonal D (placement end te on the text, qe on the query) looks
// for a neighbour: the nearest diagonal within delta whose recorded position
// lies within rho on both sequences. Found, the hit extends or joins that
// neighbour's tuple (making a new list of two when the neighbour had none);
// alone, it only records its position on D (or, with -c 1, becomes a list
// of one when its ungapped extension scores above the threshold).
#pragma once

#include <algorithm>
#include <cstdint>

#include "hits/diagonal_tables.h"
#include "hits/extension.h"
#include "hits/scan.h"

// The slot of D now records `end`; its tuple flag is kept.
template <class Word>
inline void record_diagonal(ScanState& s, Word* words, int64_t D, int64_t end) {
  DiagonalTables& tb = s.tables;
  Word& word = words[D & tb.mask];
  word = static_cast<Word>(2 * end + (word & 1));
  raise_group<Word>(tb, D & tb.mask, end);
  note_diagonal(tb, D);
}

// The slot of D now records `end` and names the tuple of index `index`.
template <class Word>
inline void record_tuple(ScanState& s, Word* words, int64_t D, int64_t end, uint64_t index) {
  DiagonalTables& tb = s.tables;
  Width<Word>::tuples(tb)[D & tb.mask] = static_cast<typename Width<Word>::Index>(index);
  words[D & tb.mask] = static_cast<Word>(2 * end + 1);
  raise_group<Word>(tb, D & tb.mask, end);
  note_diagonal(tb, D);
}

inline Tuple* new_tuple(ScanState& s, int64_t end, int64_t diag, int64_t size, uint64_t* index) {
  return pool_tuple(&s.pool, end, diag, size, index);
}

inline void append_list(ScanState& s, Tuple* head) {
  TupleList* list = pool_list(&s.pool, head);
  s.chain.last->next = list;
  s.chain.last = list;
  s.counters.chains_built += 1;
}


// Neighbour search of a hit on diagonal D, nearest diagonals first: the
// first candidate c whose recorded end w lies within rho of the placement
// on both sequences (w >= te - rho and D0 + w - c >= qe - rho). Later shifts
// are clamped to the diagonals this placement can reach. Returns c, or -1.
template <class Word>
inline int64_t find_neighbour(const ScanState& s, const Word* words, int64_t p, int64_t te, int64_t qe, int64_t D,
                              int64_t* w_out) {
  const int64_t mask = s.tables.mask;
  const int64_t rho = s.rho;
  const int64_t delta = (s.shift_count - 1) / 2;
  const int64_t* shifts = s.shifts;
  const int64_t count = s.shift_count;

  // Nearly always no shift needs clamping. Then, with c = D + shift and
  // D = D0 + te - qe, the two conditions are w >= te - rho + max(shift, 0),
  // and w >= 0; on words (2w + flag) that is word >= 2 * bound.
  const bool unclamped = s.variant == ScanVariant::kSelfForward ? (D - delta >= 0 && D + delta <= p)
                                                                 : (D - delta >= te && D + delta <= s.qlen + p);
  if (unclamped) {
    const int64_t L = te - rho;
    // Every candidate needs a position of at least max(L, 0): groups that
    // never recorded one hold none.
    const Word* groups = Width<Word>::groups(s.tables);
    int64_t highest = kNoPosition;
    for (int64_t x = (D - delta) & ~((int64_t{1} << kGroupShift) - 1); x <= D + delta; x += int64_t{1} << kGroupShift)
      highest = std::max<int64_t>(highest, groups[(x & mask) >> kGroupShift]);
    if (highest < std::max<int64_t>(L, 0)) return -1;
    const int64_t base = 2 * std::max<int64_t>(L, 0);
    for (int64_t j = 0; j < count; ++j) {
      const int64_t shift = shifts[j];
      const int64_t c = D + shift;
      const int64_t bound = shift > 0 ? 2 * std::max<int64_t>(L + shift, 0) : base;
      const int64_t word = words[c & mask];
      if (word >= bound) {
        *w_out = word >> 1;
        return c;
      }
    }
    return -1;
  }

  for (int64_t j = 0; j < count; ++j) {
    int64_t c = D + shifts[j];
    if (j > 0) {
      if (s.variant == ScanVariant::kSelfForward) {
        c = std::min(c, p);
        if (c <= 0) c = 0;
      } else {
        c = std::min(c, s.qlen + p);
        if (c <= te) c = te;
      }
    }
    const int64_t w = static_cast<int64_t>(words[c & mask]) >> 1;
    if (w >= 0 && w >= te - rho && s.D0 + w - c >= qe - rho) {
      *w_out = w;
      return c;
    }
  }
  return -1;
}

// One seed hit: placement ending at te (starting at p) against the query
// occurrence ending at qe, on diagonal D.
template <class Word>
inline void process_hit(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D, int64_t span) {
  using Index = typename Width<Word>::Index;
  DiagonalTables& tb = s.tables;
  const int64_t mask = tb.mask;
  Word* const words = Width<Word>::words(tb);
  Index* const tuples = Width<Word>::tuples(tb);

  int64_t w = -1;
  const int64_t c = find_neighbour<Word>(s, words, p, te, qe, D, &w);

  if (c >= 0) {
    Tuple* T = nullptr;
    if (words[c & mask] & 1) T = pool_tuple_at(&s.pool, tuples[c & mask]);
    if (T == nullptr) {
      uint64_t index = 0;
      T = new_tuple(s, w, c, s.setup->seeds.min_span, &index);
      append_list(s, T);
      tuples[c & mask] = static_cast<Index>(index);
      words[c & mask] = static_cast<Word>(2 * w + 1);
    }
    Tuple* walked = T;
    for (Tuple* X = T; X != nullptr; X = X->next) {
      walked = X;
      if (X->diag != D) continue;
      const int64_t g = te - X->end;
      if (g > span + 1) continue;
      if (g < 0) {
        s.counters.single_hits += 1;  // already covered: only counted
        return;
      }
      X->size += g;
      X->end = te;
      record_diagonal<Word>(s, words, D, te);
      s.counters.single_hits += 1;
      return;
    }
    uint64_t index = 0;
    Tuple* added = new_tuple(s, te, D, span, &index);
    walked->next = added;
    record_tuple<Word>(s, words, D, te, index);
    s.counters.single_hits += 1;
    return;
  }

  if (s.criterion == 1) {
    const int64_t v = static_cast<int64_t>(words[D & mask]) >> 1;
    const int64_t L = s.variant == ScanVariant::kTwoFiles ? te - s.rho : p - s.rho;
    if (!(v >= 0 && v >= L)) {
      int64_t seg_start = 0, seg_end = 0;
      const int64_t score =
          ungapped_hit_extension(s.setup->scoring.matrix, s.q, s.qlen, s.t, s.n, qe, te, s.xdrop, &seg_start, &seg_end);
      s.counters.single_hit_tests += 1;
      if (score > s.threshold) {
        s.counters.single_hit_exts += 1;
        uint64_t index = 0;
        Tuple* lone = new_tuple(s, seg_end, D, seg_end - seg_start, &index);
        append_list(s, lone);
        record_tuple<Word>(s, words, D, seg_end, index);
        s.counters.single_hits += 1;
        return;
      }
    }
  }

  // No neighbour: the hit only marks its diagonal, and its slot names no tuple.
  Word& word = words[D & mask];
  if (word & 1) tuples[D & mask] = 0;
  word = static_cast<Word>(2 * te);
  raise_group<Word>(tb, D & mask, te);
  note_diagonal(tb, D);
  s.counters.single_hits += 1;
}

