#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/alignment_records.h"
#include "common/assembly_output.h"
#include "hits/assembly.h"
#include "hits/extension.h"
#include "hits/records.h"
#include "support/search_setup.h"

using test_setup::make_setup;
using test_setup::set_files;

namespace {

// Query flanks use only A and C, text flanks only G and T: every flank
// column mismatches on every diagonal, so extensions stop exactly at the
// ends of the shared regions.
std::string query_flank(std::mt19937_64& rng, size_t n) { return test_setup::random_letters(rng, n, "AC"); }
std::string text_flank(std::mt19937_64& rng, size_t n) { return test_setup::random_letters(rng, n, "GT"); }

// A tuple given by its query start, text start and size, as the scan would
// have left it with the worker's offset D0.
struct TupleSpec {
  int64_t qstart, tstart, size;
};

Tuple* make_tuple(const TupleSpec& t, int64_t D0) {
  return CreateTuple(t.tstart + t.size, D0 + t.tstart - t.qstart, t.size);
}

TupleList* make_list(const std::vector<TupleSpec>& specs, int64_t D0) {
  TupleList* list = CreateTupleList();
  Tuple* last = nullptr;
  for (const TupleSpec& spec : specs) {
    Tuple* t = make_tuple(spec, D0);
    if (last != nullptr) {
      last->next = t;
    } else {
      list->head = t;
    }
    last = t;
  }
  return list;
}

// The first file's letters against the second's, both single chunks, with
// ordinary (not pooled) records.
AssemblyJob whole_files(const SearchSetup& setup, int64_t D0) {
  AssemblyJob job;
  job.query = setup.first_file.data;
  job.query_length = setup.first_file.size;
  job.text = setup.second_file.data;
  job.text_length = setup.second_file.size;
  job.query_available = letters_from_chunk(setup.first_file, 0);
  job.text_available = letters_from_chunk(setup.second_file, 0);
  job.origin.diagonal_offset = D0;
  return job;
}

// A set-up (defaults, rho 135, delta 6) with the two files, and the output
// of the assemblies run on them; the MAs are freed with it.
struct Assembler {
  std::unique_ptr<SearchSetup> setup = make_setup();
  AssemblyOutput out;

  Assembler() = default;
  Assembler(const Assembler&) = delete;
  Assembler& operator=(const Assembler&) = delete;
  ~Assembler() { free_MA_list(out.mas); }

  void files(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    set_files(*setup, first, second);
  }
  void align(TupleList* list, int64_t D0) { AlignTupleList(*setup, whole_files(*setup, D0), list, out); }
  std::vector<MA*> mas() const {
    std::vector<MA*> all;
    for (MA* m = out.mas.first; m != nullptr; m = m->next) all.push_back(m);
    return all;
  }
};

std::vector<Tuple> tuples_of(const MA* m) {
  std::vector<Tuple> out;
  for (const Tuple* t = m->tuples; t != nullptr; t = t->next) out.push_back(*t);
  return out;
}

struct Box {
  int64_t left1, left2, right1, right2;
};

void expect_box(const MA* m, const Box& b) {
  EXPECT_EQ(m->left1, b.left1);
  EXPECT_EQ(m->left2, b.left2);
  EXPECT_EQ(m->right1, b.right1);
  EXPECT_EQ(m->right2, b.right2);
}

// Text ends of an MA's tuples, for telling which tuples it kept.
std::vector<int64_t> tuple_ends(const MA* m) {
  std::vector<int64_t> out;
  for (const Tuple& t : tuples_of(m)) out.push_back(t.end);
  return out;
}

constexpr int64_t kD0 = 1000;

}  // namespace

