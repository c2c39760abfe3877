#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/assembly_output.h"
#include "common/letter_codes.h"
#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/scoring.h"
#include "hits/extension.h"
#include "support/reference_dp.h"

namespace {

std::vector<int8_t> codes(const std::string& letters) {
  std::vector<int8_t> out;
  for (char c : letters) out.push_back(static_cast<int8_t>(std::strchr(kLetterTable, c) - kLetterTable));
  return out;
}

// The scoring of the default options: matrix from the default costs, gap
// costs -16 / -4, delta 0 until a test sets it.
Scoring default_scoring() {
  const Parameters defaults;
  Scoring sc;
  initialise_scorematrix(sc.matrix, defaults.costs);
  sc.gap_open = defaults.gap_open;
  sc.gap_extend = defaults.gap_extend;
  return sc;
}

class Extension : public testing::Test {
 protected:
  void SetUp() override { buffer = assembly_buffer(out); }
  // All mismatches cost `mismatch`, matches 5.
  void heavy_mismatch(int64_t mismatch) {
    int64_t costs[4] = {5, mismatch, mismatch, mismatch};
    initialise_scorematrix(sc.matrix, costs);
  }
  int64_t bridge(const std::string& q, const std::string& t, int64_t limit) {
    std::vector<int8_t> Q = codes(q), T = codes(t);
    return gap_bridge_score(sc, Q.data(), 0, static_cast<int64_t>(Q.size()), T.data(), 0,
                            static_cast<int64_t>(T.size()), limit, buffer);
  }
  Scoring sc = default_scoring();
  AssemblyOutput out;  // owns the work buffer
  int64_t* buffer = nullptr;
};

// A plain row-major global alignment with one gap state and no band or
// pruning, independent of the layered formulation. M[i][j] and G[i][j] are
// the best scores from (0, 0) to (i, j) ending in a letter pair or a gap.
struct FullMatrices {
  std::vector<std::vector<int64_t>> M, G;
};

FullMatrices full_global(const Scoring& sc, const int8_t* Q, int64_t qp, int64_t n, const int8_t* T, int64_t tp,
                         int64_t m) {
  const int64_t A = kAbsentScore, go = sc.gap_open, ge = sc.gap_extend;
  FullMatrices x{std::vector<std::vector<int64_t>>(n + 1, std::vector<int64_t>(m + 1, A)), {}};
  x.G = x.M;
  auto& M = x.M;
  auto& G = x.G;
  M[0][0] = 0;
  for (int64_t i = 0; i <= n; ++i)
    for (int64_t j = 0; j <= m; ++j) {
      if (i == 0 && j == 0) continue;
      if (i > 0 && j > 0) {
        const int8_t* q = &Q[qp + i - 1];
        const int8_t* t = &T[tp + j - 1];
        M[i][j] = std::max(M[i - 1][j - 1], G[i - 1][j - 1]) + (q == t ? A : sc.matrix[*q][*t]);
      }
      int64_t g = A + A;
      if (i > 0) g = std::max({g, ge + G[i - 1][j], go + M[i - 1][j]});
      if (j > 0) g = std::max({g, ge + G[i][j - 1], go + M[i][j - 1]});
      G[i][j] = g;
    }
  return x;
}

}  // namespace

TEST_F(Extension, SegmentScoreReadsTextLetterFirst) {
  // Asymmetric matrix: row = first index. A/C scores 1 as [A][C], -7 as [C][A].
  int64_t v[16] = {5, 1, -3, -4, -7, 5, -4, -3, -3, -4, 5, -4, -4, -3, -4, 5};
  initialise_scorematrix_16(sc.matrix, v);
  std::vector<int8_t> Q = codes("AAC"), T = codes("ACC");
  // pairs (Q,T): A/A, A/C, C/C -> matrix[T][Q]: 5 + [C][A] + 5
  EXPECT_EQ(segment_score(sc.matrix, Q.data(), 0, T.data(), 0, 3), 5 - 7 + 5);
  EXPECT_EQ(segment_score(sc.matrix, Q.data(), 1, T.data(), 1, 1), -7);
  EXPECT_EQ(segment_score(sc.matrix, Q.data(), 0, T.data(), 0, 0), 0);
  EXPECT_EQ(segment_score(sc.matrix, Q.data(), 0, T.data(), 0, -2), 0);
}

