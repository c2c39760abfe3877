#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "hits/diagonal_tables.h"

// Narrow tables find D mod slots by multiplications: checked against the
// division for slot counts from the smallest a scan makes to those of
// chunks of millions of letters, on diagonals up to 2^32 - 1.
TEST(DiagonalTables, SlotIsTheRemainderOfTheDiagonal) {
  std::mt19937_64 random(3);
  for (const int64_t slots : {int64_t{16400}, int64_t{4641664}, (int64_t{1} << 24) + 16}) {
    DiagonalTables tables;
    allocate_tables(&tables, slots, false, false);
    std::vector<int64_t> diagonals = {0, 1, slots - 1, slots, slots + 1, 2 * slots - 1, (int64_t{1} << 32) - 1};
    for (int k = 0; k < 100000; ++k) diagonals.push_back(static_cast<int64_t>(random() >> 32));
    for (const int64_t D : diagonals) ASSERT_EQ(slot_of<int32_t>(tables, D), D % slots) << "slots " << slots << " D " << D;
    EXPECT_EQ(slot_after(tables, slots - 1, 1), 0);
    EXPECT_EQ(slot_after(tables, 0, -6), slots - 6);
    free_tables(&tables);
  }
}

namespace {

// Random namings and forgettings of slots, checked against a map after each
// step: the table grows through several sizes, its probes wrap around its
// end, and removals move cells back inside runs of neighbouring slots.
template <class Word>
void check_tuple_cells_against_a_map(bool wide) {
  SCOPED_TRACE(wide ? "wide" : "narrow");
  constexpr int64_t kSlots = 1 << 16;
  DiagonalTables tables;
  allocate_tables(&tables, kSlots, wide, true);
  std::map<int64_t, uint64_t> named;
  std::mt19937_64 random(11);
  const auto slot_at = [&](uint64_t r) {
    // Half the slots from a few runs of consecutive slots (neighbouring
    // diagonals share a line of cells), the rest anywhere.
    return r % 2 == 0 ? static_cast<int64_t>((r >> 1) % 6000) : static_cast<int64_t>((r >> 1) % kSlots);
  };
  for (int step = 0; step < 200000; ++step) {
    int64_t slot = slot_at(random());
    const uint64_t index = 1 + random() % 1000000;
    // Mostly naming at first, mostly forgetting later (a named slot near
    // the drawn one), so the count rises well above the first size and
    // falls again to a few.
    const bool naming = named.size() < 10 || static_cast<int64_t>(random() % 200000) > step;
    if (naming) {
      name_tuple<Word>(tables, slot, index);
      named[slot] = index;
    } else {
      auto found = named.lower_bound(slot);
      if (found == named.end()) found = named.begin();
      slot = found->first;
      forget_tuple<Word>(tables, slot);
      named.erase(found);
    }
    ASSERT_EQ(named_tuple<Word>(tables, slot), naming ? index : 0) << "step " << step << " slot " << slot;
    ASSERT_EQ(tables.cell_count, static_cast<int64_t>(named.size()));
    if (step % 20000 == 0) {
      for (const auto& [s, i] : named) ASSERT_EQ(named_tuple<Word>(tables, s), i) << "step " << step << " slot " << s;
    }
  }
  for (const auto& [s, i] : named) ASSERT_EQ(named_tuple<Word>(tables, s), i) << "slot " << s;
  ASSERT_FALSE(named.empty());
  ASSERT_LT(named.size(), 100u);

  // Between text chunks every cell goes, and a table grown far beyond its
  // last use is made again small.
  clear_recorded_diagonals(&tables);
  EXPECT_EQ(tables.cell_count, 0);
  EXPECT_EQ(static_cast<int64_t>(tables.cell_mask + 1), kMinTupleCells);
  for (const auto& [s, i] : named) EXPECT_EQ(named_tuple<Word>(tables, s), 0u) << "slot " << s;
  free_tables(&tables);
}

}  // namespace

