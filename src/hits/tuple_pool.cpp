#include "hits/tuple_pool.h"

#include <cstdlib>

#include "common/failure.h"

namespace {

constexpr const char* kTupleError = "* Allocation Error :\"_tuple_tmp\", function \"CreateTuple()\"\n";
constexpr const char* kListError = "* Allocation Error :\"_tl_tmp\", function \"CreateTupleList()\"\n";

static_assert(sizeof(Tuple) == 32, "a tuple index is its offset in 32-byte steps");
constexpr size_t kTupleBlockBytes = static_cast<size_t>(kTuplesPerBlock) * sizeof(Tuple);
constexpr int64_t kListsPerBlock = 4096;

// Tuple blocks are cut from slabs of kBlocksPerSlab: a block aligned to its
// own size, allocated alone, left up to as much again unused in the heap
// around it (about 1.5 MB on a bacterial pair).
constexpr size_t kBlocksPerSlab = 16;

// The pool's next block: block n lies at n mod kBlocksPerSlab in slab n / kBlocksPerSlab.
Tuple* take_block(TuplePool* pool) {
  const size_t in_slab = pool->tuple_blocks.size() % kBlocksPerSlab;
  if (in_slab == 0) {
    void* slab = std::aligned_alloc(kTupleBlockBytes, kBlocksPerSlab * kTupleBlockBytes);
    if (slab == nullptr) fatal("%s", kTupleError);
    pool->slabs.push_back(slab);
  }
  return reinterpret_cast<Tuple*>(static_cast<char*>(pool->slabs.back()) + in_slab * kTupleBlockBytes);
}

}  // namespace

void pool_init(TuplePool* pool, uint64_t index_limit) {
  *pool = TuplePool{};
  pool->fresh = kTuplesPerBlock;
  pool->fresh_lists = kListsPerBlock;
  pool->index_limit = index_limit;
}

void pool_free(TuplePool* pool) {
  for (void* slab : pool->slabs) std::free(slab);
  for (TupleList* block : pool->list_blocks) std::free(block);
  *pool = TuplePool{};
}

uint64_t pool_index_of(const Tuple* t) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(t);
  const uintptr_t base = address & ~static_cast<uintptr_t>(kTupleBlockBytes - 1);
  const uint64_t block = *reinterpret_cast<const uint64_t*>(base);
  return (block << kTupleBlockShift) | ((address - base) / sizeof(Tuple));
}

Tuple* pool_tuple(TuplePool* pool, int64_t end, int64_t diag, int64_t size, uint64_t* index) {
  Tuple* t = pool->free_tuples;
  uint64_t at = 0;
  if (t != nullptr) {
    pool->free_tuples = t->next;
    at = static_cast<uint64_t>(t->size);  // set on release, off the scan's path
    // The next free tuple lies anywhere: have it at hand for the next call.
    if (pool->free_tuples != nullptr) __builtin_prefetch(pool->free_tuples, 1);
  } else {
    if (pool->fresh == kTuplesPerBlock) {
      const uint64_t number = pool->tuple_blocks.size();
      // The block's first index must stay in range, or no tuple of it could be named.
      if ((number << kTupleBlockShift) >= pool->index_limit) fatal("%s", kTupleError);
      Tuple* const block = take_block(pool);
      *reinterpret_cast<uint64_t*>(block) = number;  // the header: slot 0
      pool->tuple_blocks.push_back(block);
      pool->fresh = 1;
    }
    at = (static_cast<uint64_t>(pool->tuple_blocks.size() - 1) << kTupleBlockShift) |
         static_cast<uint64_t>(pool->fresh);
    if (at >= pool->index_limit) fatal("%s", kTupleError);
    t = pool->tuple_blocks.back() + pool->fresh;
    pool->fresh += 1;
  }
  t->next = nullptr;
  t->end = end;
  t->diag = diag;
  t->size = size;
  *index = at;
  return t;
}

TupleList* pool_list(TuplePool* pool, Tuple* head) {
  TupleList* l = pool->free_lists;
  if (l != nullptr) {
    pool->free_lists = l->next;
  } else {
    if (pool->fresh_lists == kListsPerBlock) {
      auto* block = static_cast<TupleList*>(alloc_or_die(kListsPerBlock * sizeof(TupleList), kListError));
      pool->list_blocks.push_back(block);
      pool->fresh_lists = 0;
    }
    l = pool->list_blocks.back() + pool->fresh_lists;
    pool->fresh_lists += 1;
  }
  l->next = nullptr;
  l->head = head;
  return l;
}

// A released tuple keeps its index in `size`: working it out reads its
// block's header, a cache miss better taken by the assembly than by the scan.
void pool_release_chain(TupleReturns* returns, Tuple* first) {
  if (first == nullptr) return;
  Tuple* last = first;
  for (;;) {
    last->size = static_cast<int64_t>(pool_index_of(last));
    if (last->next == nullptr) break;
    last = last->next;
  }
  last->next = returns->tuples;
  if (returns->tuples == nullptr) returns->tuples_last = last;
  returns->tuples = first;
}

void pool_release_list(TupleReturns* returns, TupleList* list) {
  list->next = returns->lists;
  if (returns->lists == nullptr) returns->lists_last = list;
  returns->lists = list;
}

void pool_reclaim(TuplePool* pool, TupleReturns* returns) {
  if (returns->tuples != nullptr) {
    returns->tuples_last->next = pool->free_tuples;
    pool->free_tuples = returns->tuples;
    returns->tuples = returns->tuples_last = nullptr;
  }
  if (returns->lists != nullptr) {
    returns->lists_last->next = pool->free_lists;
    pool->free_lists = returns->lists;
    returns->lists = returns->lists_last = nullptr;
  }
}
