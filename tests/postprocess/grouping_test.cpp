#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/alignment_records.h"
#include "common/search_setup.h"
#include "postprocess/grouping.h"
#include "postprocess/grouping_workspace.h"
#include "support/ma_builder.h"
#include "support/search_setup.h"

using sarn_test::make_ma;
using sarn_test::Segment;

namespace {

// An MA of one tuple on one diagonal: query [q, q + size), text [t, t + size).
MA* segment_ma(int64_t q, int64_t t, int64_t size, int64_t score, int64_t chunk = 0) {
  MA* ma = make_ma(q, t, q + size, t + size, {Segment{q, t, size}});
  ma->score = score;
  ma->chunk = chunk;
  return ma;
}

struct Ends {
  int64_t left1, left2, right1, right2, score;
  bool operator==(const Ends&) const = default;
};

Ends ends_of(const MA* ma) { return {ma->left1, ma->left2, ma->right1, ma->right2, ma->score}; }

// (text end, size) of each tuple.
std::vector<std::pair<int64_t, int64_t>> tuples_of(const MA* ma) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const Tuple* t = ma->tuples; t != nullptr; t = t->next) out.emplace_back(t->end, t->size);
  return out;
}

class Grouping : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { free_MA_list(list_); }

  // An empty list and workspace, and a setup with delta 5, the default gap
  // costs, max_abs_score 5 (as after the start-up matrix build) and a text
  // file of 100000 letters.
  void reset() {
    free_MA_list(list_);
    setup_ = test_setup::make_setup(0, 5);
    setup_->scoring.matrix.max_abs_score = 5;
    setup_->second_file.size = 100000;
    ws_ = GroupingWorkspace{};
  }

  void list(std::initializer_list<MA*> mas) {
    for (MA* ma : mas) {
      if (list_.last != nullptr) list_.last->next = ma;
      else list_.first = ma;
      list_.last = ma;
    }
  }

  std::vector<MA*> walk() const {
    std::vector<MA*> out;
    for (MA* ma = list_.first; ma != nullptr; ma = ma->next) out.push_back(ma);
    return out;
  }

  void regroup() { regroup_feature(*setup_, list_, ws_); }
  MA* regroup_run(MA* run_first) { return main_regroup(*setup_, run_first, nullptr, list_, ws_); }

  std::unique_ptr<SearchSetup> setup_;
  MAList list_;
  GroupingWorkspace ws_;
};

