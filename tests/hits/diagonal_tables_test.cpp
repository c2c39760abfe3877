#include <gtest/gtest.h>

#include <cstdint>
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
