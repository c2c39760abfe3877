/*
 * Takes runs of tuples out of the scan's lists and either turns them into MAs or discards them.
 * Both paths first cut the run from its list, then give its records back to the pool's returns or
 * to the heap, according to where they came from. A finished MA joins the tail of the output
 * chain, so MAs stay in creation order.
 */
#include "hits/records.h"

#include <cstdio>
#include <cstdlib>

#include "common/alignment_records.h"
#include "common/failure.h"
#include "hits/tuple_pool.h"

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
  // The copy and release calls receive only the run's first tuple, so this null is what ends the
  // run for them.
  last->next = nullptr;
}

MA* CreateMA(int64_t left1, int64_t left2, int64_t right1, int64_t right2, TupleList* list, Tuple* before,
             Tuple* first, Tuple* last, int64_t score, const ChainOrigin& origin, AssemblyOutput& out) {
  MA* ma = new_MA(left1, left2, right1, right2, score);
  cut_run(list, before, last);
  // An MA outlives the search and its pool, and keeps its chain in one block.
  ma->tuples = copy_tuple_chain(first);
  // From here `first` .. `last` are gone for the caller; only the copies in the MA remain.
  if (origin.pooled) pool_release_chain(&out.returns, first);
  else FreeTupleChain(first);
  ma->reverse = static_cast<uint8_t>(origin.reverse);
  ma->chunk = origin.text_chunk;
  ma->query_chunk = origin.query_chunk;

  // With an offset of 1000, a hit ending at 500 on the text and 300 on the query has diag 1200,
  // which becomes 200.
  for (Tuple* t = ma->tuples; t != nullptr; t = t->next) t->diag -= origin.diagonal_offset;

  if (out.mas.last != nullptr) out.mas.last->next = ma;
  else out.mas.first = ma;
  out.mas.last = ma;
  out.align_detected += 1;
  return ma;
}

void DeleteTupleList(TupleList** list, TupleList* before, TupleList** last, TupleReturns* returns) {
  TupleList* doomed = *list;
  TupleList* successor = doomed->next;
  // When the only list goes and `before` is null, *last becomes null too.
  if (*last == doomed) *last = before;
  if (before != nullptr) before->next = successor;
  *list = successor;
  if (returns != nullptr) {
    pool_release_chain(returns, doomed->head);
    pool_release_list(returns, doomed);
  } else {
    FreeTupleChain(doomed->head);
    std::free(doomed);
  }
}

// Cutting the whole chain leaves `list` in place with a null head.
void DeleteTuples(TupleList* list, Tuple* before, Tuple* first, Tuple* last, TupleReturns* returns) {
  cut_run(list, before, last);
  if (returns != nullptr) pool_release_chain(returns, first);
  else FreeTupleChain(first);
}

void PrintTuple(const Tuple* t) {
  // The query pair comes first, and is too low by any diagonal offset still in diag.
  std::fprintf(stderr, "\t tuple : [(%9ld,%9ld),(%9ld,%9ld)] \t diag : %9ld \t size : %9ld \n",
               static_cast<long>(t->end - t->diag - t->size), static_cast<long>(t->end - t->diag),
               static_cast<long>(t->end - t->size), static_cast<long>(t->end), static_cast<long>(t->diag),
               static_cast<long>(t->size));
}
