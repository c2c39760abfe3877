// The alignment text of display mode 1: blocks of at most 80 columns, each
// five lines (query ruler, query letters, symbols, text letters, text ruler)
// and an empty line, written to the result stream.
#pragma once

#include <cstdint>

#include "common/ma.h"
#include "common/scoring.h"
#include "output/printer.h"
#include "postprocess/banded_engine.h"

inline constexpr int64_t kBlockColumns = 80;

// The pending block. Lines are zero-filled when empty; a label ending in
// column 79 writes its terminator at index 80, hence 81 cells.
struct DisplayBlock {
  char ruler1[kBlockColumns + 1];
  char letters1[kBlockColumns + 1];
  char symbols[kBlockColumns + 1];
  char letters2[kBlockColumns + 1];
  char ruler2[kBlockColumns + 1];
  int64_t columns;
};

// One alignment text being drawn: where it goes, what the pieces are
// aligned with, how query positions are labelled, and the pending block.
struct AlignmentDisplay {
  ResultStream* out = nullptr;
  const Scoring* scoring = nullptr;
  int64_t query_size = 0;  // letters of the query chunk (labels of the reverse strand count down from it)
  int64_t reverse = 0;
  DisplayBlock block = {};
  PiecePath path;  // reused by the pieces
};

// query: the MA's query chunk from its first letter (data_rev when reverse);
// text: the MA's text chunk from its first letter; query_size: the query
// chunk's letters. Ends with display_flush.
void display_MA_alignment(ResultStream& out, const Scoring& scoring, int64_t query_size, const int8_t* query,
                          const int8_t* text, const MA* ma);

// The gapped pieces, drawn through display_column without flushing.
// Middle and right: the piece is query [qpos, qpos + Lq) against text
// [tpos, tpos + Lt). Left: qpos and tpos are where the piece ends (the first
// tuple's start), the piece is query [qpos - Lq, qpos) against [tpos - Lt, tpos).
void display_left_alignment_SG_Border_noflush(AlignmentDisplay& d, const int8_t* query, int64_t qpos, int64_t Lq,
                                              const int8_t* text, int64_t tpos, int64_t Lt);
void display_alignment_SG_Border_noflush(AlignmentDisplay& d, const int8_t* query, int64_t qpos, int64_t Lq,
                                         const int8_t* text, int64_t tpos, int64_t Lt);
void display_right_alignment_SG_Border_noflush(AlignmentDisplay& d, const int8_t* query, int64_t qpos, int64_t Lq,
                                               const int8_t* text, int64_t tpos, int64_t Lt);

// n aligned pairs from (qstart, tstart).
void display_tuple_alignment(AlignmentDisplay& d, const int8_t* query, int64_t qstart, const int8_t* text,
                             int64_t tstart, int64_t n);

// Appends one column (labels are 1-based forward positions); flushes at 80.
void display_column(AlignmentDisplay& d, char q, int64_t lq, char symbol, char t, int64_t lt);

// Writes the pending block, if any, and empties it.
void display_flush(AlignmentDisplay& d);

// Characters of the decimal form of value, minus sign included.
int64_t decimal_width(int64_t value);

// '|' identical, ':' transition, '.' other, for two letter codes.
char pair_symbol(int8_t query_code, int8_t text_code);
