// Alignment reconstruction: rebuilds an MA column by column and counts its
// substitutions, gaps and trinucleotides.
#pragma once

#include <cstdint>

#include "common/feature.h"

// Three rolling words, living for one MA_stats call, in alignment order.
struct RollingWords {
  uint32_t query_word = 0xfc000000u;
  uint32_t text_word = 0xfc000000u;
  uint32_t match_word = 0xfc000000u;
};

// query: the query chunk's letters; text: the text chunk's letters.
void MA_stats(const int8_t* query, const int8_t* text, MA* ma, feature* f);

void ungapped_stats(const int8_t* query, int64_t qstart, const int8_t* text, int64_t tstart, int64_t length,
                    RollingWords* words, MA* ma, feature* f);
void alignment_SG_stats_Border_noflush(const int8_t* query, int64_t qstart, int64_t Lq, const int8_t* text,
                                       int64_t tstart, int64_t Lt, RollingWords* words, MA* ma, feature* f);
void right_alignment_SG_stats_Border(const int8_t* query, int64_t qstart, int64_t Lq, const int8_t* text,
                                     int64_t tstart, int64_t Lt, RollingWords* words, MA* ma, feature* f);
void left_alignment_SG_stats_Border(const int8_t* query, int64_t qanchor, int64_t Lq, const int8_t* text,
                                    int64_t tanchor, int64_t Lt, RollingWords* words, MA* ma, feature* f);
