// Tuples and tuple lists of one strand search, drawn from blocks instead of
// one allocation each: a genome pair makes tens of millions of short-lived
// lists, and the scan allocating while its assembly thread frees cost more
// than a tenth of the run in the allocator.
//
// Who may call what:
//   - the scan (strand thread) takes records: pool_tuple, pool_list;
//   - the assembly (the assembly thread, or the strand thread in the final
//     assembly) gives them back: pool_release_*. They land on the
//     TupleReturns of the assembly's own output record, which the scan takes
//     over with pool_reclaim only after joining the assembly thread, so no
//     record is shared without that join.
//
// Tuples have 32-bit-or-wider indexes, so that the diagonal slots of the scan
// can name them in 4 bytes: blocks are aligned to their size and begin with
// their own number, so a tuple's index follows from its address. Index 0 is
// that header and never names a tuple.
//
// Records leave the pool only through CreateMA, which copies an MA's tuples
// to ordinary allocations (an MA owns its tuples and FreeMA frees them).
// pool_free releases every block at the end of the search.
#pragma once

#include <cstdint>
#include <vector>

#include "common/tuple_list.h"

struct TuplePool {
  std::vector<Tuple*> tuple_blocks;  // kTuplesPerBlock tuples each, slot 0 the header
  std::vector<void*> slabs;          // the allocations the blocks are cut from, in order
  int64_t fresh = 0;                 // next unused slot of the newest block
  Tuple* free_tuples = nullptr;      // chained through next

  std::vector<TupleList*> list_blocks;
  int64_t fresh_lists = 0;
  TupleList* free_lists = nullptr;   // chained through next

  uint64_t index_limit = 0;  // indexes stay below this (the slot word's range)
};

inline constexpr int64_t kTupleBlockShift = 11;
inline constexpr int64_t kTuplesPerBlock = int64_t{1} << kTupleBlockShift;  // 2048 tuples, 64 KiB

// index_limit: one past the largest index the caller can store.
void pool_init(TuplePool* pool, uint64_t index_limit);
void pool_free(TuplePool* pool);

// A tuple with `next` null; *index receives its index (never 0).
Tuple* pool_tuple(TuplePool* pool, int64_t end, int64_t diag, int64_t size, uint64_t* index);
// A list holding `head`.
TupleList* pool_list(TuplePool* pool, Tuple* head);

inline Tuple* pool_tuple_at(const TuplePool* pool, uint64_t index) {
  return pool->tuple_blocks[index >> kTupleBlockShift] + (index & (kTuplesPerBlock - 1));
}
uint64_t pool_index_of(const Tuple* t);

// Assembly side: gives pooled records back.
void pool_release_chain(TupleReturns* returns, Tuple* first);
void pool_release_list(TupleReturns* returns, TupleList* list);

// Scan side, once the assembly that gave them back has been joined: takes
// the returned records back into the pool.
void pool_reclaim(TuplePool* pool, TupleReturns* returns);
