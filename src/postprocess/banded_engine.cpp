#include "postprocess/banded_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "common/direct_table.h"
#include "common/failure.h"
#include "common/scoring.h"

namespace {

// Work tables of one thread, kept between calls up to this many cells so the
// many small pieces of a run do not each allocate; larger ones are released
// after their piece.
constexpr int64_t kKeptCells = int64_t{1} << 18;

struct Workspace {
  int64_t** table = nullptr;  // int_directtable(1, capacity): M rows, then G rows
  int64_t capacity = 0;

  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() { std::free(table); }

  int64_t* cells(int64_t needed) {
    if (needed > capacity) {
      std::free(table);
      table = nullptr;
      capacity = 0;
      int64_t want = std::max<int64_t>(needed, 4096);
      table = int_directtable(1, want);
      capacity = want;
    }
    return table[0];
  }

  void trim() {
    if (capacity > kKeptCells) {
      std::free(table);
      table = nullptr;
      capacity = 0;
    }
  }
};

thread_local Workspace t_workspace;

// One piece in band coordinates. Row s = letters consumed on the shorter
// side (0 .. S), column c = offset + E where offset = l - s and l = letters
// consumed on the longer side (the query when Lq >= Lt). Cell (s, c) lives
// at M[s * W + c] and G[s * W + c].
//
//   M(s, l) <- M/G(s-1, l-1)       same column, row above
//   G(s, l) <- (s, l-1)            column c-1, same row   (a longer-side letter)
//           <- (s-1, l)            column c+1, row above  (a shorter-side letter)
struct Band {
  bool query_longer = true;
  int64_t S = 0;   // shorter length
  int64_t Lg = 0;  // longer length
  int64_t E = 0;   // column of offset 0
  int64_t W = 0;   // columns
  // Letter k (1-based) of a side is base[k * step + shift].
  const int8_t* longer = nullptr;
  const int8_t* shorter = nullptr;
  int64_t step = 1;
  int64_t shift = -1;
  int64_t self_column = -1;  // column whose pairs are one stored letter, -1 none
  int64_t* M = nullptr;
  int64_t* G = nullptr;
  const Scoring* scoring = nullptr;

