/*
 * Replays one MA column by column, from its left border through its tuples and the pieces between
 * them to its right border, adding to the MA's mutation and gap fields and to the trinucleotide
 * tables. Tuples are counted directly as ungapped pairs; the other pieces go through align_piece,
 * which fills a shared path that count_path then walks. All pieces share one set of rolling words,
 * so they must be counted in alignment order for words to run across the joints. Counts are only
 * added to, so the caller clears them beforehand.
 */
#include "postprocess/reconstruct.h"

#include <cstdio>

#include "common/letter_codes.h"
#include "common/tuple.h"
#include "postprocess/banded_engine.h"

namespace {

constexpr uint32_t kWordReset = 0xfc000000u;
// Keeps the six marker bits and the last three letters at two bits each. Dropping the bits between
// them stops older letters from being shifted up into the marker.
constexpr uint32_t kWordMask = 0xfc00003fu;

// The top six bits mark a word that has seen fewer than three letters since
// its reset.
uint32_t push(uint32_t word, int8_t letter) {
  // Each push moves two marker bits out: 0xfc000000 becomes 0xf0000000, then 0xc0000000, then 0,
  // plus the letters. Letter values 1, 2, 3 after a reset give word 27.
  return ((word << 2) | static_cast<uint32_t>(code_to_nucleotide[letter])) & kWordMask;
}
// A complete word can index the 64-entry tables directly.
bool complete(uint32_t word) { return (word & kWordReset) == 0; }

// Upper case, U read as T.
int64_t folded(int8_t letter) {
  int64_t code = letter & 15;
  return code == 7 ? 3 : code;
}

// One aligned pair: query letter a at query position x, text letter b at y.
void count_pair(int8_t a, int64_t x, int8_t b, int64_t y, RollingWords* w, MA* ma, ReconstructionCounts* f) {
  const int64_t fa = folded(a);
  const int64_t fb = folded(b);
  if (fa == fb) {
    // A run of matches counts from its third column on, so five matches in a row add three
    // trinucleotides.
    w->match_word = push(w->match_word, a);
    if (complete(w->match_word)) ++f->match_trinucleotides[w->match_word];
  } else {
    // The slot is the position within the chunk modulo 3, separately for each sequence: x = 7 goes
    // to slot 1.
    ++ma->mutations1[x % 3];
    ++ma->mutations2[y % 3];
    w->match_word = kWordReset;
    // Among codes 0 to 3, only the pairs 0 with 2 and 1 with 3 differ by exactly this bit; 0 with
    // 1 is a transversion.
    if ((fa ^ fb) == 2) ++ma->transitions;
    else ++ma->transversions;
  }
  // Unlike the match word, the side words also advance on a mismatch.
  w->query_word = push(w->query_word, a);
  if (complete(w->query_word)) ++f->query_trinucleotides[w->query_word];
  w->text_word = push(w->text_word, b);
  if (complete(w->text_word)) ++f->text_trinucleotides[w->text_word];
  // Complete words lie in 0..63; the all-A word 0 is left out of the pairs.
  if (w->query_word >= 1 && w->query_word <= 63 && w->text_word >= 1 && w->text_word <= 63) {
    // An incomplete word is at least 0xc0000000, so the range test also keeps both indices inside
    // the table.
    ++f->trinucleotide_pairs[w->query_word][w->text_word];
    // Must go with every count, or clearing by row bits would leave this cell's value for the next
    // MA.
    f->pair_rows[w->query_word] |= uint64_t{1} << w->text_word;
  }
}

// One gap column; the side words see aligned pairs only.
void count_gap(bool query_letter, bool opening, RollingWords* w, MA* ma) {
  // Only the match run is broken. The query and text words carry on, so a trinucleotide can join
  // letters from both sides of a gap.
  w->match_word = kWordReset;
  ++ma->indels;
  if (query_letter) {
    ++ma->q_base_insert;
    // Bases grow with each column but the gap number only at its opening: a gap of four query
    // letters adds 4 to q_base_insert and 1 to q_num_insert.
    if (opening) ++ma->q_num_insert;
  } else {
    ++ma->t_base_insert;
    if (opening) ++ma->t_num_insert;
  }
}

// Counts the columns of a path in alignment order from query position x and
// text position y. `name` labels warning 3 (an unknown code, skipped).
void count_path(const PiecePath& path, const int8_t* query, int64_t x, const int8_t* text, int64_t y,
                RollingWords* w, MA* ma, ReconstructionCounts* f, const char* name) {
  for (int32_t code : path.codes) {
    switch (code) {
      case 1:
      case 2:
        // The letters decide between match and mismatch, not whether the code was 1 or 2.
        count_pair(query[x], x, text[y], y, w, ma, f);
        ++x;
        ++y;
        break;
      case 3:
      case 5:
        // Code 3 opens a gap and 5 extends it; 4 and 6 do the same on the text side. The path 1,
        // 3, 5, 1 uses four query letters and two text letters.
        count_gap(true, code == 3, w, ma);
        ++x;
        break;
      case 4:
      case 6:
        count_gap(false, code == 4, w, ma);
        ++y;
        break;
      default:
        // Neither position moves, so the next column is read from the same place.
        std::fprintf(stderr, "* Warning : \"%s() 3\" \n", name);
        break;
    }
  }
}

void warn_traceback(const PiecePath& path, const char* name) {
  // A warning is only reported; the callers still count the path's codes.
  if (path.warning != 0) std::fprintf(stderr, "* Warning : \"%s() %d\" \n", name, path.warning);
}

}  // namespace

