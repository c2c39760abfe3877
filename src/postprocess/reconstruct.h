// Alignment reconstruction: rebuilds an MA column by column and counts its
// substitutions, gaps and trinucleotides.
#pragma once

#include <cstdint>

#include "common/ma.h"
#include "common/scoring.h"
#include "postprocess/banded_engine.h"

// The counts of one rebuild (cleared by filtering before each MA) and the
// path buffer its pieces share. Owned by one strand thread.
struct ReconstructionCounts {
  int64_t query_trinucleotides[64] = {};
  int64_t text_trinucleotides[64] = {};
  int64_t match_trinucleotides[64] = {};
  int64_t trinucleotide_pairs[64][64] = {};  // row = query word, column = text word
  // Bit v of row u is set once pair (u, v) is counted: an MA touches a few
  // hundred of the 4096 cells, and clearing and summing read only those.
  uint64_t pair_rows[64] = {};
  PiecePath path;
};

// Three rolling words, living for one MA_stats call, in alignment order.
struct RollingWords {
  uint32_t query_word = 0xfc000000u;
  uint32_t text_word = 0xfc000000u;
  uint32_t match_word = 0xfc000000u;
};

// query: the query chunk's letters; text: the text chunk's letters.
void MA_stats(const Scoring& scoring, const int8_t* query, const int8_t* text, MA* ma, ReconstructionCounts* f);

void ungapped_stats(const int8_t* query, int64_t qstart, const int8_t* text, int64_t tstart, int64_t length,
                    RollingWords* words, MA* ma, ReconstructionCounts* f);
void alignment_SG_stats_Border_noflush(const Scoring& scoring, const int8_t* query, int64_t qstart, int64_t Lq,
                                       const int8_t* text, int64_t tstart, int64_t Lt, RollingWords* words, MA* ma,
                                       ReconstructionCounts* f);
void right_alignment_SG_stats_Border(const Scoring& scoring, const int8_t* query, int64_t qstart, int64_t Lq,
                                     const int8_t* text, int64_t tstart, int64_t Lt, RollingWords* words, MA* ma,
                                     ReconstructionCounts* f);
void left_alignment_SG_stats_Border(const Scoring& scoring, const int8_t* query, int64_t qanchor, int64_t Lq,
                                    const int8_t* text, int64_t tanchor, int64_t Lt, RollingWords* words, MA* ma,
                                    ReconstructionCounts* f);