TEST_F(Extension, BridgeWorkedValues) {
  sc.delta = 6;
  EXPECT_EQ(bridge("", "", 50), 0);
  EXPECT_EQ(bridge("", "ACG", 50), -24);  // one gap run of three letters
  EXPECT_EQ(bridge("", "ACG", 0), -24);   // whatever the limit
  EXPECT_EQ(bridge("ACGT", "", 3), -28);
  EXPECT_EQ(bridge("ACGTA", "ACGTA", 50), 25);
  sc.delta = 0;
  EXPECT_EQ(bridge("ACGTA", "ACGTA", 50), 25);
}

// One gap state for both sequences: A against C under a prohibitive mismatch
// is a query gap letter then a text gap letter, one run: -16 - 4.
TEST_F(Extension, MismatchBridgedAsOneGapRunAcrossSequences) {
  heavy_mismatch(-1000);
  // A limit so large that P lies below the absent value: nothing is pruned.
  EXPECT_EQ(bridge("A", "C", int64_t{1} << 40), -20);
  EXPECT_EQ(bridge("AAAAAAA", "AAACAAA", int64_t{1} << 40), 30 - 20 - 0);
  // With an ordinary limit a 1 x 1 stretch always collapses at its only
  // layer: its side diagonals have no M in layer 0 and lie beyond the
  // limits in layer 1.
  EXPECT_EQ(bridge("A", "C", 50), -50);
  EXPECT_EQ(bridge("A", "A", 50), -50);
}

// Hand-worked (and checked with an independent script): the best path runs
// on diagonal 2, which the band of delta 1 holds (-2..2) and delta 0 (-1..1)
// does not.
TEST_F(Extension, BridgeBandFollowsDelta) {
  heavy_mismatch(-40);
  sc.delta = 1;
  EXPECT_EQ(bridge("AAAACC", "GGAAAA", 1000), -20);
  sc.delta = 0;
  EXPECT_EQ(bridge("AAAACC", "GGAAAA", 1000), -33);
  // The band is centred on both corners: tlen - qlen = 3 needs diagonals
  // 0..3 plus one to spare on each side.
  EXPECT_EQ(bridge("AC", "GGGAC", 1000), -24 + 10);
}

TEST_F(Extension, BridgeCollapsesToMinusLimit) {
  sc.delta = 2;
  // Everything mismatches: every diagonal falls below -limit quickly.
  EXPECT_EQ(bridge("AAAAAAAAAAAA", "CCCCCCCCCCCC", 10), -10);
}

TEST_F(Extension, XdropAllNegativeLeavesChainEnd) {
  sc.delta = 3;
  std::vector<int8_t> Q = codes("AAAAAAAAAA"), T = codes("CCCCCCCCCC");
  int64_t best = 0, qout = 4, tout = 7;
  right_xdrop_extension(sc, Q.data(), 0, 10, T.data(), 0, 10, 25, &best, &qout, &tout, buffer);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(qout, 4);
  EXPECT_EQ(tout, 7);
  left_xdrop_extension(sc, Q.data(), 10, 10, T.data(), 10, 10, 25, &best, &qout, &tout, buffer);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(qout, 4);
  EXPECT_EQ(tout, 7);
}

TEST_F(Extension, XdropIdenticalCopyRunsToTheRoom) {
  sc.delta = 2;
  std::vector<int8_t> Q = codes("ACGTTGCAACGTAGGATCCA"), T = Q;
  int64_t best = 0, qout = 0, tout = 0;
  right_xdrop_extension(sc, Q.data(), 0, 20, T.data(), 0, 20, 25, &best, &qout, &tout, buffer);
  EXPECT_EQ(best, 100);
  EXPECT_EQ(qout, 20);
  EXPECT_EQ(tout, 20);
  best = 0;
  left_xdrop_extension(sc, Q.data(), 20, 12, T.data(), 20, 15, 25, &best, &qout, &tout, buffer);
  EXPECT_EQ(best, 60);
  EXPECT_EQ(qout, 8);
  EXPECT_EQ(tout, 8);
}

