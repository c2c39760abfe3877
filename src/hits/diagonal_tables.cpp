#include "hits/diagonal_tables.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/failure.h"

namespace {

constexpr const char* kPosTableError =
    "* Allocation Error :\"last_tuple_pos_with_diag\", function \"errmessage()\"\n";
constexpr const char* kPtrTableError =
    "* Allocation Error :\"last_tuple_ptr_with_diag\", function \"errmessage()\"\n";
constexpr const char* kUsedListError =
    "* Allocation Error :\"last_chunk_diag_used\", function \"\"Assemble\"()\"\n";

// Narrow tables: a word holds 2 * pos + 1 below 2^31, so pos (a text end)
// stays below 2^30; the index's 32-bit cells hold query ends.
constexpr int64_t kNarrowTextLimit = int64_t{1} << 30;
constexpr int64_t kNarrowQueryLimit = (int64_t{1} << 31) - 1;

}  // namespace

bool wide_scan(int64_t longest_text, int64_t query_length) {
  return longest_text >= kNarrowTextLimit || query_length >= kNarrowQueryLimit;
}

// The oldest position the hit rule compares lies at most rho, delta and two
// spans (a placement's start, and the spans' difference between the newest
// end and a hit's) before the newest write; half of what a block keeps
// leaves room to spare.
bool short_words_fit(int64_t slots, int64_t rho, int64_t delta, int64_t max_span) {
  constexpr int64_t kFewestSlots = int64_t{1} << 18;  // 512 KiB of short words
  return slots >= kFewestSlots && rho >= 0 && delta >= 0 && max_span >= 0 &&
         rho + delta + 2 * max_span < kShortKeep / 2;
}

// In 64-bit arithmetic, so any chunk length gets a size.
int64_t diagonal_slots(int64_t query_length, int64_t rho, int64_t delta, bool wide) {
  const int64_t need = query_length + rho + delta + 16388;
  if (!wide) return (need + 16) & ~int64_t{15};
  int64_t mask = 1;
  while (mask <= need) mask = (mask << 1) | 1;
  return mask + 1;
}

namespace {

// An empty cell table of `count` cells (a power of two).
template <class Word>
void set_tuple_cells(DiagonalTables* tables, int64_t count) {
  using Cell = TupleCell<typename Width<Word>::Index>;
  auto* cells = static_cast<Cell*>(calloc_or_die(static_cast<size_t>(count), sizeof(Cell), kPtrTableError));
  if constexpr (sizeof(typename Width<Word>::Index) == 4) tables->cells32 = cells;
  else tables->cells64 = cells;
  tables->cell_mask = static_cast<uint64_t>(count) - 1;
  tables->cell_shift = 64 - std::countr_zero(static_cast<uint64_t>(count)) + kCellOctet;
  tables->cell_count = 0;
}

// Room for four times `live` cells.
int64_t cells_for(int64_t live) {
  return static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(std::max(kMinTupleCells, 4 * (live + 1)))));
}

size_t base_count(size_t slots) { return (slots + (size_t{1} << kBaseShift) - 1) >> kBaseShift; }

// No position, no flag: a short word has no offset.
template <class Word>
constexpr Word empty_word() {
  return sizeof(Word) == 2 ? Word{0} : static_cast<Word>(kEmptyWord);
}

// Short words' bases at 0, where a text chunk's positions start.
void reset_bases(DiagonalTables* tables) {
  std::fill(tables->bases16, tables->bases16 + base_count(static_cast<size_t>(tables->slots)), 0);
}

// Every word empty, every group without a position.
template <class Word>
void fill_tables(DiagonalTables* tables, size_t slots) {
  using Group = typename Width<Word>::Group;
  Word* words = Width<Word>::words(*tables);
  Group* groups = Width<Word>::groups(*tables);
  std::fill(words, words + slots, empty_word<Word>());
  if constexpr (sizeof(Word) == 2) reset_bases(tables);
  std::fill(groups, groups + (slots >> kGroupShift), static_cast<Group>(kNoPosition));
}

