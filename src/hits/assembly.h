// Hit assembly: tuple lists become scored MAs.
//
// Tuples in a list carry the worker's diagonal offset D0 (f->diagonal_offset);
// Q and T are the query chunk and the current text chunk, positions 0-based
// within them. Every tuple of a list handed to AlignTupleList ends up in an MA
// or freed; the caller deletes the empty list.
#pragma once

#include <cstdint>

#include "common/feature.h"

void AlignTupleList(TupleList* list, const int8_t* Q, int64_t qlen, const int8_t* T, int64_t tlen, feature* f);

// The final assembly of a text chunk: every list of f, then only the sentinel
// is left and tl_last points to it. Run by the strand thread once no assembly
// thread is running.
void AlignAllTupleLists(const int8_t* Q, int64_t qlen, const int8_t* T, int64_t tlen, feature* f);

// The -O limit: counts `score` in its power-of-two class and raises
// f->score_threshold to the class top when the class is over max_output.
void raise_score_threshold(feature* f, int64_t score);

// What the scan hands to one assembly thread. The lists were detached from
// f's chain by take_ripe_tuple_lists, so the thread touches nothing the scan
// still reads or writes.
struct RipeLists {
  TupleList* lists = nullptr;  // detached ripe lists, creation order, linked by `next`
  const int8_t* query = nullptr;
  int64_t query_length = 0;
  const int8_t* text = nullptr;  // the current text chunk
  int64_t text_length = 0;
};

// Run by the scan at a batch point while no assembly thread runs: walks f's
// lists from tl_first up to (not including) `last`, detaches every ripe list
// (all tuples end before text_pos - rho_delta_1) and returns them in order;
// stops at the fifth unripe list. Lists with a null head are stepped over.
TupleList* take_ripe_tuple_lists(feature* f, int64_t text_pos, TupleList* last);

// Assembly thread body: aligns and frees every list of `batch`, counting each
// in align_tested, and adds its own processor time to f->cpu_align.
void AlignRipeTupleLists(feature* f, RipeLists batch);
