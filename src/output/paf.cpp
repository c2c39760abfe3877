/*
 * Writes one MA as a PAF line, taking the coordinates from the MA and the match count, edit
 * distance and CIGAR from its columns.
 */
#include "output/paf.h"

#include <string>

void write_PAF_record(ResultStream& out, const SearchSetup& setup, const MA* ma, const AlignedColumns& columns,
                      double evalue, double bit_score) {
  const int64_t L = setup.first_file.chunksize[ma->query_chunk];
  // MA query positions lie on the strand searched and PAF wants forward ones, so on the reverse
  // strand the ends swap: with L = 100, left1 = 10 and right1 = 30 become 70 to 90.
  const int64_t q_start = ma->reverse ? L - ma->right1 : ma->left1;
  const int64_t q_end = ma->reverse ? L - ma->left1 : ma->right1;
  const ColumnCounts n = count_columns(columns);
  // Gap columns are included, so this equals the sum of the four counts.
  const int64_t block_length = static_cast<int64_t>(columns.query.size());
  // Edit distance as SAM's NM counts it: substitutions and gap letters.
  const int64_t edit_distance = n.mismatched + n.query_gaps + n.text_gaps;
  std::string cigar;
  append_cigar(columns, false, &cigar);
  result_printf(out, "%s\t%ld\t%ld\t%ld\t%c\t", setup.first_file.chunkname[ma->query_chunk], L, q_start, q_end,
                ma->reverse ? '-' : '+');
  result_printf(out, "%s\t%ld\t%ld\t%ld\t", setup.second_file.chunkname[ma->chunk],
                setup.second_file.chunksize[ma->chunk], ma->left2, ma->right2);
  // Mapping quality 255: not available.
  result_printf(out, "%ld\t%ld\t255\t", n.identical, block_length);
  result_printf(out, "NM:i:%ld\tAS:i:%ld\tZE:Z:%.3g\tZB:f:%.1f\tcg:Z:%s\n", edit_distance, ma->score, evalue,
                bit_score, cigar.c_str());
}
