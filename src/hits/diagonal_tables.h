// The scan's diagonal tables, direct-mapped: the slot of diagonal D is
// D mod slots. The diagonals a hit at one text position can reach are fewer
// than the slots (the query chunk, rho, delta and a margin), so a word left
// by a diagonal `slots` away can never pass the neighbour test of the one
// that now maps there: any table above that size gives the same hits.
// Narrow tables have just that many slots (a multiple of 16), the remainder
// found without a division; wide ones round up to a power of two and mask.
//
// A slot's word is 2 * pos + flag: pos the text end of the last hit
// recorded on the slot's diagonal (-1 none), flag 1 when the slot names a
// tuple, the one a next hit may extend or chain from. Nearly every hit reads
// only words, 13 neighbours in one or two lines. The tuples the flagged
// slots name are kept apart, in a small hash table of tuple cells: only the
// slots of the lists not yet handed to the assembly name one, a few hundred
// thousand against millions of slots, so a dense cell per slot would cost
// as much memory as the words and hold zeros.
//
// Narrow tables (every text chunk shorter than 2^30 letters, query chunk
// shorter than 2^31) have 32-bit words and tuple cells, wide ones 64-bit.
//
// Short words: a narrow scan reads no position older than rho and two seed
// spans before its newest, so where that reach is short the words keep
// 16 bits, half the table: 2 * offset + flag, the position being the base
// of the slot's block of 1024 slots plus offset - 1 (offset 0: none). A write
// whose offset would not fit moves its block's base up, to kShortKeep
// positions before the written one, and its groups (below) are rewritten:
// one whose highest position lies below the new base loses its positions
// (not its flags) and then has none, one without any is left alone. A busy
// block moves at most once in 2^15 - kShortKeep positions, and a group is
// cleared at most once for each time it was written into.
//
// Each group of 16 slots (one line of 32-bit words) also keeps the highest
// position recorded in it since it was last cleared (-1 none; also once a
// moved base has dropped all its positions): an upper bound of its slots'
// positions. A hit whose neighbourhood lies in groups that recorded nothing
// within rho cannot find a neighbour there, and nearly every hit is such a
// one, so it reads the small group table instead of the neighbours' words.
#pragma once

#include <cstdint>

#include "seeds/index.h"

inline constexpr int64_t kGroupShift = 4;
inline constexpr int64_t kRecordedDiagonals = 65535;  // last_chunk_diag_used entries
inline constexpr int64_t kNoPosition = -1;
inline constexpr int64_t kEmptyWord = 2 * kNoPosition;  // no position, no tuple

inline constexpr int64_t kBaseShift = 10;                 // short words: 1024 slots share a base
inline constexpr int64_t kShortOffsets = int64_t{1} << 15;  // a short word's offsets: 0 .. 2^15 - 1
inline constexpr int64_t kShortKeep = int64_t{1} << 12;     // positions kept before the write that moves a base

// The tuple cells: open addressing with linear probing, keyed by slot + 1
// (0 an empty cell). A slot has a cell exactly while its flag is set: the
// cell goes when the flag is cleared, so the table holds only the tuples
// the scan may still reach (34 thousand at most on the E. coli pair, 131
// thousand on S. aureus): a megabyte or two, mostly in the caches.
template <class Index>
struct TupleCell {
  Index key = 0;    // slot + 1
  Index index = 0;  // the tuple's pool index
};

inline constexpr int64_t kMinTupleCells = 1024;

struct DiagonalTables {
  int64_t slots = 0;
  uint64_t slot_magic = 0;  // narrow: 2^64 / slots rounded up, for the remainder by multiplications
  int64_t mask = 0;         // wide: slots - 1
  bool wide = false;
  bool short_words = false;  // narrow, with 16-bit words
  uint16_t* words16 = nullptr;
  int32_t* bases16 = nullptr;  // a block's base: the position of offset 1
  int32_t* words32 = nullptr;
  int32_t* groups32 = nullptr;
  TupleCell<uint32_t>* cells32 = nullptr;
  int64_t* words64 = nullptr;
  int64_t* groups64 = nullptr;
  TupleCell<uint64_t>* cells64 = nullptr;
  uint64_t cell_mask = 0;  // cells - 1 (a power of two)
  int cell_shift = 64;     // 64 - log2(cells / 8): an octet's line is the top bits of its hash
  int64_t cell_count = 0;  // cells in use: the flagged slots
  int64_t* used = nullptr;  // slots recorded in the current text chunk (two-file scan only)
  int64_t used_count = 0;
};

