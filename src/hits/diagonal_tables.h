// The scan's diagonal tables, direct-mapped: the slot of diagonal D is D & mask.
//
// A slot's word is 2 * pos + flag: pos the text end of the last hit
// recorded on the slot's diagonal (-1 none), flag 1 when the slot names a
// tuple, the one a next hit may extend or chain from. Nearly every hit reads
// only words, 13 neighbours in one or two lines. The tuples named are kept
// apart, in a small hash table keyed by slot (SlotTuples): only the slots of
// lists not yet handed to the assembly name one, a few thousand against
// millions of slots, so a cell per slot would be mostly empty memory.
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
#include <vector>

#include "seeds/index.h"

inline constexpr int64_t kGroupShift = 4;
inline constexpr int64_t kRecordedDiagonals = 65535;  // last_chunk_diag_used entries
inline constexpr int64_t kNoPosition = -1;
inline constexpr int64_t kEmptyWord = 2 * kNoPosition;  // no position, no tuple

// The pool index of the tuple each flagged slot names: open addressing,
// linear probing, at most half full. A slot is in it exactly while its word's
// flag is set.
struct SlotTuples {
  struct Entry {
    uint64_t key = 0;    // slot + 1; 0 empty
    uint64_t index = 0;  // pool index of the tuple
  };
  std::vector<Entry> entries;  // 2^(64 - shift) of them
  uint64_t mask = 0;
  int shift = 64;
  int64_t count = 0;
};

struct DiagonalTables {
  int64_t mask = 0;
  bool wide = false;
  int32_t* words32 = nullptr;
  int32_t* groups32 = nullptr;
  int64_t* words64 = nullptr;
  int64_t* groups64 = nullptr;
  SlotTuples tuples;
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
  using First = uint32_t;
  static int32_t* words(const DiagonalTables& t) { return t.words32; }
  static int32_t* groups(const DiagonalTables& t) { return t.groups32; }
  static const uint32_t* first(const ScanSeed& s) { return s.first32; }
  static const int32_t* occ(const ScanSeed& s) { return s.occ32; }
};

template <>
struct Width<int64_t> {
  using First = int64_t;
  static int64_t* words(const DiagonalTables& t) { return t.words64; }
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

// Where the entry of `key` (slot + 1) is looked for first: the top bits of a
// multiplicative hash, as neighbouring slots often name tuples together.
inline uint64_t home_entry(const SlotTuples& st, uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> st.shift; }

// The pool index named by a flagged slot (0 when the slot names none).
inline uint64_t named_tuple(const SlotTuples& st, int64_t slot) {
  const uint64_t key = static_cast<uint64_t>(slot) + 1;
  for (uint64_t i = home_entry(st, key);; i = (i + 1) & st.mask) {
    const SlotTuples::Entry& e = st.entries[i];
    if (e.key == key) return e.index;
    if (e.key == 0) return 0;
  }
}

// The slot now names the tuple of pool index `index` (nonzero).
void name_tuple(SlotTuples& st, int64_t slot, uint64_t index);
// The slot names no tuple.
void unname_tuple(SlotTuples& st, int64_t slot);
void clear_slot_tuples(SlotTuples& st);
