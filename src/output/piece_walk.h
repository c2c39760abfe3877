// Walks the columns of one gapped piece of an MA in alignment order, as the
// banded engine lays them out. Shared by the alignment text and the PSL
// blocks so both draw exactly the path the statistics pass counted.
#pragma once

#include <cstdint>
#include <cstdio>

#include "postprocess/banded_engine.h"

enum class ColumnKind { pair, query_gap, text_gap };

// Aligns the piece (arguments as align_piece, `path` its reused buffer) and calls
// column(kind, query position, text position) for each column, positions
// absolute in Q and T (for a gap column only its own side's position counts).
// `name` is the piece's function name as its warnings show it, for example
// "display_alignment_SG_Border_noflush()"; `allocation_message` is printed
// when the path buffer cannot be had (null for the left piece, which needs none).
template <typename Column>
void walk_piece(const Scoring& scoring, PieceKind kind, const char* name, const char* allocation_message,
                const int8_t* Q, int64_t qpos, int64_t Lq, const int8_t* T, int64_t tpos, int64_t Lt, PiecePath* path,
                Column&& column) {
  path->allocation_message = allocation_message;
  align_piece(scoring, kind, Q, qpos, Lq, T, tpos, Lt, path);
  if (path->warning != 0) std::fprintf(stderr, "* Warning : \"%s %d\" \n", name, path->warning);

  // The left piece is given by its right end; its columns start Lq, Lt before.
  const int64_t q0 = kind == PieceKind::left ? qpos - Lq : qpos;
  const int64_t t0 = kind == PieceKind::left ? tpos - Lt : tpos;
  int64_t l = path->q_skip;
  int64_t m = path->t_skip;
  for (const int32_t code : path->codes) {
    if (l == Lq && m == Lt) break;
    switch (code) {
      case 1:
      case 2:
        column(ColumnKind::pair, q0 + l, t0 + m);
        ++l;
        ++m;
        break;
      case 3:
      case 5:
        column(ColumnKind::query_gap, q0 + l, t0 + m);
        ++l;
        break;
      case 4:
      case 6:
        column(ColumnKind::text_gap, q0 + l, t0 + m);
        ++m;
        break;
      default:
        std::fprintf(stderr, "* Warning : \"%s 3\" \n", name);
        break;
    }
  }
}
