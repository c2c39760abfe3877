/*
 * Makes, copies, joins and frees alignment records in two memory forms. Tuples from CreateTuple
 * are separate allocations and go back through FreeTupleChain; block chains lie in one allocation
 * and go back with a single free of their first tuple. The two must not be mixed, since nothing in
 * a tuple tells which form it has. FreeMA releases its tuples as a block, so an MA must hold the
 * start of one, or null.
 */
#include "common/alignment_records.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>

#include "common/failure.h"

namespace {

constexpr const char* kTupleError = "* Allocation Error :\"_tuple_tmp\", function \"CreateTuple()\"\n";

}  // namespace

Tuple* CreateTuple(int64_t end, int64_t diag, int64_t size) {
  Tuple* t = static_cast<Tuple*>(alloc_or_die(sizeof(Tuple), kTupleError));
  t->next = nullptr;
  t->end = end;
  t->diag = diag;
  t->size = size;
  return t;
}

Tuple* new_tuple_block(int64_t count) {
  if (count <= 0) return nullptr;
  Tuple* block = static_cast<Tuple*>(
      alloc_or_die(checked_bytes(static_cast<size_t>(count), sizeof(Tuple), kTupleError), kTupleError));
  for (int64_t k = 0; k < count; ++k) block[k] = Tuple{k + 1 < count ? block + k + 1 : nullptr, 0, 0, 0};
  return block;
}

Tuple* copy_tuple_chain(const Tuple* first) {
  int64_t count = 0;
  for (const Tuple* t = first; t != nullptr; t = t->next) ++count;
  Tuple* copy = new_tuple_block(count);
  Tuple* to = copy;
  // Both chains have the same length, so `to` turns null exactly when `t` does; an empty chain
  // skips the loop.
  for (const Tuple* t = first; t != nullptr; t = t->next, to = to->next) {
    to->end = t->end;
    to->diag = t->diag;
    to->size = t->size;
  }
  return copy;
}

void free_tuple_block(Tuple* first) { std::free(first); }

// `keep` must not exceed the tuples in `first`, and `from` must lie in another block, because
// realloc may move this one while `from` is still to be read.
Tuple* append_tuple_chain(Tuple* first, int64_t keep, const Tuple* from) {
  int64_t added = 0;
  for (const Tuple* t = from; t != nullptr; t = t->next) ++added;
  const int64_t count = keep + added;
  // The room malloc gave the block, which may exceed what was asked.
  const auto room = static_cast<int64_t>(malloc_usable_size(first) / sizeof(Tuple));
  Tuple* block = first;
  int64_t relink = keep > 0 ? keep - 1 : 0;  // the kept links stay right while the block does not move
  if (count > room) {
    // With room 4, keep 3 and 2 added, count is 5 and the block grows to max(5, 8) = 8 tuples.
    const auto grown = static_cast<size_t>(std::max(count, 2 * room));
    block = static_cast<Tuple*>(realloc_or_die(first, checked_bytes(grown, sizeof(Tuple), kTupleError), kTupleError));
    // A moved block still carries links into its old address, so every link is rebuilt from the
    // start.
    if (block != first) relink = 0;
  }
  Tuple* to = block + keep;
  for (const Tuple* t = from; t != nullptr; t = t->next, ++to) *to = Tuple{nullptr, t->end, t->diag, t->size};
  for (int64_t k = relink; k + 1 < count; ++k) block[k].next = block + k + 1;
  if (count > 0) block[count - 1].next = nullptr;
  return block;
}

void FreeTupleChain(Tuple* t) {
  while (t != nullptr) {
    // The link is read before its tuple is freed.
    Tuple* next = t->next;
    std::free(t);
    t = next;
  }
}

MA* new_MA(int64_t left1, int64_t left2, int64_t right1, int64_t right2, int64_t score) {
  MA* ma = static_cast<MA*>(alloc_or_die(sizeof(MA), "* Allocation Error :\"ma\", function \"CreateMA()\"\n"));
  // Statistics are filled later by filtering; start them at zero so no field
  // is ever read uninitialised.
  *ma = MA{};
  ma->left1 = left1;
  ma->left2 = left2;
  ma->right1 = right1;
  ma->right2 = right2;
  ma->score = score;
  return ma;
}

void FreeMA(MA* ma) {
  if (ma == nullptr) return;
  free_tuple_block(ma->tuples);
  std::free(ma);
}

void free_MA_list(MAList& list) {
  for (MA* ma = list.first; ma != nullptr;) {
    MA* next = ma->next;
    FreeMA(ma);
    ma = next;
  }
  list = MAList{};
}
