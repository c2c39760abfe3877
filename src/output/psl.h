// PSL lines of display mode 5.
#pragma once

#include <cstdint>

#include "common/ma.h"

struct PSLBlockCursor {
  int64_t q_start;       // query position of the current block's first column
  int64_t t_start;       // text position of the current block's first column
  uint64_t block_size;   // aligned columns of the current block so far
  uint64_t block_count;  // blocks begun so far, the current one included
};

// selector: 1 query starts, 2 text starts, 3 block sizes, 4 block count.
void alignment_PSL_MA(const int8_t* query, const int8_t* text, const MA* ma, int64_t selector);
int64_t count_masked_letters(const int8_t* letters, int64_t start, int64_t count);
int64_t count_N_letters(const int8_t* letters, int64_t start, int64_t count);
