/*
 * Turns one MA into gapless blocks and prints them as comma-terminated lists, and also counts
 * letter codes in a range. PSL_blocks goes through the MA from left to right, feeding tuple
 * columns straight to a cursor and the stretches around and between tuples through walk_psl_piece.
 * An aligned column opens or lengthens a block; a gap column closes it. The cursor carries an open
 * block from piece to piece, so columns must arrive in alignment order and psl_end must come last.
 */
#include "output/psl.h"

#include "output/piece_walk.h"
#include "output/printer.h"

namespace {

void walk_psl_piece(const Scoring& scoring, PieceKind kind, const char* name, const char* allocation_message,
                    const int8_t* query, int64_t qpos, int64_t Lq, const int8_t* text, int64_t tpos, int64_t Lt,
                    PSLBlockCursor* cursor) {
  // The cursor's own path buffer is lent to each piece, so one cursor serves one walk at a time.
  walk_piece(scoring, kind, name, allocation_message, query, qpos, Lq, text, tpos, Lt, &cursor->path,
             [cursor](ColumnKind column, int64_t q, int64_t t) {
               if (column == ColumnKind::pair)
                 psl_pair(cursor, q, t);
               else
                 psl_gap(cursor);
             });
}

}  // namespace

void psl_pair(PSLBlockCursor* cursor, int64_t q, int64_t t) {
  // Only the first column's position is stored. Later q and t are ignored, so the caller must
  // report a gap wherever the diagonal changes.
  if (cursor->block_size == 0) {
    cursor->q_start = q;
    cursor->t_start = t;
    ++cursor->block_count;
  }
  ++cursor->block_size;
}

void psl_gap(PSLBlockCursor* cursor) {
  if (cursor->block_size == 0) return;  // the gap run goes on
  // Pairs (10,20), (11,21), a gap, then (12,23) and the end give {10,20,2} and {12,23,1}.
  cursor->blocks.push_back({cursor->q_start, cursor->t_start, static_cast<int64_t>(cursor->block_size)});
  cursor->block_size = 0;
}

// A gap run at the end has already closed the last block; no empty block follows.
void psl_end(PSLBlockCursor* cursor) { psl_gap(cursor); }

void left_alignment_SG_PSL_Border(const Scoring& scoring, const int8_t* query, int64_t qpos, int64_t Lq,
                                  const int8_t* text, int64_t tpos, int64_t Lt, PSLBlockCursor* cursor) {
  walk_psl_piece(scoring, PieceKind::left, "left_alignment_SG_PSL_Border()", nullptr, query, qpos, Lq, text, tpos, Lt,
                 cursor);
}

void alignment_SG_PSL_Border(const Scoring& scoring, const int8_t* query, int64_t qpos, int64_t Lq, const int8_t* text,
                             int64_t tpos, int64_t Lt, PSLBlockCursor* cursor) {
  // Tuples adjacent on both sides have no column between them, so the block stays open and runs on
  // into the next tuple.
  if (Lq == 0 && Lt == 0) return;
  walk_psl_piece(scoring, PieceKind::middle, "alignment_SG_PSL_Border_noflush()",
                 "* Allocation Error :\"bk\", function \"alignment_SG_PSL_Border()\"\n", query, qpos, Lq, text, tpos,
                 Lt, cursor);
}

void right_alignment_SG_PSL_Border(const Scoring& scoring, const int8_t* query, int64_t qpos, int64_t Lq,
                                   const int8_t* text, int64_t tpos, int64_t Lt, PSLBlockCursor* cursor) {
  walk_psl_piece(scoring, PieceKind::right, "right_alignment_SG_PSL_Border()",
                 "* Allocation Error :\"bk\", function \"right_alignment_SG_PSL_Border_noflush()\"\n", query, qpos, Lq,
                 text, tpos, Lt, cursor);
}

