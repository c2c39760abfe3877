#include "common/alignment_records.h"

#include <cstdlib>

#include "common/failure.h"

Tuple* CreateTuple(int64_t end, int64_t diag, int64_t size) {
  Tuple* t = static_cast<Tuple*>(
      alloc_or_die(sizeof(Tuple), "* Allocation Error :\"_tuple_tmp\", function \"CreateTuple()\"\n"));
  t->next = nullptr;
  t->end = end;
  t->diag = diag;
  t->size = size;
  return t;
}

Tuple* copy_tuple_chain(const Tuple* first) {
  Tuple* copy_first = nullptr;
  Tuple** link = &copy_first;
  for (const Tuple* t = first; t != nullptr; t = t->next) {
    *link = CreateTuple(t->end, t->diag, t->size);
    link = &(*link)->next;
  }
  return copy_first;
}

void FreeTupleChain(Tuple* t) { free_tuple_run(t, nullptr); }

void free_tuple_run(Tuple* first, const Tuple* stop) {
  while (first != stop) {
    Tuple* next = first->next;
    std::free(first);
    first = next;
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
  FreeTupleChain(ma->tuples);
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
