// PAF lines of display mode 6: the 12 standard columns (0-based, end
// exclusive, forward coordinates; the target is the second file) and the
// tags NM:i (edit distance), AS:i (score), ZE:Z (e-value, as text: it
// often lies below what a single-precision f tag holds), ZB:f (bit score)
// and cg:Z (CIGAR with M, I, D). Matches and NM count as ColumnCounts does.
#pragma once

#include "common/ma.h"
#include "common/search_setup.h"
#include "output/aligned_columns.h"
#include "output/printer.h"

// `columns`: the MA's columns (aligned_columns).
void write_PAF_record(ResultStream& out, const SearchSetup& setup, const MA* ma, const AlignedColumns& columns,
                      double evalue, double bit_score);
