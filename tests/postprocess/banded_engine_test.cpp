#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/letter_codes.h"
#include "common/score_matrix.h"
#include "common/scoring.h"
#include "postprocess/banded_engine.h"

namespace {

std::vector<int8_t> codes_of(const std::string& letters) {
  std::vector<int8_t> out;
  for (char ch : letters) {
    const char* at = std::find(kLetterTable, kLetterTable + 32, ch);
    out.push_back(static_cast<int8_t>(at - kLetterTable));
  }
  return out;
}

// The letters of a piece as the fill reads them: the k-th (1-based) letter
// away from the start, forwards for the middle and right pieces, backwards
// from the anchor for the left one.
struct PieceLetters {
  const int8_t* q;
  const int8_t* t;
  bool backwards;
  const int8_t* query(int64_t i) const { return backwards ? q - i : q + i - 1; }
  const int8_t* text(int64_t j) const { return backwards ? t - j : t + j - 1; }
};

constexpr int64_t kAbsent = INT64_MIN / 4;  // outside the band: left out of every max

// A plain full-matrix fill of the recurrences, cells outside the band absent.
struct Reference {
  int64_t Lq, Lt, low, high;
  std::vector<int64_t> M, G;
  int64_t at(int64_t i, int64_t j) const { return i * (Lt + 1) + j; }
  bool in_band(int64_t i, int64_t j) const { return j - i >= low && j - i <= high; }
};

Reference reference_fill(const Scoring& s, PieceKind kind, const PieceLetters& p, int64_t Lq, int64_t Lt) {
  const int64_t E = s.delta + 1;
  const int64_t go = s.gap_open;
  const int64_t ge = s.gap_extend;
  Reference r{Lq, Lt, -E, E, {}, {}};
  if (kind == PieceKind::middle) {
    r.low = std::min<int64_t>(0, Lt - Lq) - E;
    r.high = std::max<int64_t>(0, Lt - Lq) + E;
  }
  r.M.assign((Lq + 1) * (Lt + 1), kAbsent);
  r.G.assign((Lq + 1) * (Lt + 1), kAbsent);
  for (int64_t i = 0; i <= Lq; ++i) {
    for (int64_t j = 0; j <= Lt; ++j) {
      if (!r.in_band(i, j)) continue;
      int64_t& M = r.M[r.at(i, j)];
      int64_t& G = r.G[r.at(i, j)];
      if (i == 0 && j == 0) {
        M = 0;
        G = kMinusInfinity;
      } else if (i == 0 || j == 0) {
        M = kMinusInfinity;
        G = go + (i + j - 1) * ge;
      } else {
        const bool self = p.query(i) == p.text(j);
        const int64_t sigma = self ? kMinusInfinity : s.matrix[*p.query(i)][*p.text(j)];
        M = std::max(r.M[r.at(i - 1, j - 1)], r.G[r.at(i - 1, j - 1)]) + sigma;
        const int64_t ext = std::max(r.G[r.at(i - 1, j)], r.G[r.at(i, j - 1)]);
        const int64_t open = std::max(r.M[r.at(i - 1, j)], r.M[r.at(i, j - 1)]);
        G = std::max(ge + ext, go + open);
      }
    }
  }
  return r;
}

struct Walk {
  int64_t score = 0;
  int64_t i = 0;
  int64_t j = 0;
  bool consistent = true;  // every code agrees with the column before it
  bool in_band = true;
  bool self_pair = false;
  bool ends_in_gap = false;
};

// Scores a path read from the fill's origin under the one-gap-state model.
Walk walk_from_origin(const Scoring& s, const std::vector<int32_t>& codes, const PieceLetters& p, const Reference& r) {
  Walk w;
  bool after_gap = false;  // the origin is a match cell
  for (int32_t code : codes) {
    if (code == 1 || code == 2) {
      if ((code == 2) != after_gap) w.consistent = false;
      ++w.i;
      ++w.j;
      if (p.query(w.i) == p.text(w.j)) w.self_pair = true;
      w.score += s.matrix[*p.query(w.i)][*p.text(w.j)];
      after_gap = false;
    } else if (code >= 3 && code <= 6) {
      const bool opening = code <= 4;
      if (opening == after_gap) w.consistent = false;
      w.score += opening ? s.gap_open : s.gap_extend;
      if (code == 3 || code == 5) ++w.i;
      else ++w.j;
      after_gap = true;
    } else {
      w.consistent = false;
    }
    if (w.i > r.Lq || w.j > r.Lt || !r.in_band(w.i, w.j)) w.in_band = false;
  }
  w.ends_in_gap = after_gap;
  return w;
}

// The default scoring (match 5, transversion -4, transition -3, other -4,
// gaps -16 / -4) with delta 0, or the given costs.
Scoring scoring_of(int64_t gap_open = -16, int64_t gap_extend = -4, const int64_t (&costs)[4] = {5, -4, -3, -4}) {
  Scoring s;
  initialise_scorematrix(s.matrix, costs);
  s.gap_open = gap_open;
  s.gap_extend = gap_extend;
  return s;
}

class BandedEngine : public ::testing::Test {
 protected:
  Scoring scoring = scoring_of();
};

// Checks one engine call against the reference; returns a description of the
// first disagreement, empty when none.
std::string check_piece(const Scoring& s, PieceKind kind, const int8_t* Q, int64_t qpos, int64_t Lq, const int8_t* T, int64_t tpos,
                        int64_t Lt) {
  PiecePath path;
  align_piece(s, kind, Q, qpos, Lq, T, tpos, Lt, &path);
  const bool backwards = kind == PieceKind::left;
  PieceLetters letters{Q + qpos, T + tpos, backwards};
  Reference ref = reference_fill(s, kind, letters, Lq, Lt);
  const int64_t endM = ref.M[ref.at(Lq, Lt)];
  const int64_t endG = ref.G[ref.at(Lq, Lt)];
  if (path.warning != 0) return "warning " + std::to_string(path.warning);
  if (path.q_skip != 0 || path.t_skip != 0) return "skip without warning";
  if (path.score != std::max(endM, endG)) return "score " + std::to_string(path.score);
  if (!backwards) {
    Walk w = walk_from_origin(s, path.codes, letters, ref);
    if (!w.consistent) return "inconsistent codes";
    if (!w.in_band) return "path leaves the band";
    if (w.i != Lq || w.j != Lt) return "path does not consume the piece";
    if (w.score != path.score) return "path score " + std::to_string(w.score);
    if (w.self_pair) return "letter paired with itself";
    if (!path.codes.empty() && (endG > endM) != w.ends_in_gap) return "wrong end state";
    return "";
  }
  // Left: the first code is the forced pair at the far end, in the state the
  // end cell chose; the rest, read in fill order, is an optimal path to
  // (Lq - 1, Lt - 1) in that state.
  if (path.codes.empty()) return "empty left path";
  const int32_t state = endG > endM ? 2 : 1;
  if (path.codes.front() != state) return "first code " + std::to_string(path.codes.front());
  std::vector<int32_t> rest(path.codes.rbegin(), path.codes.rend() - 1);
  Walk w = walk_from_origin(s, rest, letters, ref);
  if (!w.consistent) return "inconsistent codes";
  if (!w.in_band) return "path leaves the band";
  if (w.i != Lq - 1 || w.j != Lt - 1) return "path does not consume the piece";
  if (w.self_pair) return "letter paired with itself";
  if (Lq == 1 || Lt == 1) {
    // (Lq - 1, Lt - 1) is on the border: the rest is one gap run.
    for (size_t k = 1; k < rest.size(); ++k)
      if (rest[k] < 5) return "border run with two openings";
  } else {
    if (w.ends_in_gap != (state == 2)) return "path ends in the wrong state";
    const int64_t target = state == 2 ? ref.G[ref.at(Lq - 1, Lt - 1)] : ref.M[ref.at(Lq - 1, Lt - 1)];
    if (w.score != target) return "path score " + std::to_string(w.score);
  }
  return "";
}

int8_t random_letter(std::mt19937_64& rng) {
  // Mostly A, C, G, T in both cases, now and then N, R or U.
  static const char pool[] = "ACGTACGTACGTacgtNRU";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(pool)) - 2);
  return codes_of(std::string(1, pool[pick(rng)]))[0];
}

