// The scan's diagonal tables, direct-mapped: the slot of diagonal D is
// D mod slots. The diagonals a hit at one text position can reach are fewer
// than the slots (the query chunk, rho, delta and a margin), so a word left
// by a diagonal `slots` away can never pass the neighbour test of the one
// that now maps there: any table above that size gives the same hits.
// Narrow tables have just that many slots (a multiple of 16), the remainder
// found without a division; wide ones round up to a power of two and mask.
//
// A slot is two cells in two arrays. Its word is 2 * pos + flag: pos the
// text end of the last hit recorded on the slot's diagonal (-1 none), flag 1
// when the slot names a tuple. Its tuple cell is the pool index of the tuple
// a next hit may extend or chain from (0 none). Nearly every hit reads only
// words, 13 neighbours in one or two lines; the flag tells it whether the
// tuple cell needs clearing, so the tuple array is touched only by the few
// hits that chain.
//
// Narrow tables (every text chunk shorter than 2^30 letters, query chunk
// shorter than 2^31) have 32-bit words and tuple cells, wide ones 64-bit.
//
// Each group of 16 slots (one line of narrow words) also keeps the highest
// position ever recorded in it since it was last cleared (-1 none): an
// upper bound of its slots' positions. A hit whose neighbourhood lies in
// groups that recorded nothing within rho cannot find a neighbour there, and
// nearly every hit is such a one, so it reads the small group table instead
// of the neighbours' words.
#pragma once

#include <cstdint>

#include "seeds/index.h"

inline constexpr int64_t kGroupShift = 4;
inline constexpr int64_t kRecordedDiagonals = 65535;  // last_chunk_diag_used entries
inline constexpr int64_t kNoPosition = -1;
inline constexpr int64_t kEmptyWord = 2 * kNoPosition;  // no position, no tuple

struct DiagonalTables {
  int64_t slots = 0;
  uint64_t slot_magic = 0;  // narrow: 2^64 / slots rounded up, for the remainder by multiplications
  int64_t mask = 0;         // wide: slots - 1
  bool wide = false;
  int32_t* words32 = nullptr;
  uint32_t* tuples32 = nullptr;
  int32_t* groups32 = nullptr;
  int64_t* words64 = nullptr;
  uint64_t* tuples64 = nullptr;
  int64_t* groups64 = nullptr;
  int64_t* used = nullptr;  // slots recorded in the current text chunk (two-file scan only)
  int64_t used_count = 0;
};

// Whether a scan needs wide tables (and a wide seed index): a text chunk of
// 2^30 letters or more, or a query chunk of 2^31 - 1 or more.
bool wide_scan(int64_t longest_text, int64_t query_length);

// The slots a scan needs: more than query_length + rho + delta + 16388, the
// next multiple of 16 (narrow) or power of two (wide) above it (64-bit).
int64_t diagonal_slots(int64_t query_length, int64_t rho, int64_t delta, bool wide);

// Every slot empty; `record_used`: keep the list of recorded slots.
void allocate_tables(DiagonalTables* tables, int64_t slots, bool wide, bool record_used);
// The bytes of the words, tuple cells and groups.
int64_t table_bytes(const DiagonalTables& tables);
void free_tables(DiagonalTables* tables);

// Between text chunks only the recorded diagonals are reset, unless the
// record overflowed.
void clear_recorded_diagonals(DiagonalTables* tables);

// Typed access to the tables and the index of one width.
template <class Word>
struct Width;

template <>
struct Width<int32_t> {
  using Index = uint32_t;
  using First = uint32_t;
  static int32_t* words(const DiagonalTables& t) { return t.words32; }
  static uint32_t* tuples(const DiagonalTables& t) { return t.tuples32; }
  static int32_t* groups(const DiagonalTables& t) { return t.groups32; }
  static const uint32_t* first(const ScanSeed& s) { return s.first32; }
  static const int32_t* occ(const ScanSeed& s) { return s.occ32; }
};

template <>
struct Width<int64_t> {
  using Index = uint64_t;
  using First = int64_t;
  static int64_t* words(const DiagonalTables& t) { return t.words64; }
  static uint64_t* tuples(const DiagonalTables& t) { return t.tuples64; }
  static int64_t* groups(const DiagonalTables& t) { return t.groups64; }
  static const int64_t* first(const ScanSeed& s) { return s.first64; }
  static const int64_t* occ(const ScanSeed& s) { return s.occ64; }
};

// The slot of diagonal D >= 0 (narrow diagonals stay below 2^32). The
// remainder by two multiplications: with M = ceil(2^64 / slots), the low 64
// bits of M * D are the fraction of D / slots, and their product with slots,
// shifted down 64 bits, is the remainder.
template <class Word>
inline int64_t slot_of(const DiagonalTables& tb, int64_t D) {
  if constexpr (sizeof(Word) == 8) {
    return D & tb.mask;
  } else {
    const uint64_t fraction = tb.slot_magic * static_cast<uint64_t>(D);
    __extension__ using u128 = unsigned __int128;
    return static_cast<int64_t>((static_cast<u128>(fraction) * static_cast<uint64_t>(tb.slots)) >> 64);
  }
}

inline int64_t diagonal_slot(const DiagonalTables& tb, int64_t D) {
  return tb.wide ? slot_of<int64_t>(tb, D) : slot_of<int32_t>(tb, D);
}

// The slot `shift` diagonals from `slot` (|shift| < slots).
inline int64_t slot_after(const DiagonalTables& tb, int64_t slot, int64_t shift) {
  int64_t after = slot + shift;
  if (after < 0) after += tb.slots;
  else if (after >= tb.slots) after -= tb.slots;
  return after;
}

// Every position written into a slot also raises its group's bound.
template <class Word>
inline void raise_group(const DiagonalTables& tb, int64_t slot, int64_t end) {
  Word& group = Width<Word>::groups(tb)[slot >> kGroupShift];
  if (group < end) group = static_cast<Word>(end);
}

// Remembers the slot among those recorded in this text chunk.
inline void note_slot(DiagonalTables& tb, int64_t slot) {
  if (tb.used != nullptr && tb.used_count < kRecordedDiagonals) tb.used[tb.used_count++] = slot;
}