// One tuple inside a 60-letter shared region, room on every side: fast then
// X-drop extension reach the region ends exactly, so the score is 60 x 5.
TEST(Assembly, LoneTupleBecomesAnMAOnlyAboveThresholdAndEntropy) {
  struct Case {
    const char* name;
    int64_t threshold;
    bool low_complexity;
    bool expect_ma;
  };
  const Case cases[] = {
      {"just above", 299, false, true},
      {"equal is not enough", 300, false, false},
      {"repeat fails entropy", 299, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Assembler w;
    std::mt19937_64 rng(7);
    std::string region;
    if (c.low_complexity) {
      for (int k = 0; k < 20; ++k) region += "ACG";
    } else {
      region = test_setup::random_letters(rng, 60);
    }
    w.files({query_flank(rng, 300) + region + query_flank(rng, 400)},
            {text_flank(rng, 400) + region + text_flank(rng, 300)});
    w.out.score_threshold = c.threshold;

    TupleList* list = make_list({{320, 420, 20}}, kD0);
    w.align(list, kD0);
    EXPECT_EQ(list->head, nullptr);

    const std::vector<MA*> mas = w.mas();
    ASSERT_EQ(mas.size(), c.expect_ma ? 1u : 0u);
    if (!c.low_complexity) {
      EXPECT_EQ(w.out.MAcount[9], 1);  // 300 lies in 256..511
    }
    if (c.expect_ma) {
      expect_box(mas[0], {300, 400, 360, 460});
      EXPECT_EQ(mas[0]->score, 300);
      const std::vector<Tuple> kept = tuples_of(mas[0]);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].end, 440);
      EXPECT_EQ(kept[0].size, 20);
      EXPECT_EQ(kept[0].diag, 100);  // true diagonal once in an MA
      EXPECT_EQ(w.out.align_detected, 1);
    }
    std::free(list);
  }
}

