// The life cycle of the alignment records: tuples and MAs are made, copied
// and freed here, whichever stage holds them. A tuple chain is owned by one
// TupleList or one MA; an MA owns its `tuples`.
#pragma once

#include <cstdint>

#include "common/ma.h"
#include "common/ma_list.h"

// An ordinary (not pooled) tuple with `next` null.
Tuple* CreateTuple(int64_t end, int64_t diag, int64_t size);

// Ordinary copies of a chain, in order.
Tuple* copy_tuple_chain(const Tuple* first);

// Frees a chain of ordinary tuples.
void FreeTupleChain(Tuple* t);

// Frees the tuples of a chain from `first` up to, not including, `stop`.
void free_tuple_run(Tuple* first, const Tuple* stop);

// A new MA with the given ends and score, every statistic zero, no tuples.
MA* new_MA(int64_t left1, int64_t left2, int64_t right1, int64_t right2, int64_t score);

// Frees an MA together with its tuples.
void FreeMA(MA* ma);

// Frees every MA of the list and empties it.
void free_MA_list(MAList& list);
