// The columns of an MA as one list, for the formats that write an alignment
// as a CIGAR or as two gapped rows (PAF, MAF, SAM). The columns are exactly
// those the alignment text of mode 1 draws: same pieces, same banded engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ma.h"
#include "common/scoring.h"
#include "postprocess/banded_engine.h"

// Stands for the gap side of a column in AlignedColumns.
inline constexpr int8_t kGapCode = -1;

// Column k holds query[k] against text[k], letter codes, one of them
// kGapCode in a gap column. Query letters are those the MA was aligned on
// (the reverse complement on the reverse strand).
struct AlignedColumns {
  std::vector<int8_t> query;
  std::vector<int8_t> text;
  PiecePath path;  // reused by the gapped pieces
};

// Fills `columns` (emptied first) with the MA's columns, left to right.
// query: its query chunk from the first letter (data_rev when reverse);
// text: its text chunk from the first letter.
void aligned_columns(const Scoring& scoring, const int8_t* query, const int8_t* text, const MA* ma,
                     AlignedColumns* columns);

// What the columns hold, with a match as SAM's NM and MD count one (and
// samtools calmd recomputes them): a pair drawn '|' by the alignment text
// (case and U/T ignored), except N facing N, which is a mismatch there.
struct ColumnCounts {
  int64_t identical = 0;   // aligned pairs that match
  int64_t mismatched = 0;  // other aligned pairs
  int64_t query_gaps = 0;  // query letters facing a gap (CIGAR I)
  int64_t text_gaps = 0;   // text letters facing a gap (CIGAR D)
};
ColumnCounts count_columns(const AlignedColumns& columns);

// Appends the CIGAR of the columns: "M" for every aligned pair, or "=" and
// "X" when `split_matches`; "I" for a query letter facing a gap, "D" for a
// text letter facing one.
void append_cigar(const AlignedColumns& columns, bool split_matches, std::string* out);

// True when the pair is a match as ColumnCounts counts one.
bool matching_pair(int8_t query_code, int8_t text_code);
