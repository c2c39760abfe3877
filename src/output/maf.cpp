#include "output/maf.h"

#include <string>

#include "common/letter_codes.h"

namespace {

// The row of one side: its letters as the alignment text draws them
// (soft-masked ones stay lowercase), '-' facing a letter of the other side.
std::string row_of(const std::vector<int8_t>& codes) {
  std::string row;
  row.reserve(codes.size());
  for (const int8_t c : codes) row.push_back(c == kGapCode ? '-' : kLetterTable[c]);
  return row;
}

}  // namespace

void write_MAF_header(ResultStream& out) { result_printf(out, "##maf version=1 scoring=sarn\n\n"); }

void write_MAF_block(ResultStream& out, const SearchSetup& setup, const MA* ma, const AlignedColumns& columns) {
  result_printf(out, "a score=%ld\n", ma->score);
  result_printf(out, "s %s %ld %ld + %ld %s\n", setup.second_file.chunkname[ma->chunk], ma->left2,
                ma->right2 - ma->left2, setup.second_file.chunksize[ma->chunk], row_of(columns.text).c_str());
  // MA query positions are already on the strand searched, as MAF counts them.
  result_printf(out, "s %s %ld %ld %c %ld %s\n\n", setup.first_file.chunkname[ma->query_chunk], ma->left1,
                ma->right1 - ma->left1, ma->reverse ? '-' : '+', setup.first_file.chunksize[ma->query_chunk],
                row_of(columns.query).c_str());
}
