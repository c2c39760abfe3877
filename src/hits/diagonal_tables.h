// The scan's diagonal tables, direct-mapped: the slot of diagonal D is D & mask.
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
  int64_t mask = 0;
  bool wide = false;
  int32_t* words32 = nullptr;
  uint32_t* tuples32 = nullptr;
  int32_t* groups32 = nullptr;
  int64_t* words64 = nullptr;
  uint64_t* tuples64 = nullptr;
  int64_t* groups64 = nullptr;
  int64_t* used = nullptr;  // diagonals recorded in the current text chunk (two-file scan only)
  int64_t used_count = 0;
};

// Whether a scan needs wide tables (and a wide seed index): a text chunk of
// 2^30 letters or more, or a query chunk of 2^31 - 1 or more.
bool wide_scan(int64_t longest_text, int64_t query_length);

// Smallest 2^k - 1 above query_length + rho + delta + 16388 (64-bit).
int64_t diagonal_mask(int64_t query_length, int64_t rho, int64_t delta);

// Every slot empty; `record_used`: keep the list of recorded diagonals.
void allocate_tables(DiagonalTables* tables, int64_t mask, bool wide, bool record_used);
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

// Every position written into a slot also raises its group's bound.
template <class Word>
inline void raise_group(const DiagonalTables& tb, int64_t slot, int64_t end) {
  Word& group = Width<Word>::groups(tb)[slot >> kGroupShift];
  if (group < end) group = static_cast<Word>(end);
}

// Remembers D among the diagonals recorded in this text chunk.
inline void note_diagonal(DiagonalTables& tb, int64_t D) {
  if (tb.used != nullptr && tb.used_count < kRecordedDiagonals) tb.used[tb.used_count++] = D;
}
