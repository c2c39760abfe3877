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

// The slot now records `end`; its tuple flag is kept.
template <class Word>
inline void record_diagonal(ScanState& s, Word* words, int64_t slot, int64_t end) {
  DiagonalTables& tb = s.tables;
  put_word<Word>(tb, words, slot, end, words[slot] & 1);
  raise_group<Word>(tb, slot, end);
  note_slot(tb, slot);
}

// The slot now records `end` and names the tuple of index `index`.
template <class Word>
inline void record_tuple(ScanState& s, Word* words, int64_t slot, int64_t end, uint64_t index) {
  DiagonalTables& tb = s.tables;
  name_tuple<Word>(tb, slot, index);
  put_word<Word>(tb, words, slot, end, 1);
  raise_group<Word>(tb, slot, end);
  note_slot(tb, slot);
}

// A hit without a neighbour only marks its diagonal: the slot records `end`
// and names no tuple.
template <class Word>
inline void mark_lone_hit(ScanState& s, int64_t slot, int64_t end) {
  DiagonalTables& tb = s.tables;
  Word* const words = Width<Word>::words(tb);
  if (words[slot] & 1) forget_tuple<Word>(tb, slot);
  put_word<Word>(tb, words, slot, end, 0);
  raise_group<Word>(tb, slot, end);
  note_slot(tb, slot);
  s.counters.single_hits += 1;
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


// Neighbour search of a hit on diagonal D (in slot `home`), nearest
// diagonals first: the first candidate c whose recorded end w lies within
// rho of the placement on both sequences (w >= te - rho and
// D0 + w - c >= qe - rho). Later shifts are clamped to the diagonals this
// placement can reach. Returns c (its slot in *slot_out), or -1.
template <class Word>
inline int64_t find_neighbour(const ScanState& s, const Word* words, int64_t p, int64_t te, int64_t qe, int64_t D,
                              int64_t home, int64_t* w_out, int64_t* slot_out) {
  const DiagonalTables& tb = s.tables;
  const int64_t rho = s.rho;
  const int64_t delta = s.delta;
  const int64_t* shifts = s.shifts;
  const int64_t count = 2 * delta + 1;

  // Nearly always no shift needs clamping. Then, with c = D + shift and
  // D = D0 + te - qe, the two conditions are w >= te - rho + max(shift, 0),
  // and w >= 0.
  const bool unclamped = s.variant == ScanVariant::kSelfForward ? (D - delta >= 0 && D + delta <= p)
                                                                 : (D - delta >= te && D + delta <= s.qlen + p);
  if (unclamped) {
    const int64_t L = te - rho;
    // Every candidate needs a position of at least max(L, 0): groups that
    // never recorded one hold none. The slots are a multiple of 16, so the
    // groups of D - delta .. D + delta follow each other from that of
    // D - delta, wrapping at the end of the table.
    const auto* groups = Width<Word>::groups(tb);
    const int64_t group_total = tb.slots >> kGroupShift;
    int64_t g = slot_after(tb, home, -delta) >> kGroupShift;
    const int64_t group_span = ((D + delta) >> kGroupShift) - ((D - delta) >> kGroupShift);
    int64_t highest = groups[g];
    for (int64_t k = 0; k < group_span; ++k) {
      if (++g == group_total) g = 0;
      highest = std::max<int64_t>(highest, groups[g]);
    }
    if (highest < std::max<int64_t>(L, 0)) return -1;
    const int64_t base = std::max<int64_t>(L, 0);
    for (int64_t j = 0; j < count; ++j) {
      const int64_t shift = shifts[j];
      const int64_t bound = shift > 0 ? std::max<int64_t>(L + shift, 0) : base;
      const int64_t slot = slot_after(tb, home, shift);
      // A group below the bound holds no candidate: its line of words,
      // often not the fetched one of the hit's own slot, is not read.
      if (groups[slot >> kGroupShift] < bound) continue;
      const int64_t w = word_end<Word>(tb, slot, words[slot]);
      if (w >= bound) {
        *w_out = w;
        *slot_out = slot;
        return D + shift;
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
    const int64_t slot = slot_of<Word>(tb, c);
    const int64_t w = word_end<Word>(tb, slot, words[slot]);
    if (w >= 0 && w >= te - rho && s.D0 + w - c >= qe - rho) {
      *w_out = w;
      *slot_out = slot;
      return c;
    }
  }
  return -1;
}

// One seed hit: placement ending at te (starting at p) against the query
// occurrence ending at qe, on diagonal D. The whole rule; process_hit below
// takes the common case itself.
template <class Word>
__attribute__((noinline)) void process_hit_in_full(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D,
                                                   int64_t span) {
  DiagonalTables& tb = s.tables;
  Word* const words = Width<Word>::words(tb);
  const int64_t home = slot_of<Word>(tb, D);
  // The tuple cells a neighbour or this hit may read or write: the lines of
  // the octets at both ends of the neighbourhood and of the hit's own.
  const auto* cells = Width<Word>::cells(tb);
  __builtin_prefetch(cells + first_cell(tb, slot_after(tb, home, -s.delta)));
  __builtin_prefetch(cells + first_cell(tb, home));
  __builtin_prefetch(cells + first_cell(tb, slot_after(tb, home, s.delta)));

  int64_t w = -1;
  int64_t c_slot = 0;
  const int64_t c = find_neighbour<Word>(s, words, p, te, qe, D, home, &w, &c_slot);

  if (c >= 0) {
    Tuple* T = nullptr;
    if (words[c_slot] & 1) T = pool_tuple_at(&s.pool, named_tuple<Word>(tb, c_slot));
    if (T == nullptr) {
      uint64_t index = 0;
      T = new_tuple(s, w, c, s.setup->seeds.min_span, &index);
      append_list(s, T);
      name_tuple<Word>(tb, c_slot, index);
      put_word<Word>(tb, words, c_slot, w, 1);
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
      record_diagonal<Word>(s, words, home, te);
      s.counters.single_hits += 1;
      return;
    }
    uint64_t index = 0;
    Tuple* added = new_tuple(s, te, D, span, &index);
    walked->next = added;
    record_tuple<Word>(s, words, home, te, index);
    s.counters.single_hits += 1;
    return;
  }

  if (s.criterion == 1) {
    const int64_t v = word_end<Word>(tb, home, words[home]);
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
        record_tuple<Word>(s, words, home, seg_end, index);
        s.counters.single_hits += 1;
        return;
      }
    }
  }

  mark_lone_hit<Word>(s, home, te);
}

// Nearly every hit has no neighbour, and the groups of its neighbourhood
// show it without a word read (the first test of find_neighbour): with the
// default criterion such a hit only marks its diagonal. That case is taken
// here, inline in the scan's loop, where the neighbourhood lies in at most
// two groups and does not wrap around the table (delta at most half a
// group); every other goes through the whole rule, which repeats the test on
// the unchanged tables.
template <class Word>
__attribute__((always_inline)) inline void process_hit(ScanState& s, int64_t p, int64_t te, int64_t qe, int64_t D,
                                                       int64_t span) {
  DiagonalTables& tb = s.tables;
  const int64_t delta = s.delta;
  const bool unclamped = s.variant == ScanVariant::kSelfForward ? (D - delta >= 0 && D + delta <= p)
                                                                 : (D - delta >= te && D + delta <= s.qlen + p);
  const int64_t home = slot_of<Word>(tb, D);
  const int64_t first = home - delta;
  const int64_t last = home + delta;
  if (!unclamped || s.criterion == 1 || 2 * delta > (int64_t{1} << kGroupShift) || first < 0 || last >= tb.slots)
    return process_hit_in_full<Word>(s, p, te, qe, D, span);
  const auto* const groups = Width<Word>::groups(tb);
  const int64_t highest = std::max<int64_t>(groups[first >> kGroupShift], groups[last >> kGroupShift]);
  if (highest >= std::max<int64_t>(te - s.rho, 0)) return process_hit_in_full<Word>(s, p, te, qe, D, span);
  mark_lone_hit<Word>(s, home, te);
}