// The decision walk on hand-placed tuples. Layout "one": a 200-letter region
// q[300,500) = t[400,600). Layout "two": q[300,400) = t[400,500) and
// q[700,800) = t[900,1000). Scores: 5 per identical letter.
TEST(Assembly, DecisionWalkLinksSkipsReplacesAndCloses) {
  struct Expected {
    Box box;
    int64_t score;
    std::vector<int64_t> tuple_ends;
  };
  struct Case {
    const char* name;
    bool two_regions;
    int period_start, period_end;  // region letters r[k] = r[k - 8] on [start, end)
    std::vector<TupleSpec> tuples;
    int64_t threshold;
    std::vector<Expected> mas;
  };
  const Case cases[] = {
      // A tuple out of reach between two tuples of one diagonal is dropped
      // and its neighbours linked, even when it scores more than the chain.
      {"skip", true, 0, 0, {{320, 420, 20}, {720, 920, 30}, {350, 450, 20}}, 60,
       {{{300, 400, 400, 500}, 500, {440, 470}}}},
      // prev is a detour on diagonal +108 that overlaps cur; pp links cur
      // directly for 100 + 50 + 100.
      {"replace", false, 105, 115, {{370, 470, 20}, {397, 505, 10}, {410, 510, 10}}, 60,
       {{{300, 400, 500, 600}, 1000, {490, 520}}}},
      // The look-ahead finds that jumping from the first tuple to the third
      // beats going through the short detour.
      {"look-ahead", false, 100, 108, {{370, 470, 20}, {392, 500, 8}, {410, 510, 20}}, 60,
       {{{300, 400, 500, 600}, 1000, {490, 530}}}},
      // Far apart and equally good: the first chain is closed.
      {"close", true, 0, 0, {{320, 420, 20}, {720, 920, 20}}, 50,
       {{{300, 400, 400, 500}, 500, {440}}, {{700, 900, 800, 1000}, 500, {940}}}},
      // A weaker far tuple is tried alone, before the chain it follows.
      {"alone", true, 0, 0, {{320, 420, 20}, {720, 920, 10}}, 40,
       {{{700, 900, 800, 1000}, 500, {930}}, {{300, 400, 400, 500}, 500, {440}}}},
      {"alone below threshold", true, 0, 0, {{320, 420, 20}, {720, 920, 10}}, 60,
       {{{300, 400, 400, 500}, 500, {440}}}},
      // A closed chain needs a score over the threshold to be extended; the
      // final one is extended whatever its score.
      {"final chain", true, 0, 0, {{320, 420, 20}, {720, 920, 20}}, 250,
       {{{700, 900, 800, 1000}, 500, {940}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Assembler w;
    std::mt19937_64 rng(11);
    if (c.two_regions) {
      const std::string r1 = test_setup::random_letters(rng, 100);
      const std::string r2 = test_setup::random_letters(rng, 100);
      w.files({query_flank(rng, 300) + r1 + query_flank(rng, 300) + r2 + query_flank(rng, 300)},
              {text_flank(rng, 400) + r1 + text_flank(rng, 400) + r2 + text_flank(rng, 300)});
    } else {
      std::string r = test_setup::random_letters(rng, 200);
      for (int k = c.period_start; k < c.period_end; ++k) r[k] = r[k - 8];
      w.files({query_flank(rng, 300) + r + query_flank(rng, 300)}, {text_flank(rng, 400) + r + text_flank(rng, 300)});
    }
    w.out.score_threshold = c.threshold;

    TupleList* list = make_list(c.tuples, kD0);
    w.align(list, kD0);
    EXPECT_EQ(list->head, nullptr);

    const std::vector<MA*> mas = w.mas();
    ASSERT_EQ(mas.size(), c.mas.size());
    for (size_t k = 0; k < mas.size(); ++k) {
      SCOPED_TRACE(k);
      expect_box(mas[k], c.mas[k].box);
      EXPECT_EQ(mas[k]->score, c.mas[k].score);
      EXPECT_EQ(tuple_ends(mas[k]), c.mas[k].tuple_ends);
    }
    std::free(list);
  }
}

// A = [90,100) and B = [95,105) on one diagonal overlap by 5 letters; linking
// them (50 - 41 + 50 > 50) trims both: A to [90,95), B to [95+5,105).
TEST(Assembly, OverlappingTuplesAreTrimmedWhenLinked) {
  Assembler w;
  std::mt19937_64 rng(5);
  const std::string region = test_setup::random_letters(rng, 30);
  w.files({query_flank(rng, 35) + region + query_flank(rng, 100)}, {text_flank(rng, 85) + region + text_flank(rng, 100)});
  w.out.score_threshold = 0;

  TupleList* list = make_list({{40, 90, 10}, {45, 95, 10}}, kD0);
  w.align(list, kD0);
  const std::vector<MA*> mas = w.mas();
  ASSERT_EQ(mas.size(), 1u);
  const std::vector<Tuple> kept = tuples_of(mas[0]);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].end, 95);
  EXPECT_EQ(kept[0].size, 5);
  EXPECT_EQ(kept[1].end, 105);
  EXPECT_EQ(kept[1].size, 5);
  EXPECT_EQ(kept[0].diag, 50);
  EXPECT_EQ(kept[1].diag, 50);
  // Estimate for the overlap: -5 x 5 - 16; extensions 5 and 10 letters.
  EXPECT_EQ(mas[0]->score, 59 + 25 + 50);
  expect_box(mas[0], {35, 85, 65, 115});
  std::free(list);
}

// A tuple whose query segment ends before its predecessor's starts cannot be
// trimmed: the warning and both tuples go to standard error.
TEST(Assembly, TupleBehindItsPredecessorOnTheQueryIsReported) {
  Assembler w;
  std::mt19937_64 rng(3);
  std::string q = test_setup::random_letters(rng, 200);
  std::string t = test_setup::random_letters(rng, 200);
  q.replace(15, 5, q.substr(55, 5));   // B's query letters agree with A's where their texts overlap
  t.replace(50, 10, q.substr(50, 10)); // A: query [50,60) on text [50,60)
  t.replace(60, 5, q.substr(20, 5));   // B: query [15,25) on text [55,65)
  w.files({q}, {t});
  w.out.score_threshold = 1000000;
  // Overlap estimates of 0 make linking pay, whatever the overlap.
  w.setup->scoring.matrix.max_abs_score = 0;
  w.setup->scoring.gap_open = 0;
  w.setup->scoring.gap_extend = 0;

  TupleList* list = make_list({{50, 50, 10}, {15, 55, 10}}, 0);
  testing::internal::CaptureStderr();
  w.align(list, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "* Warning : \"negative tuple size in RESOLVE_OVERLAPS\" \n"
            "\t tuple : [(       50,       60),(       50,       60)] \t diag :         0 \t size :        10 \n"
            "\t tuple : [(       15,       25),(       55,       65)] \t diag :        40 \t size :        10 \n");
  EXPECT_EQ(list->head, nullptr);
  std::free(list);
}

TEST(Assembly, ScoreClassesAndTheOutputLimit) {
  struct Case {
    int64_t score, max_output, threshold_before;
    int64_t calls;  // raise_score_threshold called this many times with `score`
    int64_t cls, threshold_after;
    bool warned;
  };
  const Case cases[] = {
      {300, 0, 100, 1, 9, 511, true},      // 256..511
      {300, 0, 600, 1, 9, 600, false},     // already above the class top
      {0, 0, -5, 1, 0, 0, true},           // class 0 for scores <= 0, top 0
      {-40, 0, 5, 1, 0, 5, false},
      {1, 0, 0, 1, 1, 1, true},
      {4, 0, 0, 1, 3, 7, true},            // 4..7
      {7, 1, 0, 1, 3, 0, false},           // one candidate allowed per class
      {7, 1, 0, 2, 3, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "score " << c.score << " calls " << c.calls);
    AssemblyOutput out;
    out.score_threshold = c.threshold_before;
    testing::internal::CaptureStderr();
    for (int64_t k = 0; k < c.calls; ++k) raise_score_threshold(c.max_output, out, c.score);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.MAcount[c.cls], c.calls);
    EXPECT_EQ(out.score_threshold, c.threshold_after);
    const std::string expected = "\n* Warning : \"-O limit reached => increasing score threshold\" \n"
                                 "the score threshold is now = " + std::to_string(c.threshold_after) + "\n";
    EXPECT_EQ(err, c.warned ? expected : "");
  }
}