template <class Word>
void allocate_tables_of(DiagonalTables* tables, size_t slots) {
  using Group = typename Width<Word>::Group;
  auto* words =
      static_cast<Word*>(alloc_table_or_die(checked_bytes(slots, sizeof(Word), kPosTableError), kPosTableError));
  // The slots are a multiple of 16, so they make whole groups.
  const size_t group_count = slots >> kGroupShift;
  auto* groups = static_cast<Group*>(
      alloc_table_or_die(checked_bytes(group_count, sizeof(Group), kPosTableError), kPosTableError));
  if constexpr (sizeof(Word) == 2) {
    tables->words16 = words;
    tables->groups32 = groups;
    tables->bases16 = static_cast<int32_t*>(alloc_table_or_die(
        checked_bytes(base_count(slots), sizeof(int32_t), kPosTableError), kPosTableError));
  } else if constexpr (sizeof(Word) == 4) {
    tables->words32 = words;
    tables->groups32 = groups;
  } else {
    tables->words64 = words;
    tables->groups64 = groups;
  }
  fill_tables<Word>(tables, slots);
  set_tuple_cells<Word>(tables, kMinTupleCells);
}

template <class Word>
void grow_tuple_cells_of(DiagonalTables* tables) {
  using Cell = TupleCell<typename Width<Word>::Index>;
  Cell* old_cells = Width<Word>::cells(*tables);
  const int64_t old_count = static_cast<int64_t>(tables->cell_mask + 1);
  set_tuple_cells<Word>(tables, 2 * old_count);
  for (int64_t i = 0; i < old_count; ++i) {
    const Cell& cell = old_cells[i];
    if (cell.key != 0) name_tuple<Word>(*tables, static_cast<int64_t>(cell.key) - 1, cell.index);
  }
  std::free(old_cells);
}

}  // namespace

void grow_tuple_cells(DiagonalTables* tables) {
  // The cells of short and of 32-bit words are alike.
  if (tables->wide) grow_tuple_cells_of<int64_t>(tables);
  else grow_tuple_cells_of<int32_t>(tables);
}

namespace {

// A group's 16 words at once, in GCC's vectors (one AVX2 register where
// the processor has it, two SSE2 ones otherwise).
using GroupWords = uint16_t __attribute__((vector_size(32)));
static_assert(sizeof(GroupWords) == sizeof(uint16_t) << kGroupShift);

// An offset above `cut` names a position at or above the new base, and
// loses `cut`; the others name none now. A group whose highest position
// lies below the new base keeps none: only its flags stay, and it has no
// position to bound.
__attribute__((always_inline)) inline void move_groups(DiagonalTables* tables, int64_t block, int64_t next) {
  const int64_t base = tables->bases16[block];
  const auto cut = static_cast<uint16_t>(std::min<int64_t>(next - base, kShortOffsets - 1));
  const int64_t first = block << kBaseShift;
  const int64_t last = std::min<int64_t>(first + (int64_t{1} << kBaseShift), tables->slots);
  for (int64_t g = first >> kGroupShift; g < last >> kGroupShift; ++g) {
    int32_t& highest = tables->groups32[g];
    if (highest < 0) continue;
    uint16_t* const at = tables->words16 + (g << kGroupShift);
    GroupWords words;
    std::memcpy(&words, at, sizeof words);
    const GroupWords flags = words & 1;
    if (highest < next) {
      words = flags;
      highest = static_cast<int32_t>(kNoPosition);
    } else {
      const GroupWords offsets = words >> 1;
      const GroupWords kept = offsets > cut ? offsets - cut : 0;
      words = (kept << 1) | flags;
    }
    std::memcpy(at, &words, sizeof words);
  }
}

// The same, inlined where the vectors are AVX2 registers. (Chosen by a
// test rather than by the compiler's function clones: their resolvers run
// before a sanitizer's runtime is up, and the ThreadSanitizer build
// crashed at start.)
__attribute__((target("avx2"))) void move_groups_avx2(DiagonalTables* tables, int64_t block, int64_t next) {
  move_groups(tables, block, next);
}

}  // namespace