  int8_t longer_letter(int64_t l) const { return longer[l * step + shift]; }
  int8_t shorter_letter(int64_t s) const { return shorter[s * step + shift]; }
  // The matrix is indexed query letter first.
  int64_t sigma(int64_t s, int64_t l) const {
    int8_t a = longer_letter(l);
    int8_t b = shorter_letter(s);
    const ScoreMatrix& m = scoring->matrix;
    return query_longer ? m[a][b] : m[b][a];
  }
  int64_t at(int64_t s, int64_t c) const { return s * W + c; }
};

void fill(const Band& b) {
  const int64_t go = b.scoring->gap_open;
  const int64_t ge = b.scoring->gap_extend;
  const int64_t E = b.E;
  const int64_t W = b.W;

  // Row 0: the origin, then the border run of longer-side letters.
  b.M[E] = 0;
  b.G[E] = kMinusInfinity;
  for (int64_t c = E + 1; c < W && c - E <= b.Lg; ++c) {
    b.M[c] = kMinusInfinity;
    b.G[c] = go + (c - E - 1) * ge;
  }

  int64_t row_sigma[32];
  for (int64_t s = 1; s <= b.S; ++s) {
    int64_t* M = b.M + s * W;
    int64_t* G = b.G + s * W;
    const int64_t* Mu = M - W;
    const int64_t* Gu = G - W;
    const int8_t letter = b.shorter_letter(s);
    for (int64_t x = 0; x < 32; ++x)
      row_sigma[x] = b.query_longer ? b.scoring->matrix[x][letter] : b.scoring->matrix[letter][x];

    int64_t c = std::max<int64_t>(0, E - s);
    const int64_t last = std::min<int64_t>(W - 1, b.Lg - s + E);
    if (E - s >= 0) {  // border cell l = 0: a run of s shorter-side letters
      M[c] = kMinusInfinity;
      G[c] = go + (s - 1) * ge;
      ++c;
    }
    for (; c <= last; ++c) {
      const int64_t l = s + c - E;
      const int64_t sg = c == b.self_column ? kMinusInfinity : row_sigma[b.longer_letter(l)];
      M[c] = std::max(Mu[c], Gu[c]) + sg;
      int64_t ext;
      int64_t open;
      if (c > 0 && c + 1 < W) {
        ext = std::max(G[c - 1], Gu[c + 1]);
        open = std::max(M[c - 1], Mu[c + 1]);
      } else if (c > 0) {
        ext = G[c - 1];
        open = M[c - 1];
      } else {
        ext = Gu[c + 1];
        open = Mu[c + 1];
      }
      G[c] = std::max(ge + ext, go + open);
    }
  }
}

int32_t gap_code(bool query_letter, bool opening) {
  if (query_letter) return opening ? 3 : 5;
  return opening ? 4 : 6;
}

// Steps from cell (s, l) in `state` (1 match, 2 gap) towards the origin while
// both coordinates are positive, appending one code per step. Returns 0, or
// 1 / 2 when a match / gap cell has no predecessor that explains it; s and l
// are left at the cell where the walk stopped.
int trace(const Band& b, int64_t& s, int64_t& l, int state, std::vector<int32_t>& out) {
  const int64_t go = b.scoring->gap_open;
  const int64_t ge = b.scoring->gap_extend;
  const bool longer_is_query = b.query_longer;
  int64_t c = l - s + b.E;
  while (s >= 1 && l >= 1) {
    if (state == 1) {
      const int64_t m = b.M[b.at(s, c)];
      const int64_t sg = b.sigma(s, l);  // without the self rule
      if (m == b.M[b.at(s - 1, c)] + sg) {
        out.push_back(1);
      } else if (m == b.G[b.at(s - 1, c)] + sg) {
        out.push_back(2);
        state = 2;
      } else {
        return 1;
      }
      --s;
      --l;
      continue;
    }
    const int64_t g = b.G[b.at(s, c)];
    const bool has_longer = c > 0;        // (s, l-1) in the band
    const bool has_shorter = c + 1 < b.W;  // (s-1, l) in the band
    if (has_longer && g == go + b.M[b.at(s, c - 1)]) {
      out.push_back(gap_code(longer_is_query, true));
      state = 1;
      --l;
      --c;
    } else if (has_shorter && g == go + b.M[b.at(s - 1, c + 1)]) {
      out.push_back(gap_code(!longer_is_query, true));
      state = 1;
      --s;
      ++c;
    } else if (has_longer && g == ge + b.G[b.at(s, c - 1)]) {
      out.push_back(gap_code(longer_is_query, false));
      --l;
      --c;
    } else if (has_shorter && g == ge + b.G[b.at(s - 1, c + 1)]) {
      out.push_back(gap_code(!longer_is_query, false));
      --s;
      ++c;
    } else {
      return 2;
    }
  }
  return 0;
}

// The letters left on one side when the walk reaches the border: one gap run,
// in traceback order its extensions first and its opening last.
void append_border_run(const Band& b, int64_t s, int64_t l, std::vector<int32_t>& out) {
  int64_t k = s > 0 ? s : l;
  if (k == 0) return;
  bool query_letter = s > 0 ? !b.query_longer : b.query_longer;
  for (int64_t n = 1; n < k; ++n) out.push_back(gap_code(query_letter, false));
  out.push_back(gap_code(query_letter, true));
}

const char* default_message(PieceKind kind) {
  switch (kind) {
    case PieceKind::middle:
      return "* Allocation Error :\"bk\", function \"alignment_SG_stats_Border_noflush()\"\n";
    case PieceKind::right:
      return "* Allocation Error :\"bk\", function \"right_alignment_SG_stats_Border()\"\n";
    case PieceKind::left:
      break;
  }
  return "* Allocation Error :\"bk\", function \"left_alignment_SG_stats_Border()\"\n";
}

}  // namespace