// With -O 0 the first candidate (300) raises the threshold to 511 before
// the MA test, which it then fails.
TEST(Assembly, OutputLimitRaisesTheThresholdDuringAssembly) {
  Assembler w;
  std::mt19937_64 rng(7);
  const std::string region = test_setup::random_letters(rng, 60);
  w.files({query_flank(rng, 300) + region + query_flank(rng, 400)}, {text_flank(rng, 400) + region + text_flank(rng, 300)});
  w.out.score_threshold = 100;
  w.setup->options.max_output = 0;

  TupleList* list = make_list({{320, 420, 20}}, kD0);
  testing::internal::CaptureStderr();
  w.align(list, kD0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "\n* Warning : \"-O limit reached => increasing score threshold\" \nthe score threshold is now = 511\n");
  EXPECT_EQ(w.out.score_threshold, 511);
  EXPECT_EQ(w.out.mas.first, nullptr);
  std::free(list);
}

namespace {

// A chain of lists after a sentinel; each list holds tuples of size 5 on
// diagonal 0 with the given text ends (none: a list with a null head).
struct Chain {
  TupleList* sentinel;
  std::vector<TupleList*> lists;
};

Chain make_chain(ListChain* chain, const std::vector<std::vector<int64_t>>& ends) {
  Chain c{CreateTupleList(), {}};
  TupleList* last = c.sentinel;
  for (const std::vector<int64_t>& list_ends : ends) {
    std::vector<TupleSpec> specs;
    for (int64_t e : list_ends) specs.push_back({e - 5, e - 5, 5});
    TupleList* l = make_list(specs, 0);
    last->next = l;
    last = l;
    c.lists.push_back(l);
  }
  chain->first = c.sentinel;
  chain->last = last;
  return c;
}

std::vector<TupleList*> chain_lists(const TupleList* l) {
  std::vector<TupleList*> out;
  for (; l != nullptr; l = l->next) out.push_back(const_cast<TupleList*>(l));
  return out;
}

}  // namespace

