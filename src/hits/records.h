// Constructors and destructors of tuples, tuple lists and MAs, and who frees what:
// a TupleList owns its tuples until they move into an MA; an MA owns its tuples.
#pragma once

#include <cstdint>

#include "common/feature.h"
#include "hits/tuple_pool.h"

Tuple* CreateTuple(int64_t end, int64_t diag, int64_t size);

// The empty sentinel list ("tl" in its failure message).
TupleList* CreateTupleList();

// A new list holding `head` as its only tuple, made by the scan ("_tl_tmp").
TupleList* CreateTupleListWith(Tuple* head);

// Builds an MA from the run first .. last of `list` (`before` precedes the run,
// null when the run starts at the list's head), cuts the run out, makes its
// diagonals true, appends the MA to f's list. `min_entropy_of_segments` is not stored.
// When the list's tuples come from f->tuple_pool, the MA gets ordinary copies
// of them and the pooled ones go back.
MA* CreateMA(int64_t left1, int64_t left2, int64_t right1, int64_t right2, TupleList* list, Tuple* before,
             Tuple* first, Tuple* last, int64_t score, feature* f, double min_entropy_of_segments);

// Frees *list and its tuples; `before` is the list preceding it (its next is
// fixed); *last moves back to `before` when *list was the last list.
// *list becomes the successor, so a walk can go on from there.
// `pool`: where the list and its tuples came from, null for ordinary ones.
void DeleteTupleList(TupleList** list, TupleList* before, TupleList** last, TuplePool* pool = nullptr);

// Cuts the run first .. last out of `list` and frees its tuples (back to
// `pool` when they came from one).
void DeleteTuples(TupleList* list, Tuple* before, Tuple* first, Tuple* last, TuplePool* pool = nullptr);

// Debugging line of one tuple still in a list, on standard error.
void PrintTuple(const Tuple* t);

// Frees a chain of tuples.
void FreeTupleChain(Tuple* t);

// Frees an MA together with its tuples.
void FreeMA(MA* ma);
