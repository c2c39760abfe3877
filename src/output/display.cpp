/*
 * Draws the alignment of an MA as text, one column at a time, into a pending block of five lines.
 * display_MA_alignment walks the tuples and the gapped pieces around them; both reach
 * display_column, which fills one cell of each line and has the block written once it is full.
 * Blocks run on across piece boundaries, so a piece leaves its last block open, and a closing
 * display_flush is needed for what remains.
 */
#include "output/display.h"

#include <cstring>

#include "common/letter_codes.h"
#include "output/piece_walk.h"
#include "output/printer.h"

namespace {

// Writes "|label" at column c when the label fits in the block, else leaves
// a space unless an earlier label already covers the cell.
void put_label(char* ruler, int64_t c, char letter, int64_t label) {
  // The bar sits in column c and the digits follow it, so the last digit falls in column c +
  // width. Label 100 at column 76 fills 76 to 79 and fits; at 77 it does not. A '-' gets no label,
  // since the position passed with it is not that of a letter in this column.
  if (letter != '-' && label % 10 == 0 && decimal_width(label) + c <= kBlockColumns - 1) {
    std::snprintf(ruler + c, static_cast<size_t>(kBlockColumns + 1 - c), "|%ld", label);
  } else if (ruler[c] == 0) {
    ruler[c] = ' ';
  }
}

// A label that runs past the last column of a partial block is removed whole.
void cut_ruler(char* ruler, int64_t n) {
  // A nonzero cell at n belongs to a label that began earlier, because no column from n on has
  // been drawn yet. In a full block n is 80, where a label can leave only its terminator, so
  // nothing is cut.
  if (ruler[n] == 0) return;
  for (int64_t k = n - 1; k >= 0; --k) {
    if (ruler[k] == ' ') {
      ruler[k] = 0;
      return;
    }
  }
  // With no space to cut at, as for |10 in a block of one column, the whole ruler is emptied.
  ruler[0] = 0;
}

// p is 0-based on the strand drawn. In a query of 100 letters, p = 0 gives 100 and p = 99 gives 1
// on the reverse strand; on the forward strand they give 1 and 100.
int64_t query_label(const AlignmentDisplay& d, int64_t p) { return d.reverse ? d.query_size - p : p + 1; }

void draw_piece(AlignmentDisplay& d, PieceKind kind, const char* name, const char* allocation_message,
                const int8_t* query, int64_t qpos, int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt) {
  walk_piece(*d.scoring, kind, name, allocation_message, query, qpos, Lq, text, tpos, Lt, &d.path,
             [&](ColumnKind column, int64_t q, int64_t t) {
               const int64_t lq = query_label(d, q);
               switch (column) {
                 case ColumnKind::pair:
                   display_column(d, kLetterTable[query[q]], lq, pair_symbol(query[q], text[t]), kLetterTable[text[t]],
                                  t + 1);
                   break;
                 case ColumnKind::query_gap:
                   display_column(d, kLetterTable[query[q]], lq, ' ', '-', t + 1);
                   break;
                 case ColumnKind::text_gap:
                   display_column(d, '-', lq, ' ', kLetterTable[text[t]], t + 1);
                   break;
               }
             });
}

}  // namespace

// The remainder by 16 drops the case of a letter. Codes that differ in bit 1 alone are
// transitions, as 1 and 3 are (1 ^ 3 = 2). U has to become 3 before that test: 7 ^ 1 is 6 and
// would draw '.'.
char pair_symbol(int8_t query_code, int8_t text_code) {
  int a = query_code % 16;
  int b = text_code % 16;
  if (a == 7) a = 3;  // U reads as T
  if (b == 7) b = 3;
  if (a == b) return '|';
  if ((a ^ b) == 2) return ':';
  return '.';
}

int64_t decimal_width(int64_t value) {
  // Negating in unsigned arithmetic keeps the smallest int64_t from overflowing. The width starts
  // at one digit, plus one for a minus sign, so 0 gives 1 and -10 gives 3.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int64_t width = value < 0 ? 2 : 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++width;
  }
  return width;
}

void display_column(AlignmentDisplay& d, char q, int64_t lq, char symbol, char t, int64_t lt) {
  DisplayBlock& block = d.block;
  const int64_t c = block.columns;
  put_label(block.ruler1, c, q, lq);
  put_label(block.ruler2, c, t, lt);
  block.letters1[c] = q;
  block.symbols[c] = symbol;
  block.letters2[c] = t;
  block.columns = c + 1;
  // Flushing right here keeps columns below 80 between calls, so the next column has a cell to go
  // to.
  if (block.columns == kBlockColumns) display_flush(d);
}