void align_piece(const Scoring& scoring, PieceKind kind, const int8_t* Q, int64_t qpos, int64_t Lq, const int8_t* T,
                 int64_t tpos, int64_t Lt, PiecePath* path) {
  path->codes.clear();
  path->q_skip = 0;
  path->t_skip = 0;
  path->warning = 0;
  path->score = 0;
  if (Lq < 0 || Lt < 0) return;
  const bool backwards = kind == PieceKind::left;
  if (backwards && (Lq == 0 || Lt == 0)) return;
  if (Lq == 0 && Lt == 0) return;  // tuples adjacent on both sides: no column
  try {
    path->codes.reserve(static_cast<size_t>(Lq) + static_cast<size_t>(Lt) + 1);
  } catch (const std::bad_alloc&) {
    fatal("%s", path->allocation_message != nullptr ? path->allocation_message : default_message(kind));
  }

  Band b;
  b.query_longer = Lq >= Lt;
  b.S = std::min(Lq, Lt);
  b.Lg = std::max(Lq, Lt);
  b.scoring = &scoring;
  b.E = scoring.delta + 1;
  const int64_t spread = b.Lg - b.S;
  // A flank's end lies within E of its start diagonal (the extension used
  // the same band); should one not, its band is widened like a middle
  // piece's so that the end cell exists.
  const int64_t upper = (kind == PieceKind::middle || spread > b.E) ? spread + b.E : b.E;
  b.W = upper + b.E + 1;
  const int8_t* qbase = Q + qpos;
  const int8_t* tbase = T + tpos;
  b.longer = b.query_longer ? qbase : tbase;
  b.shorter = b.query_longer ? tbase : qbase;
  b.step = backwards ? -1 : 1;
  b.shift = backwards ? 0 : -1;

  // Query letter i and text letter j are one stored byte when
  // i - j = tbase - qbase (forwards) or qbase - tbase (backwards).
  const int64_t apart = static_cast<int64_t>(reinterpret_cast<uintptr_t>(tbase) - reinterpret_cast<uintptr_t>(qbase));
  const int64_t i_minus_j = backwards ? -apart : apart;
  const int64_t self_offset = b.query_longer ? i_minus_j : -i_minus_j;
  if (self_offset >= -b.E && self_offset <= upper) b.self_column = self_offset + b.E;

  const int64_t rows = b.S + 1;
  const size_t needed = checked_bytes(static_cast<size_t>(rows), 2 * static_cast<size_t>(b.W),
                                      kDirectTableAllocationError);
  if (needed > static_cast<size_t>(INT64_MAX / 8)) fatal("%s", kDirectTableAllocationError);
  int64_t* cells = t_workspace.cells(static_cast<int64_t>(needed));
  b.M = cells;
  b.G = cells + rows * b.W;
  fill(b);

  const int64_t end = b.at(b.S, spread + b.E);
  const int start_state = b.G[end] > b.M[end] ? 2 : 1;
  path->score = std::max(b.M[end], b.G[end]);

  std::vector<int32_t>& codes = path->codes;
  if (backwards) {
    // The traceback meets the columns in alignment order; the leftmost one is
    // taken as aligned without a check.
    codes.push_back(start_state);
    int64_t s = b.S - 1;
    int64_t l = b.Lg - 1;
    path->warning = trace(b, s, l, start_state, codes);
    if (path->warning == 0) append_border_run(b, s, l, codes);
  } else {
    int64_t s = b.S;
    int64_t l = b.Lg;
    path->warning = trace(b, s, l, start_state, codes);
    if (path->warning == 0) {
      append_border_run(b, s, l, codes);
    } else {
      path->q_skip = b.query_longer ? l : s;
      path->t_skip = b.query_longer ? s : l;
    }
    std::reverse(codes.begin(), codes.end());
  }
  t_workspace.trim();
}