TEST(DiagonalTables, TupleCellsKeepWhatEachSlotNames) {
  check_tuple_cells_against_a_map<int32_t>(false);
  check_tuple_cells_against_a_map<int64_t>(true);
}

// Short words through many moves of their blocks' bases: positions written
// in ascending order with a little jitter (seeds of unequal spans), flags
// set and cleared at random, in a table whose last block is short, half the
// writes into one block, and now and then a long jump, after which the
// groups of a moving block hold nothing recent. A position
// within kShortKeep of the newest one written into its block is read back
// exactly; an older one exactly or as none, never as another; the flag is
// always the one written, and the group's bound holds. Between text chunks everything goes,
// and positions start again from 0.
TEST(DiagonalTables, ShortWordsKeepEveryRecentPosition) {
  constexpr int64_t kSlots = 16 * 200;  // three blocks of 1024 slots and one of 128
  DiagonalTables tables;
  allocate_tables(&tables, kSlots, false, true, true);
  ASSERT_TRUE(tables.short_words);
  std::mt19937_64 random(29);
  std::vector<int64_t> written(kSlots, kNoPosition);
  std::vector<int> flags(kSlots, 0);
  std::vector<int64_t> newest((kSlots >> kBaseShift) + 1, kNoPosition);
  const auto check = [&](int64_t slot) {
    const int64_t got = word_end<uint16_t>(tables, slot, tables.words16[slot]);
    const int64_t block_newest = newest[slot >> kBaseShift];
    if (written[slot] >= block_newest - kShortKeep) ASSERT_EQ(got, written[slot]) << "slot " << slot;
    else ASSERT_TRUE(got == written[slot] || got == kNoPosition) << "slot " << slot << " got " << got;
    ASSERT_EQ(tables.words16[slot] & 1, flags[slot]) << "slot " << slot;
    ASSERT_LE(got, tables.groups32[slot >> kGroupShift]) << "slot " << slot;  // the group still bounds it
  };
  int64_t moves = 0;
  for (int chunk = 0; chunk < 2; ++chunk) {
    int64_t position = 0;
    for (int step = 0; step < 400000; ++step) {
      // Mostly dense steps, now and then a long jump (a stretch without hits).
      position += random() % 1000 == 0 ? static_cast<int64_t>(random() % 60000) : static_cast<int64_t>(random() % 4);
      const int64_t end = std::max<int64_t>(position - static_cast<int64_t>(random() % 4), 0);
      // Half the writes into one block, so that it moves often.
      const int64_t slot = random() % 2 == 0 ? static_cast<int64_t>(random() % (int64_t{1} << kBaseShift))
                                             : static_cast<int64_t>(random() % kSlots);
      const int flag = static_cast<int>(random() % 2);
      const int64_t block = slot >> kBaseShift;
      const int32_t base = tables.bases16[block];
      put_word<uint16_t>(tables, tables.words16, slot, end, flag);
      raise_group<uint16_t>(tables, slot, end);  // as every writer of the scan does
      written[slot] = end;
      flags[slot] = flag;
      newest[block] = std::max(newest[block], end);
      check(slot);
      // After a move, every slot of the block.
      if (tables.bases16[block] != base) {
        moves += 1;
        for (int64_t k = block << kBaseShift; k < std::min(kSlots, (block + 1) << kBaseShift); ++k) check(k);
      }
    }
    for (int64_t k = 0; k < kSlots; ++k) check(k);
    ASSERT_GT(moves, 100);
    tables.used_count = kRecordedDiagonals;  // as after a chunk with more slots recorded than listed
    clear_recorded_diagonals(&tables);
    for (int64_t k = 0; k < kSlots; ++k) ASSERT_EQ(tables.words16[k], 0) << "slot " << k;
    std::fill(written.begin(), written.end(), kNoPosition);
    std::fill(flags.begin(), flags.end(), 0);
    std::fill(newest.begin(), newest.end(), kNoPosition);
  }
  free_tables(&tables);
}
