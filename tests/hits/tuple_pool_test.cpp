#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/alignment_records.h"
#include "common/assembly_output.h"
#include "hits/records.h"
#include "hits/tuple_pool.h"

// Indexes and addresses name each other, across block boundaries, and no
// tuple gets index 0 (the slots' "none").
TEST(TuplePool, IndexesNameTheirTuples) {
  TuplePool pool;
  pool_init(&pool, UINT32_MAX);
  std::set<uint64_t> seen;
  for (int64_t k = 0; k < 3 * kTuplesPerBlock; ++k) {
    uint64_t index = 0;
    Tuple* t = pool_tuple(&pool, k, -k, 7, &index);
    ASSERT_NE(index, 0u);
    EXPECT_TRUE(seen.insert(index).second);
    EXPECT_EQ(pool_tuple_at(&pool, index), t);
    EXPECT_EQ(pool_index_of(t), index);
    EXPECT_EQ(t->next, nullptr);
    EXPECT_EQ(t->end, k);
    EXPECT_EQ(t->diag, -k);
  }
  pool_free(&pool);
}

// What the assembly gives back is not handed out again before the scan
// takes it back (the two may run at the same time), and is reused after.
TEST(TuplePool, ReleasedRecordsReturnOnlyAfterReclaim) {
  TuplePool pool;
  pool_init(&pool, UINT32_MAX);
  uint64_t index = 0;
  Tuple* a = pool_tuple(&pool, 1, 0, 1, &index);
  Tuple* b = pool_tuple(&pool, 2, 0, 1, &index);
  a->next = b;
  TupleList* list = pool_list(&pool, a);
  TupleReturns returns;
  pool_release_list(&returns, list);
  pool_release_chain(&returns, a);

  const std::set<const void*> released = {a, b};
  Tuple* c = pool_tuple(&pool, 3, 0, 1, &index);
  EXPECT_EQ(released.count(c), 0u);
  EXPECT_NE(pool_list(&pool, c), list);

  pool_reclaim(&pool, &returns);
  EXPECT_EQ(returns.tuples, nullptr);
  EXPECT_EQ(returns.lists, nullptr);
  std::set<const void*> reused;
  for (int k = 0; k < 2; ++k) {
    Tuple* again = pool_tuple(&pool, 4, 0, 1, &index);
    reused.insert(again);
    EXPECT_EQ(pool_tuple_at(&pool, index), again);  // a reused tuple is named right too
    EXPECT_EQ(again->size, 1);
  }
  EXPECT_EQ(reused, released);
  EXPECT_EQ(pool_list(&pool, nullptr), list);
  pool_free(&pool);
}

// A pool whose indexes must fit a narrow cell refuses the tuple beyond it
// like a failed allocation.
TEST(TuplePool, TupleBeyondTheIndexRangeFailsLikeAnAllocation) {
  EXPECT_EXIT(
      {
        TuplePool pool;
        pool_init(&pool, 3);  // indexes 1 and 2
        uint64_t index = 0;
        for (int k = 0; k < 3; ++k) pool_tuple(&pool, k, 0, 1, &index);
      },
      testing::ExitedWithCode(1), "\\* Allocation Error :\"_tuple_tmp\", function \"CreateTuple\\(\\)\"");
}

// An MA outlives the pool: CreateMA gives it ordinary copies of the pooled
// run (FreeMA frees them, under ASan too), the pooled tuples go back, and
// the rest of the list stays pooled.
TEST(TuplePool, MaTakesOrdinaryCopiesOfPooledTuples) {
  TuplePool pool;
  pool_init(&pool, UINT32_MAX);
  AssemblyOutput out;
  ChainOrigin origin;
  origin.diagonal_offset = 100;
  origin.pooled = true;
  uint64_t index = 0;
  Tuple* t1 = pool_tuple(&pool, 50, 130, 10, &index);
  Tuple* t2 = pool_tuple(&pool, 80, 131, 12, &index);
  Tuple* t3 = pool_tuple(&pool, 120, 133, 9, &index);
  t1->next = t2;
  t2->next = t3;
  TupleList* list = pool_list(&pool, t1);

  MA* ma = CreateMA(60, 40, 100, 80, list, nullptr, t1, t2, 99, origin, out);
  EXPECT_EQ(list->head, t3);
  ASSERT_NE(ma->tuples, nullptr);
  ASSERT_NE(ma->tuples->next, nullptr);
  EXPECT_EQ(ma->tuples->next->next, nullptr);
  EXPECT_NE(ma->tuples, t1);
  EXPECT_NE(ma->tuples->next, t2);
  EXPECT_EQ(ma->tuples->end, 50);
  EXPECT_EQ(ma->tuples->diag, 30);  // true diagonal
  EXPECT_EQ(ma->tuples->size, 10);
  EXPECT_EQ(ma->tuples->next->end, 80);
  EXPECT_EQ(ma->tuples->next->diag, 31);

  pool_reclaim(&pool, &out.returns);
  const std::set<const void*> released = {t1, t2};
  std::set<const void*> reused;
  for (int k = 0; k < 2; ++k) reused.insert(pool_tuple(&pool, 0, 0, 0, &index));
  EXPECT_EQ(reused, released);

  free_MA_list(out.mas);
  pool_free(&pool);
}

// Deleting pooled records (the returns given) hands the list and its
// tuples back instead of freeing them; the walk goes on at the successor.
TEST(TuplePool, DeletedPooledListsGoBackToTheReturns) {
  TuplePool pool;
  pool_init(&pool, UINT32_MAX);
  uint64_t index = 0;
  Tuple* a = pool_tuple(&pool, 10, 0, 5, &index);
  Tuple* b = pool_tuple(&pool, 20, 0, 5, &index);
  Tuple* c = pool_tuple(&pool, 30, 0, 5, &index);
  a->next = b;
  TupleList* first = pool_list(&pool, a);
  TupleList* second = pool_list(&pool, c);
  first->next = second;
  TupleList* last = second;
  TupleReturns returns;

  DeleteTuples(second, nullptr, c, c, &returns);
  EXPECT_EQ(second->head, nullptr);
  TupleList* walk = first;
  DeleteTupleList(&walk, nullptr, &last, &returns);
  EXPECT_EQ(walk, second);
  EXPECT_EQ(last, second);

  pool_reclaim(&pool, &returns);
  std::set<const void*> tuples_again;
  for (int k = 0; k < 3; ++k) tuples_again.insert(pool_tuple(&pool, 0, 0, 0, &index));
  EXPECT_EQ(tuples_again, (std::set<const void*>{a, b, c}));
  EXPECT_EQ(pool_list(&pool, nullptr), first);
  pool_free(&pool);
}
