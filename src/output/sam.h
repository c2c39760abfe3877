// SAM of display mode 8. Header: @HD, one @SQ per record of the second file,
// @PG with the command line. Per MA one record: the query record as the
// read, the text record as the reference; SEQ the aligned part of the query
// (reverse complemented on the reverse strand, flag 16) in upper case with
// U as T, the rest hard-clipped; CIGAR with =, X, I, D (and H); MAPQ 255;
// tags NM:i (substitutions and gap letters), MD:Z, AS:i (score), ZE:Z
// (e-value, as text: a BAM f tag is single precision and would turn 1e-50
// into 0) and ZB:f (bit score). A pair is '=' when it is a match as
// ColumnCounts says.
#pragma once

#include <string>

#include "common/ma.h"
#include "common/search_setup.h"
#include "output/aligned_columns.h"
#include "output/printer.h"

void write_SAM_header(ResultStream& out, const SearchSetup& setup);

// `columns`: the MA's columns (aligned_columns).
void write_SAM_record(ResultStream& out, const SearchSetup& setup, const MA* ma, const AlignedColumns& columns,
                      double evalue, double bit_score);

// The words of a command line joined by single spaces, for @PG.
std::string join_command_line(int argc, const char* const* argv);

// The MD:Z value of the columns: runs of identical pairs, the text letter of
// each other pair, "^" and the text letters of each deletion run.
std::string MD_of(const AlignedColumns& columns);