// floor(window * coef) + 1 while it stays within window_max: the defaults
// give 64, 1025, 16401 and stop at 262417; -w up to 1e16 ends at once.
TEST(GroupingWindows, GrowthStopsOnceBeyondTheMaximum) {
  struct Case {
    int64_t window;
    double coef;
    int64_t max;
    int64_t next;
  };
  const Case cases[] = {
      {64, 16.0, 65536, 1025},   {1025, 16.0, 65536, 16401}, {16401, 16.0, 65536, -1},
      {0, 16.0, 65536, 1},       {5, 1.01, 100, 6},          {64, 1e16, 2147483647, -1},
      {2147483646, 1.0000000001, 2147483647, 2147483647},    {2147483647, 1.5, 2147483647, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(next_window(c.window, c.coef, c.max), c.next) << c.window << " x " << c.coef;
}

// -w up to 1.0, or a minimum window above the maximum: no pass runs and the
// list stays as it was, its last MA getting a null next.
TEST_F(Grouping, NoPassWhenGroupingIsOffOrWindowsAreEmpty) {
  struct Case {
    double coef;
    int64_t wmin, wmax;
  };
  for (Case c : {Case{0.0, 64, 65536}, {1.0, 64, 65536}, {16.0, 100, 99}}) {
    SCOPED_TRACE(c.coef);
    reset();
    setup_->options.window_coef = c.coef;
    setup_->options.window_min = c.wmin;
    setup_->options.window_max = c.wmax;
    MA* a = segment_ma(100, 1100, 50, 250);
    MA* b = segment_ma(153, 1153, 50, 250);
    list({a, b});
    MA stray{};
    b->next = &stray;  // as if the list had not been closed

    regroup();
    EXPECT_EQ(walk(), (std::vector<MA*>{a, b}));
    EXPECT_EQ(list_.last, b);
    EXPECT_EQ(ends_of(a), (Ends{100, 1100, 150, 1150, 250}));
    EXPECT_EQ(ends_of(b), (Ends{153, 1153, 203, 1203, 250}));
    EXPECT_EQ(ws_.align_postpros, 0);
    EXPECT_EQ(ws_.align_linked, 0);
    EXPECT_EQ(ws_.grouping_tests, 0);
  }
}

// Two MAs on diagonal 1000, three letters apart. Link value and merged score:
// 250 + 250 - 16 + 0*4 - |min(3, 3)| * 5 = 469. Passes with windows 64, 1025
// and 16401: postpros 2 + 1 + 1; tests 1 + 2 + 1 (the merged MA looks again)
// in the first pass, 1 in each later one. When the second MA ends at the
// text file's size, the merged MA is not flushed but cleared: same result.
TEST_F(Grouping, TwoMAsOnOneDiagonalBecomeOne) {
  for (int64_t size : {100000, 1203}) {
    SCOPED_TRACE(size);
    reset();
    setup_->second_file.size = size;
    MA* a = segment_ma(100, 1100, 50, 250);
    MA* b = segment_ma(153, 1153, 50, 250);
    list({a, b});

    testing::internal::CaptureStderr();
    regroup();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(walk(), std::vector<MA*>{a});
    EXPECT_EQ(list_.last, a);
    EXPECT_EQ(ends_of(a), (Ends{100, 1100, 203, 1203, 469}));
    EXPECT_EQ(tuples_of(a), (std::vector<std::pair<int64_t, int64_t>>{{1150, 50}, {1203, 50}}));
    EXPECT_EQ(ws_.align_linked, 1);
    EXPECT_EQ(ws_.align_postpros, 4);
    EXPECT_EQ(ws_.grouping_tests, 6);
  }
}

// A (t 1000..1100, score 400) links to B 584, C 534, D 459; B's best
// predecessor is C (634), so A joins nothing, though C and D would take it.
// C then absorbs B: 200 + 500 - 16 - 10 * 5 = 634.
TEST_F(Grouping, SuccessorPreferringAnotherPredecessorBlocksTheJoin) {
  MA* a = segment_ma(0, 1000, 100, 400);
  MA* d = segment_ma(105, 1105, 35, 100);
  MA* c = segment_ma(110, 1110, 40, 200);
  MA* b = segment_ma(160, 1160, 100, 500);
  list({a, d, c, b});
  ws_.window = 64;

  EXPECT_EQ(regroup_run(a), nullptr);
  EXPECT_EQ(walk(), (std::vector<MA*>{a, d, c}));
  EXPECT_EQ(list_.last, c);
  EXPECT_EQ(ends_of(a), (Ends{0, 1000, 100, 1100, 400}));
  EXPECT_EQ(ends_of(d), (Ends{105, 1105, 140, 1140, 100}));
  EXPECT_EQ(ends_of(c), (Ends{110, 1110, 260, 1260, 634}));
  EXPECT_EQ(ws_.align_linked, 1);
  EXPECT_EQ(ws_.grouping_tests, 1 + 2 + 3 + 4 + 1);
  EXPECT_EQ(ws_.align_postpros, 4);
}

// The join pair: the last A tuple and first B tuple through which the chains
// are joined, the later one shortened from its start when they overlap. The
// overlap penalty is 1 per letter here (max_abs_score 1) so that interleaved
// MAs still link; all tuples on diagonal 1000.
TEST_F(Grouping, JoinPairChoiceAndOverlapTrim) {
  struct Case {
    const char* name;
    std::vector<Segment> a, b;
    int64_t score_a, score_b, merged;
    std::vector<std::pair<int64_t, int64_t>> chain;
  };
  const Case cases[] = {
      // A's last tuple overlaps B's first by 10: B's first loses 10 letters.
      {"overlap", {{0, 1000, 40}, {60, 1060, 40}}, {{90, 1090, 40}, {150, 1150, 50}}, 350, 400, 724,
       {{1040, 40}, {1100, 40}, {1130, 30}, {1200, 50}}},
      // Gap areas 100 and 100: the first pair stays, A's second tuple goes.
      {"tie keeps first", {{0, 1000, 50}, {100, 1100, 50}}, {{60, 1060, 20}, {160, 1160, 40}}, 400, 300, 594,
       {{1050, 50}, {1080, 20}, {1200, 40}}},
      // Areas 100 then 25: the later pair wins, B's first tuple goes.
      {"smaller later", {{0, 1000, 50}, {100, 1100, 55}}, {{60, 1060, 20}, {160, 1160, 40}}, 400, 300, 589,
       {{1050, 50}, {1155, 55}, {1200, 40}}},
      // B's first tuple ends inside A's first: the join goes to the first B
      // tuple ending after it.
      {"inside first", {{0, 1000, 100}}, {{50, 1050, 30}, {120, 1120, 40}}, 400, 300, 634,
       {{1100, 100}, {1160, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    setup_->scoring.matrix.max_abs_score = 1;
    auto build = [](const std::vector<Segment>& s, int64_t score) {
      MA* ma = make_ma(s.front().qstart, s.front().tstart, s.back().qstart + s.back().size,
                       s.back().tstart + s.back().size);
      ma->tuples = new_tuple_block(static_cast<int64_t>(s.size()));
      Tuple* t = ma->tuples;
      for (const Segment& seg : s) {
        *t = Tuple{t->next, seg.tstart + seg.size, seg.tstart - seg.qstart, seg.size};
        t = t->next;
      }
      ma->score = score;
      return ma;
    };
    MA* a = build(c.a, c.score_a);
    MA* b = build(c.b, c.score_b);
    list({a, b});
    ws_.window = 64;

    regroup_run(a);
    ASSERT_EQ(walk(), std::vector<MA*>{a});
    EXPECT_EQ(ends_of(a), (Ends{c.a.front().qstart, c.a.front().tstart, c.b.back().qstart + c.b.back().size,
                                c.b.back().tstart + c.b.back().size, c.merged}));
    EXPECT_EQ(tuples_of(a), c.chain);
  }
}

// The first MAs of a run are absorbed. List order B, C, A (diagonal 500):
// C enters and links B -> C; at the final flush B absorbs C
// (250 + 1250 - 16 - 3 * 5 = 1469), the merged B links A -> B (A ends inside
// it: 1469 + 1500 - 16 - 57 * 5 = 2668), and A absorbs B through C's tuple,
// cut to start at A's end. B and C leave the list (after the previous run's
// last MA, or at the list's head) with a warning each, and the later passes
// start at the run's new first MA, A.
TEST_F(Grouping, AbsorbedFirstMAsOfARunLeaveTheList) {
  for (bool after_other_run : {false, true}) {
    SCOPED_TRACE(after_other_run);
    reset();
    MA* z = after_other_run ? segment_ma(5000, 9000, 50, 250, 0) : nullptr;
    MA* b = segment_ma(653, 1153, 50, 250, 1);
    MA* c = segment_ma(706, 1206, 250, 1250, 1);
    MA* a = segment_ma(400, 900, 310, 1500, 1);
    if (after_other_run) list({z, b, c, a});
    else list({b, c, a});

    testing::internal::CaptureStderr();
    regroup();
    const std::string warning = "* Warning : \"main_regroup() : prev_MA undefined\" \n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + warning);
    EXPECT_EQ(walk(), after_other_run ? (std::vector<MA*>{z, a}) : (std::vector<MA*>{a}));
    EXPECT_EQ(list_.last, a);
    EXPECT_EQ(ends_of(a), (Ends{400, 900, 956, 1456, 2668}));
    EXPECT_EQ(tuples_of(a), (std::vector<std::pair<int64_t, int64_t>>{{1210, 310}, {1456, 246}}));
    EXPECT_EQ(ws_.align_linked, 2);
    // Run {b, c, a}: 3 + 1 + 1 over the three passes; run {z}: 3.
    EXPECT_EQ(ws_.align_postpros, after_other_run ? 8 : 5);
  }
}

// With no extension cost the diagonal reach of a link is taken as
// 16 + score + 1 = 517: B, 200 diagonals off A, is linked and joined
// (500 + 500 - 16 + 200 * 0 - 10 * 5 = 934). With the default cost the reach
// is 4 + 125 + 1 = 130 and they stay apart.
TEST_F(Grouping, ExtensionCostZeroKeepsTheSearchFinite) {
  for (int64_t extend : {0, -4}) {
    SCOPED_TRACE(extend);
    reset();
    setup_->scoring.gap_extend = extend;
    MA* a = segment_ma(300, 1300, 100, 500);
    MA* b = segment_ma(410, 1610, 100, 500);
    list({a, b});

    regroup();
    if (extend == 0) {
      EXPECT_EQ(walk(), std::vector<MA*>{a});
      EXPECT_EQ(ends_of(a), (Ends{300, 1300, 510, 1710, 934}));
      EXPECT_EQ(ws_.align_linked, 1);
    } else {
      EXPECT_EQ(walk(), (std::vector<MA*>{a, b}));
      EXPECT_EQ(ends_of(a), (Ends{300, 1300, 400, 1400, 500}));
      EXPECT_EQ(ws_.align_linked, 0);
    }
  }
}

// A score above max_abs_score per letter (a matrix raised by the composition
// adjustment) would let Y, ending after X, pass as X's predecessor; X would
// leave the window first and Y keep a link to X's freed element. Such a
// pair is never linked.
TEST_F(Grouping, PredecessorEndingAfterTheMAIsNotLinked) {
  MA* y = segment_ma(10, 1010, 50, 400);
  MA* x = segment_ma(0, 1000, 50, 1000);
  list({y, x});
  regroup();
  EXPECT_EQ(walk(), (std::vector<MA*>{y, x}));
  EXPECT_EQ(ends_of(y), (Ends{10, 1010, 60, 1060, 400}));
  EXPECT_EQ(ends_of(x), (Ends{0, 1000, 50, 1050, 1000}));
  EXPECT_EQ(ws_.align_linked, 0);
}

// Random MAs on two text chunks: every join removes one MA, chains stay in
// order without overlap inside their MA's ends, the list stays well formed.
TEST_F(Grouping, RandomRunsKeepListsAndChainsConsistent) {
  std::mt19937_64 rng(7);
  int64_t linked_total = 0;
  for (int round = 0; round < 30; ++round) {
    reset();
    size_t made = 0;
    for (int64_t chunk = 0; chunk < 2; ++chunk) {
      int count = 20 + static_cast<int>(rng() % 200);
      for (int k = 0; k < count; ++k) {
        int64_t diag = 1000 + static_cast<int64_t>(rng() % 6) * (round % 3 == 0 ? 1 : 7);
        int64_t t = static_cast<int64_t>(rng() % 20000);
        int64_t q = t - diag + 2000;  // keep query positions positive
        MA* ma = static_cast<MA*>(std::calloc(1, sizeof(MA)));
        ma->chunk = chunk;
        ma->left1 = q;
        ma->left2 = t;
        int64_t letters = 0;
        int pieces = 1 + static_cast<int>(rng() % 4);
        ma->tuples = new_tuple_block(pieces);
        Tuple* tail = ma->tuples;
        for (int p = 0; p < pieces; ++p) {
          int64_t size = 10 + static_cast<int64_t>(rng() % 60);
          *tail = Tuple{tail->next, t + size, t - q, size};
          tail = tail->next;
          letters += size;
          int64_t gq = static_cast<int64_t>(rng() % 8), gt = static_cast<int64_t>(rng() % 8);
          q += size + gq;
          t += size + gt;
        }
        ma->right1 = q;
        ma->right2 = t;
        ma->score = 5 * letters - 16 * pieces;
        list({ma});
        ++made;
      }
    }
    regroup();

    std::vector<MA*> kept = walk();
    EXPECT_EQ(made - kept.size(), static_cast<size_t>(ws_.align_linked));
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(list_.last, kept.back());
    for (size_t k = 1; k < kept.size(); ++k) EXPECT_LE(kept[k - 1]->chunk, kept[k]->chunk);
    for (const MA* ma : kept) {
      ASSERT_NE(ma->tuples, nullptr);
      EXPECT_LE(ma->left1, tuple_qstart(ma->tuples, 0));
      EXPECT_LE(ma->left2, tuple_tstart(ma->tuples));
      const Tuple* last = ma->tuples;
      for (const Tuple* t = ma->tuples->next; t != nullptr; t = t->next) {
        EXPECT_GE(t->size, 0);
        EXPECT_GE(tuple_qstart(t, 0), tuple_qend(last, 0));
        EXPECT_GE(tuple_tstart(t), tuple_tend(last));
        last = t;
      }
      EXPECT_LE(tuple_qend(last, 0), ma->right1);
      EXPECT_LE(tuple_tend(last), ma->right2);
    }
    linked_total += ws_.align_linked;
    if (HasFailure()) return;
  }
  EXPECT_GT(linked_total, 100);  // the fixture really exercises joins
}

}  // namespace
