#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "hits/diagonal_tables.h"

namespace {

void expect_same(const SlotTuples& st, const std::map<int64_t, uint64_t>& reference, int64_t slots) {
  ASSERT_EQ(st.count, static_cast<int64_t>(reference.size()));
  for (int64_t slot = 0; slot < slots; ++slot) {
    const auto it = reference.find(slot);
    ASSERT_EQ(named_tuple(st, slot), it == reference.end() ? 0u : it->second) << "slot " << slot;
  }
}

}  // namespace

// Random namings, renamings and removals against a plain map: few slots
// against many operations, so runs of probed entries grow long, wrap around
// the end of the table and lose entries from their middle; the table also
// grows past its first size.
TEST(SlotTuples, NamesWhatAPlainMapNames) {
  DiagonalTables tables;
  allocate_tables(&tables, (int64_t{1} << 15) - 1, false, false);
  SlotTuples& st = tables.tuples;
  const size_t first_size = st.entries.size();
  std::map<int64_t, uint64_t> reference;
  std::mt19937_64 random(11);
  for (const int64_t slots : {int64_t{40}, int64_t{9000}}) {
    for (int step = 0; step < 60000; ++step) {
      const auto slot = static_cast<int64_t>(random() % slots);
      if (random() % 3 == 0) {
        unname_tuple(st, slot);
        reference.erase(slot);
      } else {
        const uint64_t index = 1 + random() % 1000000;
        name_tuple(st, slot, index);
        reference[slot] = index;
      }
      if (step % 5000 == 0) expect_same(st, reference, slots);
    }
    expect_same(st, reference, slots);
  }
  EXPECT_GT(st.entries.size(), first_size);
  clear_slot_tuples(st);
  reference.clear();
  expect_same(st, reference, 9000);
  free_tables(&tables);
}

// A run of entries that crosses the end of the table: three slots at home in
// the last entry, two at home in the first; each removal must leave the
// others findable.
TEST(SlotTuples, RemovalMendsRunsAcrossTheTableEnd) {
  DiagonalTables tables;
  allocate_tables(&tables, (int64_t{1} << 15) - 1, false, false);
  SlotTuples& st = tables.tuples;
  std::vector<int64_t> at_last, at_first;
  for (int64_t slot = 0; at_last.size() < 3 || at_first.size() < 2; ++slot) {
    const uint64_t home = home_entry(st, static_cast<uint64_t>(slot) + 1);
    if (home == st.mask && at_last.size() < 3) at_last.push_back(slot);
    if (home == 0 && at_first.size() < 2) at_first.push_back(slot);
  }
  const std::vector<int64_t> order = {at_last[0], at_first[0], at_last[1], at_last[2], at_first[1]};
  for (size_t removed = 0; removed < order.size(); ++removed) {
    std::map<int64_t, uint64_t> reference;
    for (size_t k = 0; k < order.size(); ++k) {
      name_tuple(st, order[k], 100 + k);
      reference[order[k]] = 100 + k;
    }
    unname_tuple(st, order[removed]);
    reference.erase(order[removed]);
    ASSERT_EQ(st.count, static_cast<int64_t>(reference.size()));
    for (const int64_t slot : order) {
      const auto it = reference.find(slot);
      EXPECT_EQ(named_tuple(st, slot), it == reference.end() ? 0u : it->second) << "removed " << removed;
    }
    clear_slot_tuples(st);
  }
  free_tables(&tables);
}
