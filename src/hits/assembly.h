// Hit assembly: tuple lists become scored MAs.
//
// Tuples in a list carry the scan's diagonal offset D0
// (origin.diagonal_offset); the query and text of an AssemblyJob are the
// query chunk and the current text chunk, positions 0-based within them.
// Every tuple of a list handed to AlignTupleList ends up in an MA or freed;
// the caller deletes the empty list.
#pragma once

#include <cstdint>

#include "common/assembly_output.h"
#include "common/search_setup.h"
#include "hits/extension.h"
#include "hits/records.h"

// What one assembly reads besides the set-up: the letters and where its
// lists come from. Handed over by value; nothing in it belongs to the scan.
struct AssemblyJob {
  const int8_t* query = nullptr;  // the query chunk
  int64_t query_length = 0;
  const int8_t* text = nullptr;  // the current text chunk
  int64_t text_length = 0;
  // Letters from each chunk's start to the end of its file's letter array:
  // the entropy filter may read that far past a chunk.
  int64_t query_available = 0;
  int64_t text_available = 0;
  ChainOrigin origin;
  // The scoring's byte tables for the vectorised bridge, or null; they
  // belong to the scan and outlive its assembly threads.
  const ByteScores* byte_scores = nullptr;
};

void AlignTupleList(const SearchSetup& setup, const AssemblyJob& job, TupleList* list, AssemblyOutput& out);

// Aligns and frees every list of a detached chain (creation order, linked by
// `next`), counting each in align_tested.
void AlignTupleLists(const SearchSetup& setup, const AssemblyJob& job, TupleList* lists, AssemblyOutput& out);

// The final assembly of a text chunk: every list of `chain` after the
// sentinel; then only the sentinel is left and chain.last points to it.
// Run by the strand thread once no assembly thread is running.
void AlignAllTupleLists(const SearchSetup& setup, const AssemblyJob& job, ListChain& chain, AssemblyOutput& out);

// The -O limit: counts `score` in its power-of-two class and raises
// out.score_threshold to the class top when the class is over max_output.
void raise_score_threshold(int64_t max_output, AssemblyOutput& out, int64_t score);

// Run by the scan at a batch point while no assembly thread runs: walks the
// chain from its sentinel up to (not including) `last`, detaches every ripe
// list (all tuples end before text_pos - rho_delta_1) and returns them in
// order; stops at the fifth unripe list. Lists with a null head are stepped over.
TupleList* take_ripe_tuple_lists(ListChain& chain, int64_t text_pos, int64_t rho_delta_1, TupleList* last);

// Assembly thread body: AlignTupleLists on `lists` into `out`, adding its
// own processor time to out->cpu_align.
void AlignRipeTupleLists(const SearchSetup* setup, AssemblyJob job, TupleList* lists, AssemblyOutput* out);
