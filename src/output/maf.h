// MAF blocks of display mode 7: a "##maf" header, then per MA one block
// "a score=<score>" with two "s" lines, the text (second file, always '+')
// first and the query second, and an empty line. Starts and sizes are
// 0-based on the strand shown: a '-' query line counts its start on the
// reverse complement of the record, whose letters its row holds.
#pragma once

#include "common/ma.h"
#include "common/search_setup.h"
#include "output/aligned_columns.h"
#include "output/printer.h"

void write_MAF_header(ResultStream& out);

// `columns`: the MA's columns (aligned_columns).
void write_MAF_block(ResultStream& out, const SearchSetup& setup, const MA* ma, const AlignedColumns& columns);
