#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/alignment_records.h"

namespace {

// A block chain whose tuples carry ends first, first + 1, ... (diag and size
// derived from the end, so a misplaced copy shows).
Tuple* numbered_block(int64_t count, int64_t first) {
  Tuple* block = new_tuple_block(count);
  int64_t k = first;
  for (Tuple* t = block; t != nullptr; t = t->next, ++k) {
    t->end = k;
    t->diag = -k;
    t->size = k % 7;
  }
  return block;
}

// The ends along the chain, checking that it runs through its block in order.
std::vector<int64_t> ends_in_order(const Tuple* block) {
  std::vector<int64_t> ends;
  for (const Tuple* t = block; t != nullptr; t = t->next) {
    EXPECT_EQ(t, block + ends.size()) << "the chain leaves its block's order";
    EXPECT_EQ(t->diag, -t->end);
    EXPECT_EQ(t->size, t->end % 7);
    ends.push_back(t->end);
    if (ends.size() > 100000) break;  // a cycle
  }
  return ends;
}

std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t k = from; k < to; ++k) out.push_back(k);
  return out;
}

TEST(AlignmentRecords, BlockCopyKeepsTheChainInOrder) {
  EXPECT_EQ(new_tuple_block(0), nullptr);
  EXPECT_EQ(copy_tuple_chain(nullptr), nullptr);
  // An ordinary chain, allocated tuple by tuple.
  Tuple* chain = CreateTuple(0, 0, 0);
  Tuple* tail = chain;
  for (int64_t k = 1; k < 5; ++k) tail = tail->next = CreateTuple(k, -k, k % 7);
  Tuple* copy = copy_tuple_chain(chain);
  EXPECT_EQ(ends_in_order(copy), range(0, 5));
  FreeTupleChain(chain);
  free_tuple_block(copy);
}

// A join keeps `keep` tuples of one block and copies another's from a given
// tuple on: with room to spare, when the block must grow, and when it is
// cut back before growing.
TEST(AlignmentRecords, AppendKeepsThenCopies) {
  struct Case {
    const char* name;
    int64_t count, keep, added, skipped;  // the other block has skipped + added tuples
  };
  const Case cases[] = {
      {"one kept, one added", 1, 1, 1, 0},
      {"tail cut, head of the other skipped", 6, 2, 3, 4},
      {"grows well past its room", 3, 3, 200, 1},
      {"cut to its first, then grown", 40, 1, 90, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tuple* a = numbered_block(c.count, 0);
    Tuple* b = numbered_block(c.skipped + c.added, 1000 - c.skipped);
    a = append_tuple_chain(a, c.keep, b + c.skipped);
    std::vector<int64_t> expected = range(0, c.keep);
    for (int64_t k = 1000; k < 1000 + c.added; ++k) expected.push_back(k);
    EXPECT_EQ(ends_in_order(a), expected);
    EXPECT_EQ(ends_in_order(b).size(), static_cast<size_t>(c.skipped + c.added)) << "the other block is left as it was";
    free_tuple_block(a);
    free_tuple_block(b);
  }
}

// One chain joined to again and again, as grouping does along a long
// alignment: every tuple still in its place after the block has moved.
TEST(AlignmentRecords, RepeatedJoinsKeepEveryTuple) {
  Tuple* a = numbered_block(3, 0);
  int64_t length = 3;
  for (int round = 0; round < 300; ++round) {
    Tuple* b = numbered_block(1 + round % 5, length - 1);  // overlaps a's last tuple
    a = append_tuple_chain(a, length - 1, b);
    length += round % 5;
    free_tuple_block(b);
  }
  EXPECT_EQ(ends_in_order(a), range(0, length));
  free_tuple_block(a);
}

}  // namespace