// Query and text the same array: the main diagonal pairs each letter with
// itself and must not count. "ACG" repeated mismatches on diagonals 1 and 2.
TEST_F(Extension, XdropSelfComparisonSkipsMainDiagonal) {
  sc.delta = 1;
  std::vector<int8_t> S = codes("ACGACGACGACGACGACGACGACGACGACG");
  std::vector<int8_t> copy = S;
  int64_t best = 0, qout = 0, tout = 0;
  right_xdrop_extension(sc, S.data(), 0, 30, copy.data(), 0, 30, 25, &best, &qout, &tout, buffer);
  EXPECT_EQ(best, 150);
  best = 0, qout = 0, tout = 0;
  right_xdrop_extension(sc, S.data(), 0, 30, S.data(), 0, 30, 25, &best, &qout, &tout, buffer);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(qout, 0);
  EXPECT_EQ(tout, 0);
  best = 0, qout = 30, tout = 30;
  left_xdrop_extension(sc, S.data(), 30, 30, S.data(), 30, 30, 25, &best, &qout, &tout, buffer);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(qout, 30);
}

TEST_F(Extension, FastExtensionsIdleWhenRoomWithinDelta) {
  sc.delta = 3;
  std::vector<int8_t> Q = codes("AAAAAAAAAA"), T = Q;
  int64_t best = 0, qout = 0, tout = 0;
  right_fast_extension(sc, Q.data(), 0, 3, T.data(), 0, 10, 25, &best, &qout, &tout);
  left_fast_extension(sc, Q.data(), 10, 10, T.data(), 10, 3, 25, &best, &qout, &tout);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(qout, 0);
  EXPECT_EQ(tout, 0);
  right_fast_extension(sc, Q.data(), 0, 4, T.data(), 0, 10, 25, &best, &qout, &tout);
  EXPECT_EQ(best, 5);  // n = 1: one letter
  EXPECT_EQ(qout, 1);
  EXPECT_EQ(tout, 1);
}

TEST_F(Extension, FastExtensionsScoreQueryLetterFirst) {
  int64_t v[16] = {5, 7, -3, -4, -7, 5, -4, -3, -3, -4, 5, -4, -4, -3, -4, 5};  // [A][C] 7, [C][A] -7
  initialise_scorematrix_16(sc.matrix, v);
  sc.delta = 0;
  std::vector<int8_t> Q = codes("AA"), T = codes("CC");
  int64_t best = 0, qout = 0, tout = 0;
  right_fast_extension(sc, Q.data(), 0, 2, T.data(), 0, 2, 25, &best, &qout, &tout);
  EXPECT_EQ(best, 14);
  best = 0;
  left_fast_extension(sc, Q.data(), 2, 2, T.data(), 2, 3, 25, &best, &qout, &tout);
  EXPECT_EQ(best, 7);  // n = 2, but the left walk starts one letter out
  EXPECT_EQ(qout, 1);
  EXPECT_EQ(tout, 1);
}

// The walk stops below -X, the chain end's level, not below best - X: after
// a dip to 12 (best 20) it recovers and reaches 42.
TEST_F(Extension, FastExtensionStopsAgainstMinusX) {
  sc.delta = 0;
  std::vector<int8_t> Q = codes("AAAACCAAAAAA"), T = codes("AAAAGGAAAAAA");
  int64_t best = 0, qout = 0, tout = 0;
  right_fast_extension(sc, Q.data(), 0, 12, T.data(), 0, 12, 5, &best, &qout, &tout);
  EXPECT_EQ(best, 42);
  EXPECT_EQ(qout, 12);
  EXPECT_EQ(tout, 12);
}

// T carries one extra letter after AAAA. Hand trace, X = 5, delta 1:
// shift 0 reaches 20 at the 4th letter, drifts down to -9 and stops; shift +1
// restarts from 20 - 16 - 4 = 0. On the right it restarts at the best point's
// own letter (A against the inserted T, -4, then 11 matches: 51); on the left
// (the mirrored sequences) one letter beyond it (10 matches: 50).
TEST_F(Extension, FastExtensionHopsDiagonalWithRestartRules) {
  sc.delta = 1;
  const std::string q = "AAAAGCTTGCATCAGG", t = "AAAATGCTTGCATCAGG";
  std::vector<int8_t> Q = codes(q), T = codes(t);
  int64_t best = 0, qout = 0, tout = 0;
  right_fast_extension(sc, Q.data(), 0, 16, T.data(), 0, 17, 5, &best, &qout, &tout);
  EXPECT_EQ(best, 51);
  EXPECT_EQ(qout, 15);
  EXPECT_EQ(tout, 16);

  std::vector<int8_t> Qr = codes(std::string(q.rbegin(), q.rend())), Tr = codes(std::string(t.rbegin(), t.rend()));
  best = 0, qout = 16, tout = 17;
  left_fast_extension(sc, Qr.data(), 16, 16, Tr.data(), 17, 17, 5, &best, &qout, &tout);
  EXPECT_EQ(best, 50);
  EXPECT_EQ(qout, 2);
  EXPECT_EQ(tout, 2);
}

