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