// An MA without tuples yields an empty vector, since the cursor never opens a block.
std::vector<PSLBlock> PSL_blocks(const Scoring& scoring, const int8_t* query, const int8_t* text, const MA* ma) {
  PSLBlockCursor cursor;
  const Tuple* first = ma->tuples;
  if (first != nullptr) {
    const int64_t a = tuple_qstart(first, 0) - ma->left1;
    const int64_t b = tuple_tstart(first) - ma->left2;
    // The left piece is anchored at its end, the first tuple's start, and reaches back a and b
    // letters to left1 and left2.
    if (a > 0 && b > 0)
      left_alignment_SG_PSL_Border(scoring, query, tuple_qstart(first, 0), a, text, tuple_tstart(first), b, &cursor);
    const Tuple* last = first;
    for (const Tuple* t = first; t != nullptr; t = t->next) {
      // A tuple lies inside one block.
      for (int64_t k = 0; k < t->size; ++k) psl_pair(&cursor, tuple_qstart(t, 0) + k, tuple_tstart(t) + k);
      if (t->next != nullptr) {
        const Tuple* u = t->next;
        alignment_SG_PSL_Border(scoring, query, tuple_qend(t, 0), tuple_qstart(u, 0) - tuple_qend(t, 0), text,
                                tuple_tend(t), tuple_tstart(u) - tuple_tend(t), &cursor);
      }
      last = t;
    }
    const int64_t c = ma->right1 - tuple_qend(last, 0);
    const int64_t d = ma->right2 - tuple_tend(last);
    if (c > 0 && d > 0)
      right_alignment_SG_PSL_Border(scoring, query, tuple_qend(last, 0), c, text, tuple_tend(last), d, &cursor);
  }
  // Blocks are stored only when closed, so without this call an MA ending in an aligned column
  // would lose its last block.
  psl_end(&cursor);
  // A member of a local is not moved implicitly; std::move avoids copying the vector.
  return std::move(cursor.blocks);
}

namespace {

void write_list(ResultStream& out, const std::vector<PSLBlock>& blocks, int64_t selector) {
  if (selector == 4) {
    result_printf(out, "%ld", static_cast<int64_t>(blocks.size()));
    return;
  }
  for (const PSLBlock& block : blocks) {
    // Any selector other than 1, 2 or 4 prints sizes.
    const int64_t value = selector == 1 ? block.q_start : selector == 2 ? block.t_start : block.size;
    result_printf(out, "%ld,", value);
  }
}

}  // namespace

void alignment_PSL_MA(ResultStream& out, const Scoring& scoring, const int8_t* query, const int8_t* text, const MA* ma,
                      int64_t selector) {
  write_list(out, PSL_blocks(scoring, query, text, ma), selector);
}

void write_PSL_block_lists(ResultStream& out, const Scoring& scoring, const int8_t* query, const int8_t* text,
                           const MA* ma) {
  // One walk serves all four lists. The blocks {10,20,2} and {12,23,1} print as 2, then "2,1,",
  // "10,12," and "20,23,", separated by tabs.
  const std::vector<PSLBlock> blocks = PSL_blocks(scoring, query, text, ma);
  write_list(out, blocks, 4);
  result_printf(out, "\t");
  write_list(out, blocks, 3);
  result_printf(out, "\t");
  write_list(out, blocks, 1);
  result_printf(out, "\t");
  write_list(out, blocks, 2);
  result_printf(out, "\n");
}

int64_t count_masked_letters(const int8_t* letters, int64_t start, int64_t count) {
  int64_t n = 0;
  for (int64_t k = start; k < start + count; ++k) n += letters[k] >= 16 ? 1 : 0;
  return n;
}

int64_t count_N_letters(const int8_t* letters, int64_t start, int64_t count) {
  int64_t n = 0;
  // Code 22 is 6 + 16, the lowercase form, so such a letter is also counted by
  // count_masked_letters.
  for (int64_t k = start; k < start + count; ++k) n += (letters[k] == 6 || letters[k] == 22) ? 1 : 0;
  return n;
}
