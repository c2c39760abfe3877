/*
 * Lays the alignment of one MA out as two parallel vectors of codes, then reads those vectors back
 * as counts or as a CIGAR. aligned_columns goes from left to right: a gapped piece before the
 * first tuple, then each tuple's pairs with the gapped piece that follows it, then a piece after
 * the last tuple. count_columns and append_cigar work from the filled columns alone, so
 * aligned_columns has to run first.
 */
#include "output/aligned_columns.h"

#include "output/display.h"
#include "output/piece_walk.h"

namespace {

// Pushes to both vectors together, which keeps them the same length; the readers below index text
// by the size of query.
void add_column(AlignedColumns* columns, int8_t q, int8_t t) {
  columns->query.push_back(q);
  columns->text.push_back(t);
}

void add_piece(const Scoring& scoring, PieceKind kind, const char* name, const char* allocation_message,
               const int8_t* query, int64_t qpos, int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt,
               AlignedColumns* columns) {
  walk_piece(scoring, kind, name, allocation_message, query, qpos, Lq, text, tpos, Lt, &columns->path,
             [&](ColumnKind column, int64_t q, int64_t t) {
               switch (column) {
                 case ColumnKind::pair:
                   add_column(columns, query[q], text[t]);
                   break;
                 case ColumnKind::query_gap:
                   add_column(columns, query[q], kGapCode);
                   break;
                 case ColumnKind::text_gap:
                   add_column(columns, kGapCode, text[t]);
                   break;
               }
             });
}

// The gap tests come first, so matching_pair sees letter codes here and not kGapCode.
char cigar_operation(int8_t q, int8_t t, bool split_matches) {
  if (q == kGapCode) return 'D';
  if (t == kGapCode) return 'I';
  if (!split_matches) return 'M';
  return matching_pair(q, t) ? '=' : 'X';
}

}  // namespace

bool matching_pair(int8_t query_code, int8_t text_code) {
  constexpr int8_t kN = 6;
  // A '|' means both codes read as the same letter, so testing the query side alone is enough to
  // rule out N facing N.
  return pair_symbol(query_code, text_code) == '|' && query_code % 16 != kN;
}

void aligned_columns(const Scoring& scoring, const int8_t* query, const int8_t* text, const MA* ma,
                     AlignedColumns* columns) {
  columns->query.clear();
  columns->text.clear();
  const Tuple* first = ma->tuples;
  if (first == nullptr) return;
  const int64_t a = tuple_qstart(first, 0) - ma->left1;
  const int64_t b = tuple_tstart(first) - ma->left2;
  // A border piece needs letters on both sides: with a = 3 and b = 0 nothing is added, and the 3
  // query letters get no gap columns.
  if (a > 0 && b > 0) {
    add_piece(scoring, PieceKind::left, "left_alignment_SG_columns_Border()", nullptr, query, tuple_qstart(first, 0),
              a, text, tuple_tstart(first), b, columns);
  }
  const Tuple* last = first;
  for (const Tuple* t = first; t != nullptr; t = t->next) {
    const int64_t q0 = tuple_qstart(t, 0);
    const int64_t t0 = tuple_tstart(t);
    for (int64_t k = 0; k < t->size; ++k) add_column(columns, query[q0 + k], text[t0 + k]);
    if (t->next != nullptr) {
      const Tuple* u = t->next;
      const int64_t Lq = tuple_qstart(u, 0) - tuple_qend(t, 0);
      const int64_t Lt = tuple_tstart(u) - tuple_tend(t);
      // Tuples that touch on both sides have no piece between them; letters on one side alone
      // still call for one, e.g. Lq = 2 and Lt = 0.
      if (Lq != 0 || Lt != 0) {
        add_piece(scoring, PieceKind::middle, "alignment_SG_columns_Border()",
                  "* Allocation Error :\"bk\", function \"alignment_SG_columns_Border()\"\n", query, tuple_qend(t, 0),
                  Lq, text, tuple_tend(t), Lt, columns);
      }
    }
    last = t;
  }
  const int64_t c = ma->right1 - tuple_qend(last, 0);
  const int64_t e = ma->right2 - tuple_tend(last);
  if (c > 0 && e > 0) {
    add_piece(scoring, PieceKind::right, "right_alignment_SG_columns_Border()",
              "* Allocation Error :\"bk\", function \"right_alignment_SG_columns_Border()\"\n", query,
              tuple_qend(last, 0), c, text, tuple_tend(last), e, columns);
  }
}

ColumnCounts count_columns(const AlignedColumns& columns) {
  ColumnCounts n;
  for (size_t k = 0; k < columns.query.size(); ++k) {
    const int8_t q = columns.query[k];
    const int8_t t = columns.text[k];
    if (q == kGapCode)
      ++n.text_gaps;
    else if (t == kGapCode)
      ++n.query_gaps;
    else if (matching_pair(q, t))
      ++n.identical;
    else
      ++n.mismatched;
  }
  return n;
}

// Run-length codes the operations: M M I M comes out as 2M1I1M. Text already in out stays, and
// empty columns add nothing.
void append_cigar(const AlignedColumns& columns, bool split_matches, std::string* out) {
  const size_t n = columns.query.size();
  size_t k = 0;
  while (k < n) {
    const char op = cigar_operation(columns.query[k], columns.text[k], split_matches);
    size_t run = k + 1;
    while (run < n && cigar_operation(columns.query[run], columns.text[run], split_matches) == op) ++run;
    *out += std::to_string(run - k);
    *out += op;
    k = run;
  }
}