// Same array, same position: shift 0 ends at once; shifts +-1 start at -20
// and meet only mismatches, so nothing is found. A copy finds 5 per letter.
TEST_F(Extension, FastExtensionSelfComparisonEndsWalk) {
  sc.delta = 1;
  std::vector<int8_t> S = codes("ACGACGACGACGACGACGAC"), copy = S;
  int64_t best = 0, qout = 5, tout = 5;
  right_fast_extension(sc, S.data(), 5, 15, S.data(), 5, 15, 25, &best, &qout, &tout);
  left_fast_extension(sc, S.data(), 15, 15, S.data(), 15, 15, 25, &best, &qout, &tout);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(qout, 5);
  EXPECT_EQ(tout, 5);
  right_fast_extension(sc, S.data(), 5, 15, copy.data(), 5, 15, 25, &best, &qout, &tout);
  EXPECT_EQ(best, 70);  // n = 15 - 1 letters
  EXPECT_EQ(qout, 19);
  EXPECT_EQ(tout, 19);
}

TEST_F(Extension, BandWiderThanBufferFailsCleanly) {
  sc.delta = 600000;  // B = 2 * 600001 + 1 diagonals, 4 B > 4194305 cells
  std::vector<int8_t> Q = codes("ACGT");
  int64_t best = 0, qout = 0, tout = 0;
  EXPECT_EXIT(right_xdrop_extension(sc, Q.data(), 0, 4, Q.data(), 0, 4, 25, &best, &qout, &tout, buffer),
              testing::ExitedWithCode(1),
              "\\* Error : \"alignment band of 1200003 diagonals does not fit the work buffer\"");
  sc.delta = 524286;  // B = 1048575: fits
  std::vector<int8_t> T = codes("ACGA");
  right_xdrop_extension(sc, Q.data(), 0, 4, T.data(), 0, 4, 25, &best, &qout, &tout, buffer);
  EXPECT_EQ(best, 15);
}

