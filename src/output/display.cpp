#include "output/display.h"

#include <cstring>

#include "common/letter_codes.h"
#include "common/seq_file.h"
#include "output/piece_walk.h"
#include "output/printer.h"

namespace {

constexpr int64_t kBlockColumns = 80;

// The pending block. Lines are zero-filled when empty; a label ending in
// column 79 writes its terminator at index 80, hence 81 cells.
struct DisplayBlock {
  char ruler1[kBlockColumns + 1];
  char letters1[kBlockColumns + 1];
  char symbols[kBlockColumns + 1];
  char letters2[kBlockColumns + 1];
  char ruler2[kBlockColumns + 1];
  int64_t columns;
};

DisplayBlock g_block = {};

// The printer runs on the main thread only, so one path buffer serves all pieces.
PiecePath g_path;

// Writes "|label" at column c when the label fits in the block, else leaves
// a space unless an earlier label already covers the cell.
void put_label(char* ruler, int64_t c, char letter, int64_t label) {
  if (letter != '-' && label % 10 == 0 && decimal_width(label) + c <= kBlockColumns - 1) {
    std::snprintf(ruler + c, static_cast<size_t>(kBlockColumns + 1 - c), "|%ld", label);
  } else if (ruler[c] == 0) {
    ruler[c] = ' ';
  }
}

// A label that runs past the last column of a partial block is removed whole.
void cut_ruler(char* ruler, int64_t n) {
  if (ruler[n] == 0) return;
  for (int64_t k = n - 1; k >= 0; --k) {
    if (ruler[k] == ' ') {
      ruler[k] = 0;
      return;
    }
  }
  ruler[0] = 0;
}

int64_t query_label(int64_t query_chunk, int64_t reverse, int64_t p) {
  return reverse ? g_first_file.chunksize[query_chunk] - p : p + 1;
}

void draw_piece(PieceKind kind, const char* name, const char* allocation_message, int64_t query_chunk, int64_t reverse,
                const int8_t* query, int64_t qpos, int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt) {
  walk_piece(kind, name, allocation_message, query, qpos, Lq, text, tpos, Lt, &g_path,
             [&](ColumnKind column, int64_t q, int64_t t) {
               const int64_t lq = query_label(query_chunk, reverse, q);
               switch (column) {
                 case ColumnKind::pair:
                   display_column(kLetterTable[query[q]], lq, pair_symbol(query[q], text[t]), kLetterTable[text[t]],
                                  t + 1);
                   break;
                 case ColumnKind::query_gap:
                   display_column(kLetterTable[query[q]], lq, ' ', '-', t + 1);
                   break;
                 case ColumnKind::text_gap:
                   display_column('-', lq, ' ', kLetterTable[text[t]], t + 1);
                   break;
               }
             });
}

}  // namespace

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
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int64_t width = value < 0 ? 2 : 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++width;
  }
  return width;
}

void display_column(char q, int64_t lq, char symbol, char t, int64_t lt) {
  const int64_t c = g_block.columns;
  put_label(g_block.ruler1, c, q, lq);
  put_label(g_block.ruler2, c, t, lt);
  g_block.letters1[c] = q;
  g_block.symbols[c] = symbol;
  g_block.letters2[c] = t;
  g_block.columns = c + 1;
  if (g_block.columns == kBlockColumns) display_flush();
}

void display_flush() {
  const int64_t n = g_block.columns;
  if (n == 0) return;
  cut_ruler(g_block.ruler1, n);
  cut_ruler(g_block.ruler2, n);
  g_block.ruler1[n] = 0;
  g_block.letters1[n] = 0;
  g_block.symbols[n] = 0;
  g_block.letters2[n] = 0;
  g_block.ruler2[n] = 0;
  result_printf("%s\n%s\n%s\n%s\n%s\n\n", g_block.ruler1, g_block.letters1, g_block.symbols, g_block.letters2,
                g_block.ruler2);
  g_block = DisplayBlock{};
}

void display_tuple_alignment(int64_t query_chunk, int64_t reverse, const int8_t* query, int64_t qstart,
                             const int8_t* text, int64_t tstart, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const int64_t q = qstart + i;
    const int64_t t = tstart + i;
    display_column(kLetterTable[query[q]], query_label(query_chunk, reverse, q), pair_symbol(query[q], text[t]),
                   kLetterTable[text[t]], t + 1);
  }
}

void display_left_alignment_SG_Border_noflush(int64_t query_chunk, int64_t reverse, const int8_t* query, int64_t qpos,
                                              int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt) {
  draw_piece(PieceKind::left, "display_left_alignment_SG_Border_noflush()", nullptr, query_chunk, reverse, query, qpos,
             Lq, text, tpos, Lt);
}

void display_alignment_SG_Border_noflush(int64_t query_chunk, int64_t reverse, const int8_t* query, int64_t qpos,
                                         int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt) {
  if (Lq == 0 && Lt == 0) return;
  draw_piece(PieceKind::middle, "display_alignment_SG_Border_noflush()",
             "* Allocation Error :\"bk\", function \"display_alignment_SG_Border_noflush()\"\n", query_chunk, reverse,
             query, qpos, Lq, text, tpos, Lt);
}

void display_right_alignment_SG_Border_noflush(int64_t query_chunk, int64_t reverse, const int8_t* query, int64_t qpos,
                                               int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt) {
  draw_piece(PieceKind::right, "display_right_alignment_SG_Border_noflush()",
             "* Allocation Error :\"bk\", function \"display_right_alignment_SG_Border_noflush()\"\n", query_chunk,
             reverse, query, qpos, Lq, text, tpos, Lt);
}

void display_MA_alignment(const int8_t* query, const int8_t* text, const MA* ma) {
  const Tuple* first = ma->tuples;
  const int64_t chunk = ma->query_chunk;
  const int64_t reverse = ma->reverse;
  if (first != nullptr) {
    const int64_t a = tuple_qstart(first, 0) - ma->left1;
    const int64_t b = tuple_tstart(first) - ma->left2;
    if (a > 0 && b > 0) {
      display_left_alignment_SG_Border_noflush(chunk, reverse, query, tuple_qstart(first, 0), a, text,
                                               tuple_tstart(first), b);
    }
    const Tuple* last = first;
    for (const Tuple* t = first; t != nullptr; t = t->next) {
      display_tuple_alignment(chunk, reverse, query, tuple_qstart(t, 0), text, tuple_tstart(t), t->size);
      if (t->next != nullptr) {
        const Tuple* u = t->next;
        display_alignment_SG_Border_noflush(chunk, reverse, query, tuple_qend(t, 0),
                                            tuple_qstart(u, 0) - tuple_qend(t, 0), text, tuple_tend(t),
                                            tuple_tstart(u) - tuple_tend(t));
      }
      last = t;
    }
    const int64_t c = ma->right1 - tuple_qend(last, 0);
    const int64_t d = ma->right2 - tuple_tend(last);
    if (c > 0 && d > 0) {
      display_right_alignment_SG_Border_noflush(chunk, reverse, query, tuple_qend(last, 0), c, text, tuple_tend(last),
                                                d);
    }
  }
  display_flush();
}