void ungapped_stats(const int8_t* query, int64_t qstart, const int8_t* text, int64_t tstart, int64_t length,
                    RollingWords* words, MA* ma, ReconstructionCounts* f) {
  for (int64_t k = 0; k < length; ++k)
    count_pair(query[qstart + k], qstart + k, text[tstart + k], tstart + k, words, ma, f);
}

void alignment_SG_stats_Border_noflush(const Scoring& scoring, const int8_t* query, int64_t qstart, int64_t Lq,
                                       const int8_t* text, int64_t tstart, int64_t Lt, RollingWords* words, MA* ma,
                                       ReconstructionCounts* f) {
  static constexpr const char* kName = "alignment_SG_stats_Border_noflush";
  PiecePath& path = f->path;
  // The path buffer is reused by all pieces, so each function sets its own message before
  // aligning.
  path.allocation_message = "* Allocation Error :\"bk\", function \"alignment_SG_stats_Border_noflush()\"\n";
  align_piece(scoring, PieceKind::middle, query, qstart, Lq, text, tstart, Lt, &path);
  warn_traceback(path, kName);
  // The first column lies q_skip query letters and t_skip text letters past the start of the
  // piece.
  count_path(path, query, qstart + path.q_skip, text, tstart + path.t_skip, words, ma, f, kName);
}

void right_alignment_SG_stats_Border(const Scoring& scoring, const int8_t* query, int64_t qstart, int64_t Lq,
                                     const int8_t* text, int64_t tstart, int64_t Lt, RollingWords* words, MA* ma,
                                     ReconstructionCounts* f) {
  static constexpr const char* kName = "right_alignment_SG_stats_Border";
  PiecePath& path = f->path;
  path.allocation_message = "* Allocation Error :\"bk\", function \"right_alignment_SG_stats_Border()\"\n";
  align_piece(scoring, PieceKind::right, query, qstart, Lq, text, tstart, Lt, &path);
  warn_traceback(path, kName);
  count_path(path, query, qstart + path.q_skip, text, tstart + path.t_skip, words, ma, f, kName);
}

// The anchors are the right end of this piece, where the first tuple starts, and the lengths reach
// back from them. With qanchor = 50 and Lq = 8, counting starts at query position 42.
void left_alignment_SG_stats_Border(const Scoring& scoring, const int8_t* query, int64_t qanchor, int64_t Lq,
                                    const int8_t* text, int64_t tanchor, int64_t Lt, RollingWords* words, MA* ma,
                                    ReconstructionCounts* f) {
  static constexpr const char* kName = "left_alignment_SG_stats_Border";
  PiecePath& path = f->path;
  // Clears the message an earlier piece may have left in the shared path.
  path.allocation_message = nullptr;
  align_piece(scoring, PieceKind::left, query, qanchor, Lq, text, tanchor, Lt, &path);
  warn_traceback(path, kName);
  // The left path starts at the piece's left end whether or not its
  // traceback reached the anchor.
  count_path(path, query, qanchor - Lq, text, tanchor - Lt, words, ma, f, kName);
}

void MA_stats(const Scoring& scoring, const int8_t* query, const int8_t* text, MA* ma, ReconstructionCounts* f) {
  // Fresh for each call, so no trinucleotide spans two MAs.
  RollingWords words;
  const Tuple* first = ma->tuples;
  if (first == nullptr) return;

  // The border is aligned only if both sides have letters. With 12 query letters and no text
  // letters before the first tuple, it is skipped and those letters enter no count.
  const int64_t lq = tuple_qstart(first, 0) - ma->left1;
  const int64_t lt = tuple_tstart(first) - ma->left2;
  if (lq > 0 && lt > 0)
    left_alignment_SG_stats_Border(scoring, query, tuple_qstart(first, 0), lq, text, tuple_tstart(first), lt, &words,
                                   ma, f);

  const Tuple* t = first;
  for (;; t = t->next) {
    ungapped_stats(query, tuple_qstart(t, 0), text, tuple_tstart(t), t->size, &words, ma, f);
    const Tuple* u = t->next;
    // Leaves t on the last tuple, from which the right border is measured.
    if (u == nullptr) break;
    // There is no length test as for the borders: the piece between two tuples is passed on even
    // if one of its sides is empty.
    alignment_SG_stats_Border_noflush(scoring, query, tuple_qend(t, 0), tuple_qstart(u, 0) - tuple_qend(t, 0), text,
                                      tuple_tend(t), tuple_tstart(u) - tuple_tend(t), &words, ma, f);
  }

  const int64_t rq = ma->right1 - tuple_qend(t, 0);
  const int64_t rt = ma->right2 - tuple_tend(t);
  if (rq > 0 && rt > 0)
    right_alignment_SG_stats_Border(scoring, query, tuple_qend(t, 0), rq, text, tuple_tend(t), rt, &words, ma, f);
}