// ---------------------------------------------------------------------------
// Kernels against the plain references on random pairs.
// ---------------------------------------------------------------------------
namespace {

struct RandomPair {
  std::vector<int8_t> a, b;
};

int8_t random_letter(std::mt19937_64& rng) {
  const int64_t x = static_cast<int64_t>(rng() % 100);
  if (x < 90) return static_cast<int8_t>(x % 4);          // A C G T
  if (x < 94) return static_cast<int8_t>(16 + x % 4);     // lower case
  return static_cast<int8_t>(4 + x % 12);                 // R Y N U and other codes
}

std::vector<int8_t> random_sequence(std::mt19937_64& rng, int64_t n) {
  std::vector<int8_t> s(static_cast<size_t>(n));
  for (int8_t& c : s) c = random_letter(rng);
  return s;
}

// A copy with substitutions and short indels at the given per-letter rates.
std::vector<int8_t> mutate(std::mt19937_64& rng, const std::vector<int8_t>& s, int64_t sub_pct, int64_t indel_pct) {
  std::vector<int8_t> out;
  for (int8_t c : s) {
    const int64_t x = static_cast<int64_t>(rng() % 100);
    if (x < indel_pct / 2) continue;  // deletion
    if (x < indel_pct) {
      const int64_t len = 1 + static_cast<int64_t>(rng() % 3);
      for (int64_t k = 0; k < len; ++k) out.push_back(random_letter(rng));
    }
    out.push_back(static_cast<int64_t>(rng() % 100) < sub_pct ? random_letter(rng) : c);
  }
  return out;
}

Scoring random_scoring(std::mt19937_64& rng) {
  Parameters options;
  const int64_t pick = static_cast<int64_t>(rng() % 4);
  if (pick == 1) {
    options.costs[0] = 1 + static_cast<int64_t>(rng() % 10);
    options.costs[1] = -static_cast<int64_t>(rng() % 12);
    options.costs[2] = -static_cast<int64_t>(rng() % 12);
    options.costs[3] = -static_cast<int64_t>(rng() % 12);
  }
  Scoring sc;
  initialise_scorematrix(sc.matrix, options.costs);
  if (pick == 2) {  // asymmetric: catches query/text index order
    int64_t v[16];
    for (int64_t& x : v) x = static_cast<int64_t>(rng() % 15) - 9;
    for (int k = 0; k < 4; ++k) v[5 * k] = 2 + static_cast<int64_t>(rng() % 6);
    initialise_scorematrix_16(sc.matrix, v);
  }
  sc.gap_open = options.gap_open;
  sc.gap_extend = options.gap_extend;
  if (rng() % 2) {
    sc.gap_open = -static_cast<int64_t>(rng() % 30);
    sc.gap_extend = -static_cast<int64_t>(rng() % 10);
  }
  sc.delta = static_cast<int64_t>(rng() % 9);
  return sc;
}

// Two-letter repeats make many equal scores within a layer, so the order in
// which cells are visited decides the reported end.
std::vector<int8_t> low_complexity(std::mt19937_64& rng, int64_t n) {
  std::vector<int8_t> s(static_cast<size_t>(n));
  for (int8_t& c : s) c = static_cast<int8_t>(rng() % 5 == 0 ? 1 : 0);
  return s;
}

RandomPair random_pair(std::mt19937_64& rng) {
  RandomPair p;
  const bool repeats = rng() % 4 == 0;
  const int64_t length = static_cast<int64_t>(rng() % 90);
  p.a = repeats ? low_complexity(rng, length) : random_sequence(rng, length);
  const int64_t kind = static_cast<int64_t>(rng() % 3);
  if (repeats && kind == 0) {
    p.b = low_complexity(rng, static_cast<int64_t>(rng() % 90));
    return p;
  }
  if (kind == 0) p.b = random_sequence(rng, static_cast<int64_t>(rng() % 90));
  else p.b = mutate(rng, p.a, kind == 1 ? 10 : 30, kind == 1 ? 4 : 10);
  return p;
}

int64_t pick(std::mt19937_64& rng, int64_t upto) { return upto <= 0 ? 0 : static_cast<int64_t>(rng() % (upto + 1)); }

}  // namespace

TEST_F(Extension, BridgeMatchesReferenceOnRandomPairs) {
  std::mt19937_64 rng(20240611);
  int64_t collapsed = 0, finite = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    sc = random_scoring(rng);
    RandomPair p = random_pair(rng);
    const bool self = iter % 5 == 0;
    const std::vector<int8_t>& text = self ? p.a : p.b;
    const int64_t qlen = pick(rng, std::min<int64_t>(40, static_cast<int64_t>(p.a.size())));
    const int64_t qp = pick(rng, static_cast<int64_t>(p.a.size()) - qlen);
    int64_t tlen, tp;
    if (self) {  // near the main diagonal, where letters meet themselves
      tlen = std::min<int64_t>(pick(rng, 40), static_cast<int64_t>(text.size()));
      tp = std::clamp<int64_t>(qp + pick(rng, 4) - 2, 0, static_cast<int64_t>(text.size()) - tlen);
    } else {
      tlen = pick(rng, std::min<int64_t>(40, static_cast<int64_t>(text.size())));
      tp = pick(rng, static_cast<int64_t>(text.size()) - tlen);
    }
    const int64_t limit = pick(rng, 200);
    const int64_t got = gap_bridge_score(sc, p.a.data(), qp, qlen, text.data(), tp, tlen, limit, buffer);
    const int64_t want = reference::bridge(sc, p.a.data(), qp, qlen, text.data(), tp, tlen, limit);
    ASSERT_EQ(got, want) << "iter " << iter << " qlen " << qlen << " tlen " << tlen << " limit " << limit
                         << " delta " << sc.delta;
    ByteScores bytes;
    make_byte_scores(sc, &bytes);
    ASSERT_EQ(gap_bridge_score(sc, &bytes, p.a.data(), qp, qlen, text.data(), tp, tlen, limit, buffer), want)
        << "byte tables, iter " << iter;
    if (got == -limit) ++collapsed;
    else if (got > kAbsentScore / 2) ++finite;
  }
  // Both outcomes must have been exercised for the comparison to mean much.
  EXPECT_GT(collapsed, 100);
  EXPECT_GT(finite, 1000);
}

