// PSL lines of display mode 5: the block lists of an MA, found by walking
// the same columns the alignment text draws.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ma.h"
#include "common/scoring.h"
#include "output/printer.h"
#include "postprocess/banded_engine.h"

// One gapless block. Query positions are on the letters the MA was aligned on
// (the reverse complement on the '-' strand), text positions on its text
// chunk, both 0-based.
struct PSLBlock {
  int64_t q_start;
  int64_t t_start;
  int64_t size;
};

// State carried through one MA from its left end to its right end.
struct PSLBlockCursor {
  int64_t q_start = 0;           // query position of the current block's first column
  int64_t t_start = 0;           // text position of the current block's first column
  uint64_t block_size = 0;       // aligned columns of the current block so far; 0 after a gap
  uint64_t block_count = 0;      // blocks begun so far, the current one included
  std::vector<PSLBlock> blocks;  // blocks ended so far, in order
  PiecePath path;                // reused by the gapped pieces
};

// Cursor steps: an aligned column at (q, t), a gap column, and the MA's end.
void psl_pair(PSLBlockCursor* cursor, int64_t q, int64_t t);
void psl_gap(PSLBlockCursor* cursor);
void psl_end(PSLBlockCursor* cursor);

// The gapped pieces, aligned as the statistics pass does, advancing the
// cursor. Left: qpos and tpos are where the piece ends (the first tuple's
// start); middle and right: where it starts.
void left_alignment_SG_PSL_Border(const Scoring& scoring, const int8_t* query, int64_t qpos, int64_t Lq,
                                  const int8_t* text, int64_t tpos, int64_t Lt, PSLBlockCursor* cursor);
void alignment_SG_PSL_Border(const Scoring& scoring, const int8_t* query, int64_t qpos, int64_t Lq, const int8_t* text,
                             int64_t tpos, int64_t Lt, PSLBlockCursor* cursor);
void right_alignment_SG_PSL_Border(const Scoring& scoring, const int8_t* query, int64_t qpos, int64_t Lq,
                                   const int8_t* text, int64_t tpos, int64_t Lt, PSLBlockCursor* cursor);

// All blocks of an MA, each of at least one column. query: its query chunk
// from the first letter (data_rev when reverse); text: its text chunk.
std::vector<PSLBlock> PSL_blocks(const Scoring& scoring, const int8_t* query, const int8_t* text, const MA* ma);

// selector: 1 query starts, 2 text starts, 3 block sizes, 4 block count.
// Writes that one list to the result stream ("%ld," per block, or "%ld").
void alignment_PSL_MA(ResultStream& out, const Scoring& scoring, const int8_t* query, const int8_t* text, const MA* ma,
                      int64_t selector);

// Columns 18 to 21 of the PSL line from one walk, ending with the newline.
void write_PSL_block_lists(ResultStream& out, const Scoring& scoring, const int8_t* query, const int8_t* text,
                           const MA* ma);

// Lowercase (soft-masked) letter codes, and N/n codes, among letters[start, start + count).
int64_t count_masked_letters(const int8_t* letters, int64_t start, int64_t count);
int64_t count_N_letters(const int8_t* letters, int64_t start, int64_t count);