// Position 1000, rho_delta_1 142: a list is ripe when all its tuples end
// before 858. The last list is never taken; the walk ends at the fifth
// unripe list.
TEST(Assembly, RipeListsAreTakenUpToTheFifthUnripeOne) {
  const std::vector<int64_t> ripe = {100, 857};
  const std::vector<int64_t> unripe = {300, 858};
  struct Case {
    const char* name;
    std::vector<std::vector<int64_t>> lists;  // the last one is the last list
    std::vector<int> taken;                   // indexes into lists
  };
  const Case cases[] = {
      {"four unripe", {ripe, unripe, ripe, {}, unripe, unripe, ripe, unripe, ripe, ripe}, {0, 2, 6, 8}},
      {"five unripe", {ripe, unripe, ripe, unripe, unripe, ripe, unripe, unripe, ripe, ripe}, {0, 2, 5}},
      {"nothing ripe yet", {unripe, unripe}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Assembler w;
    std::mt19937_64 rng(1);
    const std::string letters = test_setup::random_letters(rng, 2000);
    w.files({letters}, {letters});
    w.out.score_threshold = 1000000;  // nothing becomes an MA
    ListChain lists;
    Chain chain = make_chain(&lists, c.lists);
    TupleList* last = lists.last;

    TupleList* taken = take_ripe_tuple_lists(lists, 1000, w.setup->rho_delta_1, last);
    std::vector<TupleList*> expected_taken;
    std::vector<TupleList*> expected_left = {chain.sentinel};
    for (size_t k = 0; k < chain.lists.size(); ++k) {
      const bool is_taken = std::find(c.taken.begin(), c.taken.end(), static_cast<int>(k)) != c.taken.end();
      if (is_taken) {
        expected_taken.push_back(chain.lists[k]);
      } else {
        expected_left.push_back(chain.lists[k]);
      }
    }
    EXPECT_EQ(chain_lists(taken), expected_taken);
    EXPECT_EQ(chain_lists(lists.first), expected_left);
    EXPECT_EQ(lists.last, last);

    const AssemblyJob job = whole_files(*w.setup, 0);
    AlignRipeTupleLists(w.setup.get(), job, taken, &w.out);
    EXPECT_EQ(w.out.align_tested, static_cast<int64_t>(c.taken.size()));

    // The final assembly takes everything else; a list with a null head is
    // stepped over like the sentinel and stays.
    int64_t non_empty_left = 0;
    std::vector<TupleList*> empty_left = {chain.sentinel};
    for (size_t k = 1; k < expected_left.size(); ++k) {
      if (expected_left[k]->head != nullptr) ++non_empty_left;
      else empty_left.push_back(expected_left[k]);
    }
    AlignAllTupleLists(*w.setup, job, lists, w.out);
    EXPECT_EQ(w.out.align_tested, static_cast<int64_t>(c.taken.size()) + non_empty_left);
    EXPECT_EQ(chain_lists(lists.first), empty_left);
    EXPECT_EQ(lists.last, empty_left.back());
    for (size_t k = 1; k < empty_left.size(); ++k) std::free(empty_left[k]);
    std::free(chain.sentinel);
  }
}

// Lists assembled together, whose first bridges run in lanes ahead of their
// walks, give the MAs and score classes each list's own walk gives with the
// one-by-one 64-bit bridge: hundreds of lists of one to three tuples, most
// on unrelated letters, some within a shared region, some overlapping.
TEST(Assembly, ListsTogetherGiveEachListsOwnWalk) {
  std::mt19937_64 rng(2026);
  std::string shared = test_setup::random_letters(rng, 3000);
  std::string copy = shared;
  for (char& c : copy)
    if (rng() % 10 == 0) c = "ACGT"[rng() % 4];
  const int64_t q_shared = 20000, t_shared = 15000;
  const std::string query = test_setup::random_letters(rng, q_shared) + shared + test_setup::random_letters(rng, 2000);
  const std::string text = test_setup::random_letters(rng, t_shared) + copy + test_setup::random_letters(rng, 2000);

  std::vector<std::vector<TupleSpec>> specs(700);
  for (std::vector<TupleSpec>& list : specs) {
    const bool related = rng() % 5 == 0;
    int64_t q = related ? q_shared + static_cast<int64_t>(rng() % 2500)
                        : 200 + static_cast<int64_t>(rng() % static_cast<uint64_t>(q_shared - 800));
    int64_t t = related ? q - q_shared + t_shared : 200 + static_cast<int64_t>(rng() % (t_shared - 800));
    const int64_t tuples = 1 + static_cast<int64_t>(rng() % 3);
    for (int64_t k = 0; k < tuples; ++k) {
      const int64_t size = 12 + static_cast<int64_t>(rng() % 9);
      list.push_back({q, t, size});
      const int64_t gap = static_cast<int64_t>(rng() % 140) - 8;  // a few overlap
      const int64_t shift = static_cast<int64_t>(rng() % 13) - 6;
      q += size + gap;
      t += size + std::max<int64_t>(gap + shift, -size);
    }
  }

  Assembler together, alone;
  together.files({query}, {text});
  alone.files({query}, {text});
  together.out.score_threshold = alone.out.score_threshold = 30;
  ByteScores bytes;
  make_byte_scores(together.setup->scoring, &bytes);
  if (!bytes.usable) GTEST_SKIP() << "no AVX2";

  TupleList* first = nullptr;
  TupleList* last = nullptr;
  for (const std::vector<TupleSpec>& list : specs) {
    TupleList* l = make_list(list, kD0);
    if (last != nullptr) last->next = l;
    else first = l;
    last = l;
  }
  AssemblyJob job = whole_files(*together.setup, kD0);
  job.byte_scores = &bytes;
  AlignTupleLists(*together.setup, job, first, together.out);
  for (const std::vector<TupleSpec>& list : specs) {
    TupleList* l = make_list(list, kD0);
    alone.align(l, kD0);
    std::free(l);
  }

  const std::vector<MA*> got = together.mas(), want = alone.mas();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_GT(got.size(), 50u);
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    expect_box(got[k], {want[k]->left1, want[k]->left2, want[k]->right1, want[k]->right2});
    EXPECT_EQ(got[k]->score, want[k]->score);
    EXPECT_EQ(tuple_ends(got[k]), tuple_ends(want[k]));
  }
  EXPECT_TRUE(std::equal(std::begin(together.out.MAcount), std::end(together.out.MAcount),
                         std::begin(alone.out.MAcount)));
  EXPECT_EQ(together.out.align_tested, static_cast<int64_t>(specs.size()));
}