// Bridges of the sizes a chain has (up to rho letters, the far corner up to
// dozens of diagonals away) with the default delta, plain and with the byte
// tables assembly hands over: vectorised for bands of up to 30 diagonals,
// the 64-bit band for wider ones, for scores beyond a byte and for letters
// overlapping in memory.
TEST_F(Extension, ChainSizeBridgesMatchReference) {
  std::mt19937_64 rng(20261224);
  struct Case {
    int64_t max_len;     // longest stretch on either side
    int64_t max_spread;  // largest |tlen - qlen|
    int64_t mismatch;    // of every mismatch
    bool self;           // query and text letters overlap in memory
  };
  const Case cases[] = {{135, 6, -3, false},   {135, 12, -3, false}, {140, 24, -4, false},
                        {150, 60, -3, false},  {60, 8, -5000, false}, {135, 8, -3, true}};
  for (const Case& k : cases) {
    int64_t finite = 0;
    sc = default_scoring();
    heavy_mismatch(k.mismatch);
    sc.delta = 6;
    ByteScores bytes;
    make_byte_scores(sc, &bytes);
    EXPECT_EQ(bytes.usable, k.mismatch >= -127 && __builtin_cpu_supports("avx2"));
    for (int iter = 0; iter < 300; ++iter) {
      const int64_t qlen = pick(rng, k.max_len);
      const int64_t spread = pick(rng, 2 * k.max_spread) - k.max_spread;
      const int64_t tlen = std::max<int64_t>(0, qlen + spread);
      std::vector<int8_t> q = random_sequence(rng, qlen + 8);
      std::vector<int8_t> t = iter % 2 ? mutate(rng, q, 15, 4) : random_sequence(rng, tlen + 8);
      if (static_cast<int64_t>(t.size()) < tlen + 8) t.resize(static_cast<size_t>(tlen + 8), 0);
      const int8_t* T = k.self ? q.data() + 2 : t.data();
      const int64_t tl = k.self ? std::min<int64_t>(tlen, qlen + 4) : tlen;
      const int64_t limit = 40 + pick(rng, 160);
      const int64_t got = gap_bridge_score(sc, q.data(), 1, qlen, T, 1, tl, limit, buffer);
      const int64_t want = reference::bridge(sc, q.data(), 1, qlen, T, 1, tl, limit);
      ASSERT_EQ(got, want) << "case max_len " << k.max_len << " spread " << k.max_spread << " iter " << iter
                           << " qlen " << qlen << " tlen " << tl << " limit " << limit;
      ASSERT_EQ(gap_bridge_score(sc, &bytes, q.data(), 1, qlen, T, 1, tl, limit, buffer), want)
          << "byte tables, case max_len " << k.max_len << " spread " << k.max_spread << " iter " << iter;
      if (got != -limit && got > kAbsentScore / 2) ++finite;
    }
    EXPECT_GT(finite, 10) << "max_len " << k.max_len << " spread " << k.max_spread;
  }
}

TEST_F(Extension, XdropMatchesReferenceOnRandomPairs) {
  std::mt19937_64 rng(777);
  int64_t improved = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    sc = random_scoring(rng);
    RandomPair p = random_pair(rng);
    const bool self = iter % 5 == 0;
    const std::vector<int8_t>& text = self ? p.a : p.b;
    const int64_t X = pick(rng, 100);
    const int64_t na = static_cast<int64_t>(p.a.size()), nb = static_cast<int64_t>(text.size());
    const bool right = iter % 2 == 0;
    int64_t qp, tp, qroom, troom;
    if (right) {
      qp = pick(rng, na);
      tp = self ? std::clamp<int64_t>(qp + pick(rng, 4) - 2, 0, nb) : pick(rng, nb);
      qroom = pick(rng, na - qp);
      troom = pick(rng, nb - tp);
    } else {
      qp = pick(rng, na);
      tp = self ? std::clamp<int64_t>(qp + pick(rng, 4) - 2, 0, nb) : pick(rng, nb);
      qroom = pick(rng, qp);
      troom = pick(rng, tp);
    }
    // Assembly mostly hands in equal rooms (the full room on both sides).
    if (rng() % 3 == 0) qroom = troom = std::min(qroom, troom);
    const int64_t start_best = pick(rng, 3) == 0 ? pick(rng, 20) : 0;
    int64_t best = start_best, qout = -1, tout = -2;
    int64_t rbest = start_best, rqout = -1, rtout = -2;
    if (right) right_xdrop_extension(sc, p.a.data(), qp, qroom, text.data(), tp, troom, X, &best, &qout, &tout, buffer);
    else left_xdrop_extension(sc, p.a.data(), qp, qroom, text.data(), tp, troom, X, &best, &qout, &tout, buffer);
    reference::extension(sc, right ? +1 : -1, p.a.data(), qp, qroom, text.data(), tp, troom, X, &rbest, &rqout, &rtout);
    ASSERT_EQ(best, rbest) << "iter " << iter;
    ASSERT_EQ(qout, rqout) << "iter " << iter;
    ASSERT_EQ(tout, rtout) << "iter " << iter;
    // With the byte tables: on one 16-bit register where the band fits.
    ByteScores bytes;
    make_byte_scores(sc, &bytes);
    best = start_best, qout = -1, tout = -2;
    if (right)
      right_xdrop_extension(sc, &bytes, p.a.data(), qp, qroom, text.data(), tp, troom, X, &best, &qout, &tout, buffer);
    else left_xdrop_extension(sc, &bytes, p.a.data(), qp, qroom, text.data(), tp, troom, X, &best, &qout, &tout, buffer);
    ASSERT_EQ(best, rbest) << "byte tables, iter " << iter;
    ASSERT_EQ(qout, rqout) << "byte tables, iter " << iter;
    ASSERT_EQ(tout, rtout) << "byte tables, iter " << iter;
    if (best > start_best) ++improved;
  }
  EXPECT_GT(improved, 1000);
}