void move_block_base(DiagonalTables* tables, int64_t block, int64_t end) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const int64_t next = end - kShortKeep;
  if (avx2) move_groups_avx2(tables, block, next);
  else move_groups(tables, block, next);
  tables->bases16[block] = static_cast<int32_t>(next);
}

void allocate_tables(DiagonalTables* tables, int64_t slot_count, bool wide, bool record_used, bool short_words) {
  tables->slots = slot_count;
  tables->slot_magic = ~uint64_t{0} / static_cast<uint64_t>(slot_count) + 1;
  tables->mask = slot_count - 1;
  tables->wide = wide;
  tables->short_words = short_words && !wide;
  const size_t slots = static_cast<size_t>(slot_count);
  with_word(*tables, [&](auto word) { allocate_tables_of<decltype(word)>(tables, slots); });
  if (record_used)
    tables->used = static_cast<int64_t*>(calloc_or_die(kRecordedDiagonals, sizeof(int64_t), kUsedListError));
  tables->used_count = 0;
}

int64_t table_bytes(const DiagonalTables& tables) {
  const int64_t cell = tables.wide ? 8 : 4;
  const int64_t word = tables.short_words ? 2 : cell;
  const int64_t bases =
      tables.short_words ? static_cast<int64_t>(base_count(static_cast<size_t>(tables.slots)) * sizeof(int32_t)) : 0;
  return tables.slots * word + (tables.slots >> kGroupShift) * cell + bases;
}

void free_tables(DiagonalTables* tables) {
  std::free(tables->words16);
  std::free(tables->bases16);
  std::free(tables->words32);
  std::free(tables->groups32);
  std::free(tables->cells32);
  std::free(tables->words64);
  std::free(tables->groups64);
  std::free(tables->cells64);
  std::free(tables->used);
  *tables = DiagonalTables{};
}

namespace {

// No flag is left, so no cell is live. A table far larger than its cells
// in use (grown in a long text chunk) is made again at their size, so that
// many short chunks after it do not clear it whole each time.
template <class Word>
void clear_tuple_cells(DiagonalTables* tables) {
  if (tables->cell_count == 0) return;
  const int64_t count = static_cast<int64_t>(tables->cell_mask + 1);
  using Cell = TupleCell<typename Width<Word>::Index>;
  Cell* cells = Width<Word>::cells(*tables);
  if (count > cells_for(2 * tables->cell_count)) {
    std::free(cells);
    set_tuple_cells<Word>(tables, cells_for(tables->cell_count));
    return;
  }
  std::fill(cells, cells + count, Cell{});
  tables->cell_count = 0;
}

template <class Word>
void clear_recorded_diagonals_of(DiagonalTables* tables) {
  using Group = typename Width<Word>::Group;
  Word* words = Width<Word>::words(*tables);
  Group* groups = Width<Word>::groups(*tables);
  if (tables->used_count > kRecordedDiagonals - 1) {
    fill_tables<Word>(tables, static_cast<size_t>(tables->slots));
  } else {
    // Every recorded slot is listed, so afterwards the whole table is empty
    // and each listed slot's group may start again from none.
    for (int64_t k = 0; k < tables->used_count; ++k) {
      const int64_t slot = tables->used[k];
      words[slot] = empty_word<Word>();
      groups[slot >> kGroupShift] = static_cast<Group>(kNoPosition);
    }
    if constexpr (sizeof(Word) == 2) reset_bases(tables);
  }
  tables->used_count = 0;
  clear_tuple_cells<Word>(tables);
}

}  // namespace

void clear_recorded_diagonals(DiagonalTables* tables) {
  with_word(*tables, [&](auto word) { clear_recorded_diagonals_of<decltype(word)>(tables); });
}