struct CostSet {
  int64_t gap_open, gap_extend;
  int64_t costs[4];
};

const CostSet kCostSets[] = {
    {-16, -4, {5, -4, -3, -4}},  // defaults
    {-4, -4, {1, -1, -1, -1}},   // linear gaps, many ties
    {0, -2, {2, -3, -1, -3}},    // free openings
    {-7, -1, {3, -5, -2, -5}},
};

}  // namespace

// Random pieces of every kind, with random band margins and cost sets,
// compared with the full-matrix reference.
TEST_F(BandedEngine, MatchesFullMatrixReferenceOnRandomPieces) {
  std::mt19937_64 rng(20240611);
  std::vector<int8_t> Q(64), T(64);
  int failures = 0;
  for (int round = 0; round < 3000 && failures < 5; ++round) {
    const CostSet& set = kCostSets[round % 4];
    scoring = scoring_of(set.gap_open, set.gap_extend, set.costs);
    scoring.delta = static_cast<int64_t>(rng() % 4);
    const int64_t E = scoring.delta + 1;
    for (auto& c : Q) c = random_letter(rng);
    for (auto& c : T) c = random_letter(rng);
    const PieceKind kind = static_cast<PieceKind>(rng() % 3);
    int64_t Lq = static_cast<int64_t>(rng() % 14);
    int64_t Lt = static_cast<int64_t>(rng() % 14);
    if (kind != PieceKind::middle) {
      Lq = std::max<int64_t>(Lq, 1);
      Lt = std::clamp<int64_t>(Lt, std::max<int64_t>(1, Lq - E), Lq + E);
    }
    const int64_t qpos = kind == PieceKind::left ? 20 : 5;
    const int64_t tpos = kind == PieceKind::left ? 22 : 7;
    std::string why = check_piece(scoring, kind, Q.data(), qpos, Lq, T.data(), tpos, Lt);
    if (!why.empty()) {
      ++failures;
      ADD_FAILURE() << "round " << round << " kind " << static_cast<int>(kind) << " Lq " << Lq << " Lt " << Lt
                    << " delta " << scoring.delta << ": " << why;
    }
  }
}

