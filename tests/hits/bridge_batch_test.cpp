#include "hits/bridge_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/assembly_output.h"
#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/scoring.h"
#include "hits/extension.h"
#include "support/reference_dp.h"

namespace {

Scoring scoring_of(const int64_t costs[4], int64_t gap_open, int64_t gap_extend, int64_t delta) {
  Scoring sc;
  int64_t c[4] = {costs[0], costs[1], costs[2], costs[3]};
  initialise_scorematrix(sc.matrix, c);
  sc.gap_open = gap_open;
  sc.gap_extend = gap_extend;
  sc.delta = delta;
  return sc;
}

// Nucleotides, with lower case now and then.
std::vector<int8_t> random_letters(std::mt19937_64& rng, int64_t n, bool lower) {
  std::vector<int8_t> s(static_cast<size_t>(n));
  for (int8_t& c : s) c = static_cast<int8_t>(rng() % 4 + (lower && rng() % 8 == 0 ? 16 : 0));
  return s;
}

// A copy with substitutions and one-letter indels, so that some bridges
// stay real to their far corner.
std::vector<int8_t> mutated(std::mt19937_64& rng, const std::vector<int8_t>& s) {
  std::vector<int8_t> out;
  for (int8_t c : s) {
    const uint64_t x = rng() % 100;
    if (x < 3) continue;
    if (x < 6) out.push_back(static_cast<int8_t>(rng() % 4));
    out.push_back(x < 20 ? static_cast<int8_t>(rng() % 4) : c);
  }
  return out;
}

int64_t pick(std::mt19937_64& rng, int64_t from, int64_t to) {
  return from + static_cast<int64_t>(rng() % static_cast<uint64_t>(to - from + 1));
}

}  // namespace

// Batches of bridges of the sizes a chain has, each its own lengths, spread,
// limit and letters, against the plain banded reference: the results must
// be the reference's whatever their neighbours in the lanes and whichever
// task a lane ran before, including collapsed bands, pruned far corners and
// real scores.
TEST(BridgeBatch, LanesMatchTheReference) {
  std::mt19937_64 rng(20261226);
  AssemblyOutput out;
  int64_t* buffer = assembly_buffer(out);
  struct Case {
    int64_t costs[4];
    int64_t gap_open, gap_extend, delta;
    bool lower;
  };
  const Case cases[] = {
      {{5, -4, -3, -4}, -16, -4, 6, true},  // the defaults
      {{1, -3, -2, -3}, -5, -2, 3, false},
      {{8, -10, -1, -6}, -30, -1, 0, true},
      {{5, -4, -3, -4}, -16, -4, 11, false},  // a band of 29 diagonals at spread 4
  };
  int64_t collapsed = 0, absent = 0, real = 0;
  for (const Case& k : cases) {
    const Scoring sc = scoring_of(k.costs, k.gap_open, k.gap_extend, k.delta);
    ByteScores bytes;
    make_byte_scores(sc, &bytes);
    if (!bytes.usable) GTEST_SKIP() << "no AVX2";
    const int64_t max_spread = 29 - 2 * (k.delta + 1);
    // Lengths whose scores the 16-bit cells hold: step times letters within 8000.
    const int64_t longest = std::min<int64_t>(400, (8000 / bytes.step - 32 - max_spread) / 2);
    for (int batch = 0; batch < 150; ++batch) {
      std::vector<std::vector<int8_t>> qs, ts;
      std::vector<BridgeTask> tasks;
      // A few lanes, a lane's worth, or many more tasks than lanes (each lane
      // taking the next task when its own ends; the longest runs' global
      // layers are split in turns).
      const int64_t count = batch % 10 == 0 ? pick(rng, 90, 110) : pick(rng, 1, 3 * kBridgeLanes);
      // One letter array each side holds every lane's stretch.
      std::vector<int8_t> Q, T;
      for (int64_t l = 0; l < count; ++l) {
        BridgeTask t{};
        t.qlen = pick(rng, 1, batch % 10 == 0 ? longest : std::min<int64_t>(140, longest));
        t.tlen = std::max<int64_t>(1, t.qlen + pick(rng, -max_spread, max_spread));
        t.limit = pick(rng, 20, 220);
        std::vector<int8_t> q = random_letters(rng, t.qlen + 3, k.lower);
        std::vector<int8_t> x = rng() % 2 ? mutated(rng, q) : random_letters(rng, t.tlen + 3, k.lower);
        x.resize(static_cast<size_t>(t.tlen + 3), 1);
        t.qp = static_cast<int64_t>(Q.size()) + 2;
        t.tp = static_cast<int64_t>(T.size()) + 1;
        Q.insert(Q.end(), q.begin(), q.end());
        T.insert(T.end(), x.begin(), x.end());
        tasks.push_back(t);
      }
      for (BridgeTask& t : tasks) ASSERT_TRUE(batched_bridge(sc, bytes, Q.data(), T.data(), t));
      run_bridges(sc, bytes, Q.data(), T.data(), tasks.data(), count, buffer);
      for (int64_t l = 0; l < count; ++l) {
        const BridgeTask& t = tasks[l];
        const int64_t want = reference::bridge(sc, Q.data(), t.qp, t.qlen, T.data(), t.tp, t.tlen, t.limit);
        ASSERT_EQ(t.result, want) << "delta " << k.delta << " batch " << batch << " lane " << l << " of " << count
                                  << " qlen " << t.qlen << " tlen " << t.tlen << " limit " << t.limit;
        if (want == -t.limit) ++collapsed;
        else if (want <= kAbsentScore / 2) ++absent;
        else ++real;
      }
    }
  }
  // Every outcome must have been met for the comparison to mean much.
  EXPECT_GT(collapsed, 100);
  EXPECT_GT(absent, 100);
  EXPECT_GT(real, 1000);
}

