// The alignment text of display mode 1: blocks of 80 columns.
#pragma once

#include <cstdint>

#include "common/ma.h"

void display_MA_alignment(const int8_t* query, const int8_t* text, const MA* ma);
void display_tuple_alignment(int64_t query_chunk, int64_t reverse, const int8_t* query, int64_t qstart,
                             const int8_t* text, int64_t tstart, int64_t n);
void display_column(char q, int64_t lq, char symbol, char t, int64_t lt);
void display_flush();
int64_t decimal_width(int64_t value);
