// The alignment text of display mode 1: blocks of at most 80 columns, each
// five lines (query ruler, query letters, symbols, text letters, text ruler)
// and an empty line, written to the result stream.
#pragma once

#include <cstdint>

#include "common/ma.h"

// query: the MA's query chunk from its first letter (data_rev when reverse);
// text: the MA's text chunk from its first letter. Ends with display_flush.
void display_MA_alignment(const int8_t* query, const int8_t* text, const MA* ma);

// The gapped pieces, drawn through display_column without flushing.
// Middle and right: the piece is query [qpos, qpos + Lq) against text
// [tpos, tpos + Lt). Left: qpos and tpos are where the piece ends (the first
// tuple's start), the piece is query [qpos - Lq, qpos) against [tpos - Lt, tpos).
void display_left_alignment_SG_Border_noflush(int64_t query_chunk, int64_t reverse, const int8_t* query, int64_t qpos,
                                              int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt);
void display_alignment_SG_Border_noflush(int64_t query_chunk, int64_t reverse, const int8_t* query, int64_t qpos,
                                         int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt);
void display_right_alignment_SG_Border_noflush(int64_t query_chunk, int64_t reverse, const int8_t* query, int64_t qpos,
                                               int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt);

// n aligned pairs from (qstart, tstart).
void display_tuple_alignment(int64_t query_chunk, int64_t reverse, const int8_t* query, int64_t qstart,
                             const int8_t* text, int64_t tstart, int64_t n);

// Appends one column (labels are 1-based forward positions); flushes at 80.
void display_column(char q, int64_t lq, char symbol, char t, int64_t lt);

// Writes the pending block, if any, and empties it.
void display_flush();

// Characters of the decimal form of value, minus sign included.
int64_t decimal_width(int64_t value);

// '|' identical, ':' transition, '.' other, for two letter codes.
char pair_symbol(int8_t query_code, int8_t text_code);