// Whether a scan needs wide tables (and a wide seed index): a text chunk of
// 2^30 letters or more, or a query chunk of 2^31 - 1 or more.
bool wide_scan(int64_t longest_text, int64_t query_length);

// Whether narrow tables of `slots` slots may have short words: every
// position the hit rule compares (rho, delta and the spans back from the
// newest) lies well within what a block keeps when its base moves, and the
// table is large enough for its half to matter (a short query chunk's
// small table stays in the caches, while its few hits would each meet a
// block to move and a group to clear).
bool short_words_fit(int64_t slots, int64_t rho, int64_t delta, int64_t max_span);

// The slots a scan needs: more than query_length + rho + delta + 16388, the
// next multiple of 16 (narrow) or power of two (wide) above it (64-bit).
int64_t diagonal_slots(int64_t query_length, int64_t rho, int64_t delta, bool wide);

// Every slot empty; `record_used`: keep the list of recorded slots;
// `short_words` (narrow only): 16-bit words.
void allocate_tables(DiagonalTables* tables, int64_t slots, bool wide, bool record_used, bool short_words = false);
// The bytes of the words and groups (the tuple cells' size follows the
// tuples named, not the slots).
int64_t table_bytes(const DiagonalTables& tables);
void free_tables(DiagonalTables* tables);

// Between text chunks only the recorded diagonals are reset, unless the
// record overflowed; every tuple cell goes.
void clear_recorded_diagonals(DiagonalTables* tables);

// The tuple cells in a table of twice the room.
void grow_tuple_cells(DiagonalTables* tables);

// Short words: block `block`'s base moves to end - kShortKeep, for a write
// of `end` whose offset would not fit.
void move_block_base(DiagonalTables* tables, int64_t block, int64_t end);

// f(Word{}) with the word type of the tables: int64_t wide, uint16_t short,
// int32_t otherwise.
template <class F>
decltype(auto) with_word(const DiagonalTables& tables, F&& f) {
  if (tables.wide) return f(int64_t{});
  if (tables.short_words) return f(uint16_t{});
  return f(int32_t{});
}

// Typed access to the tables and the index of one width.
template <class Word>
struct Width;

// What narrow tables share whatever their words: 32-bit groups, cells and
// seed index.
struct NarrowWidth {
  using Index = uint32_t;
  using Group = int32_t;
  static TupleCell<uint32_t>* cells(const DiagonalTables& t) { return t.cells32; }
  static int32_t* groups(const DiagonalTables& t) { return t.groups32; }
  static NarrowCells first(const ScanSeed& s) { return narrow_first(s); }
  static int64_t blocks(const ScanSeed& s) { return s.blocks; }
  static NarrowCells occ(const ScanSeed& s) { return narrow_cells(s); }
};

template <>
struct Width<uint16_t> : NarrowWidth {
  static uint16_t* words(const DiagonalTables& t) { return t.words16; }
};

template <>
struct Width<int32_t> : NarrowWidth {
  static int32_t* words(const DiagonalTables& t) { return t.words32; }
};

template <>
struct Width<int64_t> {
  using Index = uint64_t;
  using Group = int64_t;
  static int64_t* words(const DiagonalTables& t) { return t.words64; }
  static TupleCell<uint64_t>* cells(const DiagonalTables& t) { return t.cells64; }
  static int64_t* groups(const DiagonalTables& t) { return t.groups64; }
  static WideCells first(const ScanSeed& s) { return {s.first64}; }
  static int64_t blocks(const ScanSeed&) { return 1; }
  static WideCells occ(const ScanSeed& s) { return {s.occ64}; }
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
  using Group = typename Width<Word>::Group;
  Group& group = Width<Word>::groups(tb)[slot >> kGroupShift];
  if (group < end) group = static_cast<Group>(end);
}

// The position a slot's word records, -1 none.
template <class Word>
inline int64_t word_end(const DiagonalTables& tb, int64_t slot, Word word) {
  if constexpr (sizeof(Word) == 2) {
    const int64_t offset = word >> 1;
    return offset == 0 ? kNoPosition : tb.bases16[slot >> kBaseShift] + offset - 1;
  } else {
    return static_cast<int64_t>(word) >> 1;
  }
}