// Self mode: query and text are the same stored letters and the band holds
// the letters' own diagonal. No letter may be paired with itself (the
// reference applies the same rule, so the optimum is compared too).
TEST_F(BandedEngine, SelfModeNeverPairsALetterWithItself) {
  std::mt19937_64 rng(77);
  std::vector<int8_t> S(80);
  int failures = 0;
  int self_diagonal_pieces = 0;
  for (int round = 0; round < 2000 && failures < 5; ++round) {
    scoring.delta = static_cast<int64_t>(rng() % 3);
    const int64_t E = scoring.delta + 1;
    // Repeats make pairing a letter with itself tempting.
    for (size_t k = 0; k < S.size(); ++k) S[k] = k % 7 < 4 ? random_letter(rng) : S[k - 3];
    const PieceKind kind = static_cast<PieceKind>(rng() % 3);
    int64_t Lq = 1 + static_cast<int64_t>(rng() % 12);
    int64_t Lt = kind == PieceKind::middle ? static_cast<int64_t>(rng() % 13)
                                           : std::clamp<int64_t>(1 + static_cast<int64_t>(rng() % 12),
                                                                 std::max<int64_t>(1, Lq - E), Lq + E);
    const int64_t qpos = 30;
    int64_t tpos = qpos + static_cast<int64_t>(rng() % 5) - 2;
    if (kind == PieceKind::left && qpos - Lq == tpos - Lt) ++tpos;  // the forced pair itself may not be one letter
    if (kind != PieceKind::left && tpos == qpos) ++self_diagonal_pieces;
    std::string why = check_piece(scoring, kind, S.data(), qpos, Lq, S.data(), tpos, Lt);
    if (!why.empty()) {
      ++failures;
      ADD_FAILURE() << "round " << round << " kind " << static_cast<int>(kind) << " Lq " << Lq << " Lt " << Lt
                    << " qpos " << qpos << " tpos " << tpos << ": " << why;
    }
  }
  EXPECT_GT(self_diagonal_pieces, 100);
}

// On a whole identical stretch the self rule forces the path off its own
// diagonal, where the plain fill would take the diagonal.
TEST_F(BandedEngine, SelfModeLeavesTheOwnDiagonal) {
  std::vector<int8_t> s = codes_of("ACGTTGCAAC");
  PiecePath same, copy;
  align_piece(scoring, PieceKind::middle, s.data(), 2, 6, s.data(), 2, 6, &same);
  std::vector<int8_t> other = s;
  align_piece(scoring, PieceKind::middle, s.data(), 2, 6, other.data(), 2, 6, &copy);
  EXPECT_EQ(copy.codes, std::vector<int32_t>(6, 1));
  EXPECT_EQ(copy.score, 30);
  EXPECT_NE(same.codes, copy.codes);
  EXPECT_LT(same.score, 0);
}

// Ties in the gap matrix: the longer segment gives up its letter first, and
// with equal lengths the query counts as the longer. Mismatches are made
// dearer than any gap run so the paths are all gaps.
TEST_F(BandedEngine, GapTiesRemoveTheLongerSegmentsLetterFirst) {
  scoring = scoring_of(-16, -4, {5, -40, -40, -40});
  struct Case {
    const char* q;
    const char* t;
    std::vector<int32_t> codes;
  } cases[] = {
      {"A", "C", {4, 5}},         // equal lengths: the query letter is removed first
      {"A", "CC", {3, 6, 6}},     // text longer: both text letters first
      {"AA", "C", {4, 5, 5}},     // query longer
      {"", "CGT", {4, 6, 6}},     // one side empty: one run
      {"GA", "", {3, 5}},
  };
  for (const Case& c : cases) {
    std::vector<int8_t> q = codes_of(c.q), t = codes_of(c.t);
    q.push_back(0);
    t.push_back(0);
    PiecePath path;
    align_piece(scoring, PieceKind::middle, q.data(), 0, static_cast<int64_t>(q.size()) - 1, t.data(), 0,
                static_cast<int64_t>(t.size()) - 1, &path);
    EXPECT_EQ(path.codes, c.codes) << c.q << " / " << c.t;
    EXPECT_EQ(path.warning, 0);
  }
}

