// Tuple lists and the making of MAs from them, for the scan and hit
// assembly: a TupleList owns its tuples until they move into an MA. The
// records' own life cycle (create, copy, free) is in common/alignment_records.h.
#pragma once

#include <cstdint>

#include "common/assembly_output.h"
#include "common/tuple_list.h"

// Where the tuples of an assembly come from and where its MAs belong.
// Read-only for the assembly.
struct ChainOrigin {
  int64_t diagonal_offset = 0;  // D0 in force in the lists' tuples
  int64_t reverse = 0;          // 1: the query is the reverse complement
  int64_t query_chunk = 0;      // chunk of the first file
  int64_t text_chunk = 0;       // chunk of the second file
  // The lists and tuples come from the scan's TuplePool: an MA gets
  // ordinary copies, and pooled records go back through the output's returns.
  bool pooled = false;
};

// The empty sentinel list ("tl" in its failure message).
TupleList* CreateTupleList();

// A new list holding `head` as its only tuple ("_tl_tmp").
TupleList* CreateTupleListWith(Tuple* head);

// Builds an MA from the run first .. last of `list` (`before` precedes the run,
// null when the run starts at the list's head), cuts the run out, makes its
// diagonals true, appends the MA to out.mas and counts it.
MA* CreateMA(int64_t left1, int64_t left2, int64_t right1, int64_t right2, TupleList* list, Tuple* before,
             Tuple* first, Tuple* last, int64_t score, const ChainOrigin& origin, AssemblyOutput& out);

// Frees *list and its tuples; `before` is the list preceding it (its next is
// fixed); *last moves back to `before` when *list was the last list.
// *list becomes the successor, so a walk can go on from there.
// `returns`: where pooled records go back; null for ordinary ones.
void DeleteTupleList(TupleList** list, TupleList* before, TupleList** last, TupleReturns* returns);

// Cuts the run first .. last out of `list` and frees its tuples (back to
// `returns` when they are pooled, null otherwise).
void DeleteTuples(TupleList* list, Tuple* before, Tuple* first, Tuple* last, TupleReturns* returns);

// The returns of `out` for pooled records, null for ordinary ones.
inline TupleReturns* returns_for(const ChainOrigin& origin, AssemblyOutput& out) {
  return origin.pooled ? &out.returns : nullptr;
}

// Debugging line of one tuple still in a list, on standard error.
void PrintTuple(const Tuple* t);