// The slot's word records `end` (no older than its block keeps), with the
// tuple flag `flag`. The caller raises the group's bound after it.
template <class Word>
inline void put_word(DiagonalTables& tb, Word* words, int64_t slot, int64_t end, int64_t flag) {
  if constexpr (sizeof(Word) == 2) {
    int64_t offset = end - tb.bases16[slot >> kBaseShift] + 1;
    if (offset >= kShortOffsets) [[unlikely]] {
      move_block_base(&tb, slot >> kBaseShift, end);
      offset = kShortKeep + 1;
    }
    words[slot] = static_cast<uint16_t>(2 * offset + flag);
  } else {
    words[slot] = static_cast<Word>(2 * end + flag);
  }
}

// Remembers the slot among those recorded in this text chunk.
inline void note_slot(DiagonalTables& tb, int64_t slot) {
  if (tb.used != nullptr && tb.used_count < kRecordedDiagonals) tb.used[tb.used_count++] = slot;
}

// The first tuple cell to probe for `slot`. Eight neighbouring slots share
// one line of cells, placed by Fibonacci hashing of their octet: a hit's
// neighbourhood needs three lines at most, fetched as the hit rule starts.
inline constexpr int kCellOctet = 3;

inline uint64_t first_cell(const DiagonalTables& tb, int64_t slot) {
  const uint64_t octet = (static_cast<uint64_t>(slot) >> kCellOctet) * 0x9E3779B97F4A7C15u >> tb.cell_shift;
  return octet << kCellOctet | (static_cast<uint64_t>(slot) & ((1u << kCellOctet) - 1));
}

// The cell holding `slot`'s key, or the empty cell where its probe ends.
template <class Index>
inline uint64_t probe_cell(const DiagonalTables& tb, const TupleCell<Index>* cells, int64_t slot) {
  const auto key = static_cast<Index>(slot + 1);
  uint64_t i = first_cell(tb, slot);
  while (cells[i].key != key && cells[i].key != 0) i = (i + 1) & tb.cell_mask;
  return i;
}

// The pool index of the tuple a flagged slot names.
template <class Word>
inline uint64_t named_tuple(const DiagonalTables& tb, int64_t slot) {
  const TupleCell<typename Width<Word>::Index>* cells = Width<Word>::cells(tb);
  return cells[probe_cell(tb, cells, slot)].index;  // an empty cell holds 0
}

// The slot names the tuple of index `index` (the caller sets its flag).
template <class Word>
inline void name_tuple(DiagonalTables& tb, int64_t slot, uint64_t index) {
  // At most half the cells in use, so a probe meets an empty cell soon.
  if (2 * (tb.cell_count + 1) > static_cast<int64_t>(tb.cell_mask + 1)) grow_tuple_cells(&tb);
  using Index = typename Width<Word>::Index;
  TupleCell<Index>* cells = Width<Word>::cells(tb);
  TupleCell<Index>& cell = cells[probe_cell(tb, cells, slot)];
  if (cell.key == 0) tb.cell_count += 1;
  cell = {static_cast<Index>(slot + 1), static_cast<Index>(index)};
}

// The slot, whose flag is being cleared, names no tuple any more. The cells
// after its own that probed past it move back (so every probe still ends
// at an empty cell after its key).
template <class Word>
inline void forget_tuple(DiagonalTables& tb, int64_t slot) {
  using Index = typename Width<Word>::Index;
  TupleCell<Index>* cells = Width<Word>::cells(tb);
  uint64_t hole = probe_cell(tb, cells, slot);
  if (cells[hole].key == 0) return;
  for (uint64_t j = (hole + 1) & tb.cell_mask; cells[j].key != 0; j = (j + 1) & tb.cell_mask) {
    // The cell at j may fill the hole unless its first cell lies after the
    // hole, up to j (cyclically).
    const uint64_t home = first_cell(tb, static_cast<int64_t>(cells[j].key) - 1);
    const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (stays) continue;
    cells[hole] = cells[j];
    hole = j;
  }
  cells[hole] = TupleCell<Index>{};
  tb.cell_count -= 1;
}