// What the lanes cannot hold goes elsewhere: letters other than the
// nucleotides (lower case too when the matrix scores it apart), a self
// comparison's overlapping stretches, bands over 30 diagonals, empty sides.
TEST(BridgeBatch, TakesOnlyWhatTheLanesHold) {
  const int64_t costs[4] = {5, -4, -3, -4};
  Scoring sc = scoring_of(costs, -16, -4, 6);
  ByteScores bytes;
  make_byte_scores(sc, &bytes);
  if (!bytes.usable) GTEST_SKIP() << "no AVX2";
  std::vector<int8_t> Q(200, 2), T(200, 1);
  const auto takes = [&](int64_t qp, int64_t qlen, int64_t tp, int64_t tlen, const int8_t* t = nullptr) {
    BridgeTask task{};
    task.qp = qp, task.qlen = qlen, task.tp = tp, task.tlen = tlen, task.limit = 100;
    return batched_bridge(sc, bytes, Q.data(), t != nullptr ? t : T.data(), task);
  };
  EXPECT_TRUE(takes(10, 50, 10, 65));   // 15 + 15 diagonals
  EXPECT_FALSE(takes(10, 50, 10, 66));  // 31
  EXPECT_FALSE(takes(10, 0, 10, 5));
  EXPECT_FALSE(takes(10, 5, 10, 0));
  EXPECT_FALSE(takes(10, 50, 20, 50, Q.data()));  // the same letters, overlapping
  EXPECT_TRUE(takes(10, 50, 80, 50, Q.data()));   // the same array, apart
  Q[30] = 6;                                      // N
  EXPECT_FALSE(takes(10, 50, 10, 50));
  EXPECT_TRUE(takes(31, 50, 10, 50));
  Q[40] = 18;  // g
  EXPECT_TRUE(takes(31, 50, 10, 50));
  sc.matrix[18][1] = -9;  // lower case g scored apart from G
  make_byte_scores(sc, &bytes);
  EXPECT_FALSE(takes(31, 50, 10, 50));
}