// The left piece's first column is the pair at the piece's left end even when
// the best path would open with a gap there: Q "A" against T "TA" read back
// from the anchor gives the best path -/T A/A, yet the first column is A/T,
// followed by the remaining text letter as a gap run.
TEST_F(BandedEngine, LeftPieceStartsWithTheForcedPair) {
  std::vector<int8_t> q = codes_of("A"), t = codes_of("TA");
  PiecePath path;
  align_piece(scoring, PieceKind::left, q.data(), 1, 1, t.data(), 2, 2, &path);
  EXPECT_EQ(path.codes, (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(path.score, -16 + 5);
  // And a left piece that is one pair is that pair.
  align_piece(scoring, PieceKind::left, q.data(), 1, 1, t.data(), 1, 1, &path);
  EXPECT_EQ(path.codes, (std::vector<int32_t>{1}));
}

// Codes of a left piece in alignment order: a gap run there reads ... 6 4,
// its opening on the right next to the column it was opened from, and the
// pair before the run records that its predecessor is in the gap matrix.
TEST_F(BandedEngine, LeftGapRunsOpenOnTheirRight) {
  // ACGTA--CGTAC against ACGTAGGCGTAC.
  std::vector<int8_t> q = codes_of("ACGTACGTAC"), t = codes_of("ACGTAGGCGTAC");
  scoring.delta = 3;
  PiecePath path;
  align_piece(scoring, PieceKind::left, q.data(), 10, 10, t.data(), 12, 12, &path);
  std::vector<int32_t> expected = {1, 1, 1, 1, 2, 6, 4, 1, 1, 1, 1, 1};
  EXPECT_EQ(path.codes, expected);
  EXPECT_EQ(path.score, 5 * 10 - 16 - 4);
  // The same stretch as a middle piece reads the run forwards.
  align_piece(scoring, PieceKind::middle, q.data(), 0, 10, t.data(), 0, 12, &path);
  expected = {1, 1, 1, 1, 1, 4, 6, 2, 1, 1, 1, 1};
  EXPECT_EQ(path.codes, expected);
}

// Pieces that need a band wider than a flank's: a middle piece with a long
// one-sided stretch, and a flank whose end would lie outside its band.
TEST_F(BandedEngine, EndCellAlwaysInsideTheBand) {
  scoring.delta = 0;
  std::vector<int8_t> q = codes_of("ACGT"), t = codes_of("ACTTTTTTGT");
  PiecePath path;
  align_piece(scoring, PieceKind::middle, q.data(), 0, 4, t.data(), 0, 10, &path);
  EXPECT_EQ(path.codes, (std::vector<int32_t>{1, 1, 4, 6, 6, 6, 6, 6, 2, 1}));
  align_piece(scoring, PieceKind::right, q.data(), 0, 4, t.data(), 0, 10, &path);
  EXPECT_EQ(path.warning, 0);
  EXPECT_EQ(path.codes.size(), 10u);
  EXPECT_EQ(path.score, 4 * 5 - 16 - 5 * 4);
}

// Results do not depend on what the thread computed before (the work tables
// are reused) and are the same on every thread.
TEST_F(BandedEngine, RepeatedCallsAndThreadsAgree) {
  std::mt19937_64 rng(5);
  std::vector<int8_t> q(400), t(400);
  for (auto& c : q) c = random_letter(rng);
  for (auto& c : t) c = random_letter(rng);
  scoring.delta = 4;
  PiecePath big, small1, small2;
  align_piece(scoring, PieceKind::middle, q.data(), 0, 30, t.data(), 0, 27, &small1);
  align_piece(scoring, PieceKind::middle, q.data(), 0, 399, t.data(), 0, 380, &big);
  align_piece(scoring, PieceKind::middle, q.data(), 0, 30, t.data(), 0, 27, &small2);
  EXPECT_EQ(small1.codes, small2.codes);
  std::vector<PiecePath> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([this, &q, &t, &r] { align_piece(scoring, PieceKind::middle, q.data(), 0, 399, t.data(), 0, 380, &r); });
  for (auto& th : threads) th.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.codes, big.codes);
    EXPECT_EQ(r.score, big.score);
  }
}
