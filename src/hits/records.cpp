#include "hits/records.h"

#include <cstdio>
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

TupleList* CreateTupleList() {
  TupleList* tl = static_cast<TupleList*>(
      alloc_or_die(sizeof(TupleList), "* Allocation Error :\"tl\", function \"CreateTupleList()\"\n"));
  tl->next = nullptr;
  tl->head = nullptr;
  return tl;
}

TupleList* CreateTupleListWith(Tuple* head) {
  TupleList* tl = static_cast<TupleList*>(
      alloc_or_die(sizeof(TupleList), "* Allocation Error :\"_tl_tmp\", function \"CreateTupleList()\"\n"));
  tl->next = nullptr;
  tl->head = head;
  return tl;
}

// Unlinks first .. last from `list`: the tuple after `last` takes the run's
// place behind `before` (or at the head when the run starts the chain).
static void cut_run(TupleList* list, Tuple* before, Tuple* last) {
  Tuple* after = last->next;
  if (before != nullptr) before->next = after;
  else list->head = after;
  last->next = nullptr;
}

MA* CreateMA(int64_t left1, int64_t left2, int64_t right1, int64_t right2, TupleList* list, Tuple* before,
             Tuple* first, Tuple* last, int64_t score, feature* f, double /*min_entropy_of_segments*/) {
  MA* ma = static_cast<MA*>(alloc_or_die(sizeof(MA), "* Allocation Error :\"ma\", function \"CreateMA()\"\n"));
  // Statistics are filled later by filtering; start them at zero so no field
  // is ever read uninitialised.
  *ma = MA{};
  ma->next = nullptr;
  ma->left1 = left1;
  ma->left2 = left2;
  ma->right1 = right1;
  ma->right2 = right2;
  ma->score = score;

  cut_run(list, before, last);

  if (f->tuple_pool != nullptr) {
    // An MA outlives the search and its pool: it owns ordinary tuples.
    Tuple* copy_first = nullptr;
    Tuple** link = &copy_first;
    for (const Tuple* t = first; t != nullptr; t = t->next) {
      *link = CreateTuple(t->end, t->diag, t->size);
      link = &(*link)->next;
    }
    pool_release_chain(f->tuple_pool, first);
    first = copy_first;
  }
  ma->tuples = first;
  ma->reverse = static_cast<uint8_t>(f->reverse);
  ma->chunk = f->text_chunk;
  ma->query_chunk = f->query_chunk;

  for (Tuple* t = first; t != nullptr; t = t->next) t->diag -= f->diagonal_offset;

  if (f->ma_last != nullptr) f->ma_last->next = ma;
  else f->ma_first = ma;
  f->ma_last = ma;
  f->align_detected += 1;
  return ma;
}

void DeleteTupleList(TupleList** list, TupleList* before, TupleList** last, TuplePool* pool) {
  TupleList* doomed = *list;
  TupleList* successor = doomed->next;
  if (*last == doomed) *last = before;
  if (before != nullptr) before->next = successor;
  *list = successor;
  if (pool != nullptr) {
    pool_release_chain(pool, doomed->head);
    pool_release_list(pool, doomed);
  } else {
    FreeTupleChain(doomed->head);
    std::free(doomed);
  }
}

void DeleteTuples(TupleList* list, Tuple* before, Tuple* first, Tuple* last, TuplePool* pool) {
  cut_run(list, before, last);
  if (pool != nullptr) pool_release_chain(pool, first);
  else FreeTupleChain(first);
}

void PrintTuple(const Tuple* t) {
  std::fprintf(stderr, "\t tuple : [(%9ld,%9ld),(%9ld,%9ld)] \t diag : %9ld \t size : %9ld \n",
               static_cast<long>(t->end - t->diag - t->size), static_cast<long>(t->end - t->diag),
               static_cast<long>(t->end - t->size), static_cast<long>(t->end), static_cast<long>(t->diag),
               static_cast<long>(t->size));
}

void FreeTupleChain(Tuple* t) {
  while (t != nullptr) {
    Tuple* next = t->next;
    std::free(t);
    t = next;
  }
}

void FreeMA(MA* ma) {
  if (ma == nullptr) return;
  FreeTupleChain(ma->tuples);
  std::free(ma);
}