// X-drop extensions as assembly runs them on reads and at chunk ends: up to
// a chain end's full room and beyond, related and unrelated letters, the
// default delta, plain and with the byte tables (one 16-bit register).
TEST_F(Extension, ChainRoomXdropMatchesReference) {
  std::mt19937_64 rng(20261226);
  sc.delta = 6;
  ByteScores bytes;
  make_byte_scores(sc, &bytes);
  int64_t improved = 0;
  for (int iter = 0; iter < 600; ++iter) {
    const int64_t n = 50 + pick(rng, 300);
    const std::vector<int8_t> q = random_sequence(rng, n);
    std::vector<int8_t> t = iter % 3 ? mutate(rng, q, 5 + pick(rng, 25), 4) : random_sequence(rng, n);
    t.resize(static_cast<size_t>(n), 0);
    const bool right = iter % 2 == 0;
    const int64_t X = 10 + pick(rng, 90);
    const int64_t qroom = pick(rng, n);
    const int64_t troom = std::clamp<int64_t>(qroom + pick(rng, 8) - 4, 0, n);
    const int64_t qp = right ? 0 : qroom, tp = right ? 0 : troom;
    int64_t rbest = 0, rqout = -1, rtout = -2;
    reference::extension(sc, right ? +1 : -1, q.data(), qp, qroom, t.data(), tp, troom, X, &rbest, &rqout, &rtout);
    for (const ByteScores* b : {static_cast<const ByteScores*>(nullptr), static_cast<const ByteScores*>(&bytes)}) {
      int64_t best = 0, qout = -1, tout = -2;
      if (right) right_xdrop_extension(sc, b, q.data(), qp, qroom, t.data(), tp, troom, X, &best, &qout, &tout, buffer);
      else left_xdrop_extension(sc, b, q.data(), qp, qroom, t.data(), tp, troom, X, &best, &qout, &tout, buffer);
      ASSERT_EQ(best, rbest) << "iter " << iter << (b ? " byte tables" : "");
      ASSERT_EQ(qout, rqout) << "iter " << iter << (b ? " byte tables" : "");
      ASSERT_EQ(tout, rtout) << "iter " << iter << (b ? " byte tables" : "");
    }
    if (rbest > 0) ++improved;
  }
  EXPECT_GT(improved, 300);
}

