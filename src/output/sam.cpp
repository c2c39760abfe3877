#include "output/sam.h"

#include "common/letter_codes.h"

namespace {

// SEQ and MD letters: upper case, and U as T, which BAM cannot store.
char sam_letter(int8_t code) {
  constexpr int8_t kU = 7;
  constexpr int8_t kT = 3;
  const int8_t upper = static_cast<int8_t>(code % 16);
  return kLetterTable[upper == kU ? kT : upper];
}

// A header line is tab-separated and ends at a newline: control
// characters of the words (a tab in a file name) become spaces.
std::string header_safe(const std::string& text) {
  std::string safe = text;
  for (char& c : safe) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return safe;
}

}  // namespace

std::string join_command_line(int argc, const char* const* argv) {
  std::string line;
  for (int k = 0; k < argc; ++k) {
    if (k > 0) line += ' ';
    line += argv[k];
  }
  return line;
}

std::string MD_of(const AlignedColumns& columns) {
  std::string md;
  int64_t run = 0;
  bool in_deletion = false;
  for (size_t k = 0; k < columns.query.size(); ++k) {
    const int8_t q = columns.query[k];
    const int8_t t = columns.text[k];
    if (t == kGapCode) {  // an insertion skips no reference letter, but ends a deletion run
      in_deletion = false;
      continue;
    }
    if (q == kGapCode) {
      if (!in_deletion) {
        md += std::to_string(run);
        md += '^';
        run = 0;
        in_deletion = true;
      }
      md += sam_letter(t);
      continue;
    }
    in_deletion = false;
    if (matching_pair(q, t)) {
      ++run;
    } else {
      md += std::to_string(run);
      md += sam_letter(t);
      run = 0;
    }
  }
  md += std::to_string(run);
  return md;
}

void write_SAM_header(ResultStream& out, const SearchSetup& setup) {
  result_printf(out, "@HD\tVN:1.6\tSO:unsorted\n");
  const SeqFile& text = setup.second_file;
  for (int64_t k = 0; k < text.chunk_count; ++k) {
    result_printf(out, "@SQ\tSN:%s\tLN:%ld\n", text.chunkname[k], text.chunksize[k]);
  }
  result_printf(out, "@PG\tID:sarn\tPN:sarn\tCL:%s\n", header_safe(setup.command_line).c_str());
}

void write_SAM_record(ResultStream& out, const SearchSetup& setup, const MA* ma, const AlignedColumns& columns,
                      double evalue, double bit_score) {
  const int64_t L = setup.first_file.chunksize[ma->query_chunk];
  const ColumnCounts n = count_columns(columns);
  std::string cigar;
  // MA query positions are on the strand searched, which is SEQ's.
  if (ma->left1 > 0) cigar += std::to_string(ma->left1) + 'H';
  append_cigar(columns, true, &cigar);
  if (L - ma->right1 > 0) cigar += std::to_string(L - ma->right1) + 'H';
  std::string seq;
  seq.reserve(static_cast<size_t>(ma->right1 - ma->left1));
  for (const int8_t q : columns.query) {
    if (q != kGapCode) seq.push_back(sam_letter(q));
  }
  result_printf(out, "%s\t%d\t%s\t%ld\t255\t%s\t*\t0\t0\t%s\t*\t", setup.first_file.chunkname[ma->query_chunk],
                ma->reverse ? 16 : 0, setup.second_file.chunkname[ma->chunk], ma->left2 + 1, cigar.c_str(),
                seq.c_str());
  result_printf(out, "NM:i:%ld\tMD:Z:%s\tAS:i:%ld\tZE:Z:%.3g\tZB:f:%.1f\n", n.mismatched + n.query_gaps + n.text_gaps,
                MD_of(columns).c_str(), ma->score, evalue, bit_score);
}