void display_flush(AlignmentDisplay& d) {
  DisplayBlock& block = d.block;
  const int64_t n = block.columns;
  if (n == 0) return;
  cut_ruler(block.ruler1, n);
  cut_ruler(block.ruler2, n);
  block.ruler1[n] = 0;
  block.letters1[n] = 0;
  block.symbols[n] = 0;
  block.letters2[n] = 0;
  block.ruler2[n] = 0;
  result_printf(*d.out, "%s\n%s\n%s\n%s\n%s\n\n", block.ruler1, block.letters1, block.symbols, block.letters2,
                block.ruler2);
  // Zeroes the cells as well as the count: put_label takes a zero cell to be free, and old label
  // digits would otherwise stay in the next ruler.
  block = DisplayBlock{};
}

void display_tuple_alignment(AlignmentDisplay& d, const int8_t* query, int64_t qstart, const int8_t* text,
                             int64_t tstart, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const int64_t q = qstart + i;
    const int64_t t = tstart + i;
    display_column(d, kLetterTable[query[q]], query_label(d, q), pair_symbol(query[q], text[t]),
                   kLetterTable[text[t]], t + 1);
  }
}

void display_left_alignment_SG_Border_noflush(AlignmentDisplay& d, const int8_t* query, int64_t qpos, int64_t Lq,
                                              const int8_t* text, int64_t tpos, int64_t Lt) {
  draw_piece(d, PieceKind::left, "display_left_alignment_SG_Border_noflush()", nullptr, query, qpos, Lq, text, tpos,
             Lt);
}

void display_alignment_SG_Border_noflush(AlignmentDisplay& d, const int8_t* query, int64_t qpos, int64_t Lq,
                                         const int8_t* text, int64_t tpos, int64_t Lt) {
  // Tuples that touch leave an empty piece; skipping it here spares display_MA_alignment the test.
  if (Lq == 0 && Lt == 0) return;
  draw_piece(d, PieceKind::middle, "display_alignment_SG_Border_noflush()",
             "* Allocation Error :\"bk\", function \"display_alignment_SG_Border_noflush()\"\n", query, qpos, Lq, text,
             tpos, Lt);
}

void display_right_alignment_SG_Border_noflush(AlignmentDisplay& d, const int8_t* query, int64_t qpos, int64_t Lq,
                                               const int8_t* text, int64_t tpos, int64_t Lt) {
  draw_piece(d, PieceKind::right, "display_right_alignment_SG_Border_noflush()",
             "* Allocation Error :\"bk\", function \"display_right_alignment_SG_Border_noflush()\"\n", query, qpos, Lq,
             text, tpos, Lt);
}

void display_MA_alignment(ResultStream& out, const Scoring& scoring, int64_t query_size, const int8_t* query,
                          const int8_t* text, const MA* ma) {
  AlignmentDisplay d;
  d.out = &out;
  d.scoring = &scoring;
  d.query_size = query_size;
  d.reverse = ma->reverse;
  const Tuple* first = ma->tuples;
  if (first != nullptr) {
    const int64_t a = tuple_qstart(first, 0) - ma->left1;
    const int64_t b = tuple_tstart(first) - ma->left2;
    // The same conditions as in aligned_columns; the two have to agree for the CIGAR formats to
    // show the columns drawn here.
    if (a > 0 && b > 0) {
      display_left_alignment_SG_Border_noflush(d, query, tuple_qstart(first, 0), a, text,
                                               tuple_tstart(first), b);
    }
    const Tuple* last = first;
    for (const Tuple* t = first; t != nullptr; t = t->next) {
      display_tuple_alignment(d, query, tuple_qstart(t, 0), text, tuple_tstart(t), t->size);
      if (t->next != nullptr) {
        const Tuple* u = t->next;
        display_alignment_SG_Border_noflush(d, query, tuple_qend(t, 0),
                                            tuple_qstart(u, 0) - tuple_qend(t, 0), text, tuple_tend(t),
                                            tuple_tstart(u) - tuple_tend(t));
      }
      last = t;
    }
    const int64_t c = ma->right1 - tuple_qend(last, 0);
    const int64_t e = ma->right2 - tuple_tend(last);
    if (c > 0 && e > 0) {
      display_right_alignment_SG_Border_noflush(d, query, tuple_qend(last, 0), c, text, tuple_tend(last), e);
    }
  }
  // Writes the last, partly filled block. An MA without tuples has drawn no column, and then
  // nothing is written.
  display_flush(d);
}