TEST_F(Extension, FastExtensionsMatchReferenceOnRandomPairs) {
  std::mt19937_64 rng(4242);
  int64_t improved = 0, hopped = 0, laned = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    sc = random_scoring(rng);
    RandomPair p = random_pair(rng);
    // Pad both sides so that every shift of a walk stays inside the arrays.
    const int64_t pad = sc.delta + 1;
    std::vector<int8_t> a(static_cast<size_t>(pad), 0), b(static_cast<size_t>(pad), 0);
    a.insert(a.end(), p.a.begin(), p.a.end());
    b.insert(b.end(), p.b.begin(), p.b.end());
    a.resize(a.size() + static_cast<size_t>(pad), 0);
    b.resize(b.size() + static_cast<size_t>(pad), 0);
    const bool self = iter % 5 == 0;
    const std::vector<int8_t>& text = self ? a : b;
    const int64_t na = static_cast<int64_t>(p.a.size()), nb = static_cast<int64_t>((self ? p.a : p.b).size());
    const bool right = iter % 2 == 0;
    const int64_t X = pick(rng, 60);
    int64_t qp = pad + pick(rng, na);
    int64_t tp = self ? std::clamp<int64_t>(qp + pick(rng, 4) - 2, pad, pad + nb) : pad + pick(rng, nb);
    int64_t qroom = right ? pad + na - qp : qp - pad;
    int64_t troom = right ? pad + nb - tp : tp - pad;
    // A fast walk reads up to delta letters beyond the smaller room on the
    // other sequence: the rooms leave that much inside the arrays.
    qroom = std::max<int64_t>(0, std::min(qroom, troom));
    troom = qroom;
    const int64_t start_best = pick(rng, 3) == 0 ? pick(rng, 20) : 0;
    int64_t rbest = start_best, rqout = -1, rtout = -2;
    reference::fast_extension(sc, right ? +1 : -1, a.data(), qp, qroom, text.data(), tp, troom, X, &rbest, &rqout,
                              &rtout);
    // Letter by letter, and with the later walks side by side in lanes.
    ByteScores bytes;
    make_byte_scores(sc, &bytes);
    if (bytes.usable && sc.delta >= 1 && sc.delta <= 7 && !self) ++laned;
    int64_t best = start_best, qout = -1, tout = -2;
    for (const ByteScores* b : {static_cast<const ByteScores*>(nullptr), static_cast<const ByteScores*>(&bytes)}) {
      best = start_best, qout = -1, tout = -2;
      if (right) right_fast_extension(sc, b, a.data(), qp, qroom, text.data(), tp, troom, X, &best, &qout, &tout);
      else left_fast_extension(sc, b, a.data(), qp, qroom, text.data(), tp, troom, X, &best, &qout, &tout);
      ASSERT_EQ(best, rbest) << "iter " << iter << (b ? " lanes" : "");
      ASSERT_EQ(qout, rqout) << "iter " << iter << (b ? " lanes" : "");
      ASSERT_EQ(tout, rtout) << "iter " << iter << (b ? " lanes" : "");
    }
    if (best > start_best) ++improved;
    if (best > start_best && (tout - qout) != (tp - qp)) ++hopped;
  }
  EXPECT_GT(improved, 2000);
  EXPECT_GT(hopped, 200);  // walks that moved to another diagonal were compared too
  EXPECT_GT(laned, 5000);  // and the lanes ran on many of them
}

// With a band wider than the stretch and no effective pruning, the layered
// kernels must give the plain global optimum (bridge) and the plain best
// prefix score (extension).
TEST_F(Extension, WideBandEqualsUnbandedAlignment) {
  std::mt19937_64 rng(99);
  const int64_t huge = int64_t{1} << 40;
  for (int iter = 0; iter < 400; ++iter) {
    sc = random_scoring(rng);
    RandomPair p = random_pair(rng);
    const bool self = iter % 4 == 0;
    const std::vector<int8_t>& text = self ? p.a : p.b;
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(p.a.size()), 30);
    const int64_t m = std::min<int64_t>(static_cast<int64_t>(text.size()), 30);
    sc.delta = std::max(n, m);
    const FullMatrices full = full_global(sc, p.a.data(), 0, n, text.data(), 0, m);
    ASSERT_EQ(gap_bridge_score(sc, p.a.data(), 0, n, text.data(), 0, m, huge, buffer), std::max(full.M[n][m], full.G[n][m]))
        << "iter " << iter;

    // The best M cell is the best score of a prefix pair ending in a letter pair.
    int64_t best = 0, qout = 0, tout = 0;
    right_xdrop_extension(sc, p.a.data(), 0, n, text.data(), 0, m, huge, &best, &qout, &tout, buffer);
    int64_t want = 0;
    for (int64_t i = 1; i <= n; ++i)
      for (int64_t j = 1; j <= m; ++j) want = std::max(want, full.M[i][j]);
    ASSERT_EQ(best, want) << "iter " << iter;
  }
}
