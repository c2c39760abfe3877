// The life cycle of the alignment records: tuples and MAs are made, copied
// and freed here, whichever stage holds them. A tuple chain is owned by one
// TupleList or one MA; an MA owns its `tuples`.
//
// A TupleList's ordinary tuples are allocated one by one; an MA's chain lies
// in one block, linked in order from the block's start, so that a tuple of
// the results costs its 32 bytes rather than a heap chunk of its own. Such a
// chain changes only through append_tuple_chain (grouping's joins).
#pragma once

#include <cstdint>

#include "common/ma.h"
#include "common/ma_list.h"

// An ordinary (not pooled) tuple with `next` null.
Tuple* CreateTuple(int64_t end, int64_t diag, int64_t size);

// A block of `count` tuples linked in order, the last `next` null, the
// other fields zero; null when count is 0.
Tuple* new_tuple_block(int64_t count);

// A block copy of a chain, in order (null for an empty chain).
Tuple* copy_tuple_chain(const Tuple* first);

// Frees a chain made by new_tuple_block or copy_tuple_chain (null: nothing).
void free_tuple_block(Tuple* first);

// The block chain `first` cut after its `keep` first tuples, then a copy of
// the chain from `from` on (another block's, left as it is): the block grows
// to twice its room when it must, so a chain joined to again and again
// costs each tuple a bounded number of moves. Returns the block, which may
// have moved.
Tuple* append_tuple_chain(Tuple* first, int64_t keep, const Tuple* from);

// Frees a chain of ordinary tuples.
void FreeTupleChain(Tuple* t);

// A new MA with the given ends and score, every statistic zero, no tuples.
MA* new_MA(int64_t left1, int64_t left2, int64_t right1, int64_t right2, int64_t score);

// Frees an MA together with its block of tuples.
void FreeMA(MA* ma);

// Frees every MA of the list and empties it.
void free_MA_list(MAList& list);