// Batches of X-drop extensions as assembly runs them on short records: left
// and right, rooms cut at random (the query's often far below the text's),
// related and unrelated letters, against the plain reference. Each lane's
// result must be the reference's (best, and the end of its first best cell
// in layer order) whatever ran in the lane before it.
TEST(BridgeBatch, ExtensionLanesMatchTheReference) {
  std::mt19937_64 rng(20261227);
  struct Case {
    int64_t costs[4];
    int64_t gap_open, gap_extend, delta, X;
  };
  const Case cases[] = {
      {{5, -4, -3, -4}, -16, -4, 6, 25},  // the defaults
      {{1, -3, -2, -3}, -5, -2, 3, 10},
      {{8, -10, -1, -6}, -30, -1, 0, 40},
      {{5, -4, -3, -4}, -16, -4, 13, 60},  // the widest band the lanes hold, 29 diagonals
  };
  int64_t improved = 0, unmoved = 0, edge = 0;
  for (const Case& k : cases) {
    const Scoring sc = scoring_of(k.costs, k.gap_open, k.gap_extend, k.delta);
    ByteScores bytes;
    make_byte_scores(sc, &bytes);
    if (!bytes.usable) GTEST_SKIP() << "no AVX2";
    // Rooms whose scores the 16-bit cells hold: step times letters within 8000.
    const int64_t widest = std::min<int64_t>(142, (8000 / bytes.step - 32) / 2);
    for (int batch = 0; batch < 120; ++batch) {
      const int64_t count = batch % 10 == 0 ? pick(rng, 60, 90) : pick(rng, 1, 3 * kBridgeLanes);
      std::vector<int8_t> Q, T;
      std::vector<ExtensionTask> tasks;
      for (int64_t l = 0; l < count; ++l) {
        const int64_t n = pick(rng, 20, 300);
        std::vector<int8_t> q = random_letters(rng, n, true);
        std::vector<int8_t> x = rng() % 3 ? mutated(rng, q) : random_letters(rng, n, true);
        x.resize(static_cast<size_t>(n), 1);
        ExtensionTask t{};
        t.dir = rng() % 2 ? 1 : -1;
        const int64_t at = pick(rng, 1, n - 1);  // the chain end, in both stretches
        t.qp = static_cast<int64_t>(Q.size()) + at;
        t.tp = static_cast<int64_t>(T.size()) + at;
        const int64_t room = t.dir > 0 ? n - at : at;
        t.troom = std::min<int64_t>(room, widest);
        t.qroom = rng() % 2 ? t.troom : pick(rng, 1, t.troom);
        t.best = 0, t.qout = t.qp, t.tout = t.tp;
        t.tag = l;
        Q.insert(Q.end(), q.begin(), q.end());
        T.insert(T.end(), x.begin(), x.end());
        tasks.push_back(t);
      }
      for (const ExtensionTask& t : tasks) ASSERT_TRUE(batched_extension(sc, bytes, Q.data(), T.data(), k.X, t));
      std::vector<ExtensionTask> want = tasks;
      for (ExtensionTask& t : want)
        reference::extension(sc, static_cast<int>(t.dir), Q.data(), t.qp, t.qroom, T.data(), t.tp, t.troom, k.X,
                             &t.best, &t.qout, &t.tout);
      run_extensions(sc, bytes, Q.data(), T.data(), k.X, tasks.data(), count);
      for (const ExtensionTask& t : tasks) {
        const ExtensionTask& w = want[static_cast<size_t>(t.tag)];
        ASSERT_EQ(t.best, w.best) << "delta " << k.delta << " batch " << batch << " task " << t.tag << " dir "
                                  << t.dir << " rooms " << t.qroom << " " << t.troom;
        ASSERT_EQ(t.qout, w.qout) << "delta " << k.delta << " batch " << batch << " task " << t.tag;
        ASSERT_EQ(t.tout, w.tout) << "delta " << k.delta << " batch " << batch << " task " << t.tag;
        if (w.best == 0) ++unmoved;
        else ++improved;
        if (w.qout == (t.dir > 0 ? t.qp + t.qroom : t.qp - t.qroom)) ++edge;
      }
    }
  }
  EXPECT_GT(improved, 1000);
  EXPECT_GT(unmoved, 300);
  EXPECT_GT(edge, 100);  // extensions ending at their query room's end
}
