#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/alignment_records.h"
#include "common/direct_table.h"
#include "common/search_setup.h"
#include "postprocess/filter_sort.h"
#include "postprocess/reconstruct.h"
#include "support/ma_builder.h"
#include "support/search_setup.h"

using sarn_test::letter_codes;
using sarn_test::make_ma;

namespace {

constexpr int64_t kTopBit = 1073741824;

class FilterSort : public ::testing::Test {
 protected:
  void TearDown() override {
    for (MA* ma : owned) std::free(ma);
  }
  void set_sort_code(int64_t code) {
    setup->options.sort_code = code;
    setup->options.sort_criterion = code % 10;
    setup->options.sort_group = code / 10;
  }
  // Files of one-letter chunks, for the keys that only read chunk counts.
  void set_chunk_counts(size_t first, size_t second) {
    test_setup::set_files(*setup, std::vector<std::string>(first, "A"), std::vector<std::string>(second, "A"));
  }
  // A tuple-less MA for the sorts; freed by the fixture.
  MA* ma(const std::string& name, int64_t score, int64_t chunk = 0, int64_t query_chunk = 0) {
    MA* m = static_cast<MA*>(std::calloc(1, sizeof(MA)));
    m->score = score;
    m->chunk = chunk;
    m->query_chunk = query_chunk;
    names[m] = name;
    owned.push_back(m);
    return m;
  }
  static MAList link(const std::vector<MA*>& mas) {
    MAList l;
    for (MA* m : mas) {
      m->next = nullptr;
      if (l.first == nullptr) l.first = m;
      else l.last->next = m;
      l.last = m;
    }
    return l;
  }
  // Names along the list; checks that `last` is the final element.
  std::string order(const MAList& l) {
    std::string out;
    MA* seen_last = nullptr;
    for (MA* m = l.first; m != nullptr; m = m->next) {
      if (!out.empty()) out += ' ';
      out += names[m];
      seen_last = m;
    }
    EXPECT_EQ(seen_last, l.last) << out;
    return out;
  }

  // The default options and scoring, delta 0.
  std::unique_ptr<SearchSetup> setup = test_setup::make_setup(0, 0);
  std::vector<MA*> owned;
  std::map<const MA*, std::string> names;
};

}  // namespace

TEST_F(FilterSort, EntropyOfCounters) {
  struct Case {
    std::map<int, int64_t> counts;
    double bits;
  } cases[] = {
      {{}, 0.0}, {{{5, 7}}, 0.0}, {{{1, 1}, {2, 1}}, 1.0}, {{{1, 3}, {9, 3}, {17, 3}, {40, 3}}, 2.0},
      {{{0, 2}, {1, 1}, {2, 1}}, 1.5},
  };
  for (const Case& c : cases) {
    int64_t counters[64] = {};
    for (auto [k, v] : c.counts) counters[k] = v;
    EXPECT_DOUBLE_EQ(trinucleotide_entropy(counters), c.bits);
  }
  int64_t flat[64];
  for (auto& v : flat) v = 4;
  EXPECT_DOUBLE_EQ(trinucleotide_entropy(flat), 6.0);
}

// Diagonal cells weigh by their share of the pairs, the others by the word
// pair probability; a pair the composition never saw adds nothing.
TEST_F(FilterSort, MutualInformation) {
  ReconstructionCounts f;
  const auto count = [&f](int u, int v, int64_t k) {
    f.trinucleotide_pairs[u][v] += k;
    f.pair_rows[u] |= uint64_t{1} << v;
  };
  double** p = double_directtable(64, 64);
  for (int u = 0; u < 64; ++u)
    for (int v = 0; v < 64; ++v) p[u][v] = 1.0 / 4096;
  p[2][3] = 0.25;
  p[4][5] = 0.0;
  double** terms = word_pair_information(p);
  EXPECT_EQ(terms[4][5], 0.0);
  EXPECT_EQ(mutual_information(f, p, terms), 0.0);
  count(1, 1, 2);
  count(2, 3, 2);
  EXPECT_DOUBLE_EQ(mutual_information(f, p, terms), -0.5 - 0.5);
  count(4, 5, 1);  // N = 5
  EXPECT_DOUBLE_EQ(mutual_information(f, p, terms), 0.4 * std::log2(0.4) - 0.5);
  clear_pair_counts(f);
  EXPECT_EQ(mutual_information(f, p, terms), 0.0);
  for (int u = 0; u < 64; ++u)
    for (int v = 0; v < 64; ++v) ASSERT_EQ(f.trinucleotide_pairs[u][v], 0) << u << " " << v;
  std::free(terms);
  std::free(p);
}

TEST_F(FilterSort, SortKeys) {
  test_setup::set_files(*setup, {std::string(1000, 'A'), std::string(500, 'A')}, {"A"});
  MA* m = ma("m", 100, 0, 1);
  m->entropy = 2.5f;
  m->mutual_info = -0.25f;
  m->left1 = 10;
  m->right1 = 60;
  m->left2 = 2;
  m->right2 = 100;
  m->transitions = 2;
  m->transversions = 1;
  m->indels = 3;
  m->q_base_insert = 2;
  m->t_base_insert = 1;
  const int64_t expected[9] = {
      100,                 // score
      2500,                // 1000 x entropy
      -250,                // 1000 x mutual information
      250,                 // score x entropy
      500 - 60,            // forward: chunk size - right1
      2147483647 - 2,      // 2^31 - 1 - left2
      1000 - 6000 / 100,   // (2 + 1 + 3) over q_base_insert + text length
      1000 - 5000 / 50,    // (2 + 1 + 2) over the query length
      1000 - 4000 / 98,    // (2 + 1 + 1) over the text length: 40.8 truncated
  };
  for (int k = 0; k < 9; ++k) EXPECT_EQ(sort_key_table[k](*setup, m), expected[k]) << "criterion " << k;
  m->reverse = 1;
  EXPECT_EQ(sort_key_table[4](*setup, m), 10);
}

// An MA with nothing on a side (zero length there) gets identity key 0
// instead of a division by zero.
TEST_F(FilterSort, IdentityKeysOfEmptySidesAreZero) {
  MA* m = ma("m", 1);
  m->left1 = m->right1 = 40;
  m->left2 = m->right2 = 70;
  m->transitions = 1;
  EXPECT_EQ(sort_key_table[6](*setup, m), 0);
  EXPECT_EQ(sort_key_table[7](*setup, m), 0);
  EXPECT_EQ(sort_key_table[8](*setup, m), 0);
  m->q_base_insert = 4;  // criterion 6 divides by q_base_insert + text length
  EXPECT_EQ(sort_key_table[6](*setup, m), 1000 - 1000 / 4);
}

TEST_F(FilterSort, RadixSortIsStableAndDescending) {
  set_sort_code(0);
  MAList l = link({ma("a5", 5), ma("b3", 3), ma("c5", 5), ma("d7", 7), ma("e3", 3), ma("f5", 5), ma("g0", 0)});
  RadixSort_MAList(*setup, &l.first, &l.last, kTopBit, 0);
  EXPECT_EQ(order(l), "d7 a5 c5 f5 b3 e3 g0");
}

// Keys order by their value mod 2^31: the small negative keys of criterion 2
// come above every key 0, the one nearest 0 first.
TEST_F(FilterSort, NegativeMutualInformationKeysSortAboveZero) {
  set_sort_code(2);
  const std::pair<const char*, float> values[] = {{"z1", 0.0f}, {"m1000", -1.0f}, {"m250", -0.25f},
                                                  {"z2", 0.0f}, {"m500", -0.5f}};
  std::vector<MA*> mas;
  for (auto [name, mi] : values) {
    mas.push_back(ma(name, 1));
    mas.back()->mutual_info = mi;
  }
  MAList l = link(mas);
  RadixSort_MAList(*setup, &l.first, &l.last, kTopBit, 0);
  EXPECT_EQ(order(l), "m250 m500 m1000 z1 z2");
}

// With blocks, each maximal run of one chunk key moves whole, placed by its
// first MA's key; runs of the same chunk that are apart stay separate blocks.
TEST_F(FilterSort, BlockSortMovesWholeRuns) {
  set_sort_code(70);
  MAList l = link({ma("c1s5", 5, 1), ma("c1s9", 9, 1), ma("c0s7", 7, 0), ma("c2s3", 3, 2), ma("c2s1", 1, 2),
                 ma("c2s8", 8, 2), ma("c1s6", 6, 1)});
  RadixSort_MAList(*setup, &l.first, &l.last, kTopBit, 1);
  EXPECT_EQ(order(l), "c0s7 c1s6 c1s5 c1s9 c2s3 c2s1 c2s8");
}

// Group 8's chunk key tells (text chunk, query chunk) pairs apart even when
// the first file has more chunks than the second.
TEST_F(FilterSort, PairBlocksStaySeparateWithMoreQueryChunks) {
  set_sort_code(80);
  set_chunk_counts(3, 2);
  MAList l = link({ma("t1q0", 10, 1, 0), ma("t0q2", 50, 0, 2)});
  RadixSort_MAList(*setup, &l.first, &l.last, kTopBit, 1);
  EXPECT_EQ(order(l), "t0q2 t1q0");
}

TEST_F(FilterSort, StrandSortWholeListOrByTextChunkRuns) {
  struct Case {
    int64_t code;
    const char* expected;
  } cases[] = {{10, "c1s5 c0s4 c0s3 c1s2 c0s1"}, {70, "c0s3 c0s1 c1s5 c1s2 c0s4"}};
  for (const Case& c : cases) {
    set_sort_code(c.code);
    MAList l = link({ma("c0s1", 1, 0), ma("c0s3", 3, 0), ma("c1s2", 2, 1), ma("c1s5", 5, 1), ma("c0s4", 4, 0)});
    sort_feature_MAs(*setup, l);
    EXPECT_EQ(order(l), c.expected) << c.code;
  }
}

// On equal keys the reverse strand's MA comes first; from sort code 20 on the
// text chunk decides before the key.
TEST_F(FilterSort, StrandMerge) {
  struct Case {
    int64_t code;
    std::vector<std::tuple<const char*, int64_t, int64_t>> forward, reverse;
    const char* expected;
  } cases[] = {
      {0, {{"f5", 5, 0}, {"f3", 3, 0}}, {{"r5", 5, 0}, {"r4", 4, 0}}, "r5 f5 r4 f3"},
      {70, {{"f0s2", 2, 0}, {"f1s9", 9, 1}}, {{"r0s1", 1, 0}, {"r1s9", 9, 1}}, "f0s2 r0s1 r1s9 f1s9"},
      {0, {}, {{"r1", 1, 0}, {"r2", 2, 0}}, "r1 r2"},
      {70, {{"f1", 1, 0}}, {}, "f1"},
  };
  for (const Case& c : cases) {
    set_sort_code(c.code);
    std::vector<MA*> fm, rm;
    for (auto [n, s, ch] : c.forward) fm.push_back(ma(n, s, ch));
    for (auto [n, s, ch] : c.reverse) rm.push_back(ma(n, s, ch));
    MAList fwd = link(fm), rev = link(rm);
    MAList out;
    merge_strand_MALists(*setup, fwd, rev, &out);
    EXPECT_EQ(order(out), c.expected) << c.code;
  }
}

TEST_F(FilterSort, GlobalMergeByGroup) {
  struct Case {
    int64_t code;
    std::vector<std::tuple<const char*, int64_t, int64_t, int64_t>> global, incoming;  // name, score, chunk, query chunk
    const char* expected;
  } cases[] = {
      // group 0: by key, the global MA first on equal keys
      {0, {{"g8", 8, 0, 0}, {"g5", 5, 0, 0}}, {{"i6", 6, 0, 1}, {"i5", 5, 0, 1}}, "g8 i6 g5 i5"},
      // groups 2 and 5: by text chunk, then key
      {20, {{"g0s3", 3, 0, 0}, {"g1s9", 9, 1, 0}}, {{"i0s3", 3, 0, 1}, {"i1s10", 10, 1, 1}}, "g0s3 i0s3 i1s10 g1s9"},
      {50, {{"g1s9", 9, 1, 0}}, {{"i0s1", 1, 0, 1}}, "i0s1 g1s9"},
      // the other groups: the incoming list as one block among the query chunks
      {70, {{"q0", 1, 0, 0}, {"q2", 9, 0, 2}}, {{"q1a", 5, 0, 1}, {"q1b", 4, 1, 1}}, "q0 q1a q1b q2"},
      {70, {{"q0", 1, 0, 0}}, {{"q3a", 5, 0, 3}, {"q3b", 4, 1, 3}}, "q0 q3a q3b"},
      {10, {{"q2", 1, 0, 2}}, {{"q1", 9, 0, 1}}, "q1 q2"},
      {80, {{"q1", 1, 0, 1}, {"q2", 1, 0, 2}}, {{"q1x", 9, 0, 1}}, "q1x q1 q2"},
      {60, {{"q0", 1, 0, 0}, {"q1", 1, 0, 1}}, {{"q1x", 9, 0, 1}}, "q0 q1x q1"},
      // an empty global list takes the incoming one unchanged
      {0, {}, {{"i1", 1, 0, 0}, {"i9", 9, 0, 0}}, "i1 i9"},
  };
  for (const Case& c : cases) {
    set_sort_code(c.code);
    std::vector<MA*> gm, im;
    for (auto [n, s, ch, q] : c.global) gm.push_back(ma(n, s, ch, q));
    for (auto [n, s, ch, q] : c.incoming) im.push_back(ma(n, s, ch, q));
    ResultList result;
    result.list = link(gm);
    MergeSort_MALists(*setup, link(im), result);
    EXPECT_EQ(order(result.list), c.expected) << c.code;
  }
}

TEST_F(FilterSort, GlobalBlockInsertWarnsAboutATrailingLink) {
  set_sort_code(70);
  ResultList result;
  result.list = link({ma("q0", 1, 0, 0), ma("q2", 1, 0, 2)});
  MA* stray = ma("stray", 1, 0, 5);
  MAList in = link({ma("q1", 1, 0, 1)});
  in.last->next = stray;
  testing::internal::CaptureStderr();
  MergeSort_MALists(*setup, in, result);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted\" \n");
  EXPECT_EQ(order(result.list), "q0 q1 q2");
}

// The whole chain of a run, per sort group, on two query chunks and two text
// chunks: strand sorts, strand merge, the worker's block sort, the global
// merge and the final sort, with the query chunks arriving in either order.
TEST_F(FilterSort, ResultingOrderOfEachSortGroup) {
  set_chunk_counts(2, 2);
  struct Spec {
    const char* name;
    int64_t query_chunk, reverse, chunk, score;
  };
  // Strand lists as the scan leaves them: in text chunk order.
  const Spec specs[] = {
      {"A", 0, 0, 0, 10}, {"B", 0, 0, 0, 30}, {"C", 0, 0, 1, 50}, {"D", 0, 1, 0, 20}, {"E", 0, 1, 1, 40},
      {"F", 1, 0, 0, 45}, {"G", 1, 0, 1, 60}, {"H", 1, 1, 1, 25}, {"I", 1, 1, 1, 35},
  };
  const char* expected[9] = {
      "G C F E I B H D A",  // 0: one list by score
      "C E B D A G F I H",  // 1: query chunk blocks, inside by score
      "F B D A G C E I H",  // 2: by text chunk, then score
      "B D A C E F G I H",  // 3: query chunk blocks, inside by text chunk then score
      "F G I H B D A C E",  // 4: as 3, blocks by their first score
      "G C E B D A I H F",  // 5: text chunk blocks per worker, merged by text chunk and score
      "F G I H B D A C E",  // 6
      "C E B D A G I H F",  // 7: query chunk blocks, each ordered by its text chunk blocks
      "G I H C E F B D A",  // 8: (text chunk, query chunk) blocks by their first score
  };
  for (int group = 0; group < 9; ++group) {
    for (bool query_chunk_1_first : {true, false}) {
      set_sort_code(10 * group);
      ResultList result;
      for (int k = 0; k < 2; ++k) {
        const int64_t qc = query_chunk_1_first ? 1 - k : k;
        MAList strands[2];
        for (int r = 0; r < 2; ++r) {
          std::vector<MA*> mas;
          for (const Spec& s : specs)
            if (s.query_chunk == qc && s.reverse == r) mas.push_back(ma(s.name, s.score, s.chunk, s.query_chunk));
          strands[r] = link(mas);
          sort_feature_MAs(*setup, strands[r]);
        }
        MAList merged;
        merge_strand_MALists(*setup, strands[0], strands[1], &merged);
        if (setup->options.sort_group >= 5) RadixSort_MAList(*setup, &merged.first, &merged.last, kTopBit, 1);
        MergeSort_MALists(*setup, merged, result);
      }
      if (group == 4 || group == 6 || group == 8)
        RadixSort_MAList(*setup, &result.list.first, &result.list.last, kTopBit, 1);
      EXPECT_EQ(order(result.list), expected[group])
          << "group " << group << (query_chunk_1_first ? ", query chunk 1 first" : ", query chunk 0 first");
    }
  }
}

// Filtering: the score threshold removes without computing anything; the
// entropy (the smallest of the match, query and text word entropies) is
// compared with -e, and an MA exactly at the threshold stays.
class Filter : public FilterSort {
 protected:
  // Every word pair 1/4096, in the layout the setup frees (row pointers and
  // one block of cells, as the composition builds it).
  void SetUp() override {
    auto** rows = static_cast<double**>(std::malloc(64 * sizeof(double*)));
    auto* cells = static_cast<double*>(std::malloc(64 * 64 * sizeof(double)));
    for (int u = 0; u < 64; ++u) rows[u] = cells + 64 * u;
    for (int k = 0; k < 64 * 64; ++k) cells[k] = 1.0 / 4096;
    setup->word_probabilities = rows;
    setup->word_information = word_pair_information(rows);
  }
  static constexpr int64_t kScoreThreshold = 20;
  ReconstructionCounts f;
};

// Query ACGTACGTACGTAC against ACGTACCTACGTAC: query words 3 each of four
// (2 bits), text words 2.69 bits, match words ACG CGT GTA 2 each and TAC 3
// (1.97494 bits), the smallest.
constexpr double kMatchEntropy = 1.9749375012019272;

TEST_F(Filter, ScoreAndEntropyThresholds) {
  std::vector<int8_t> q = letter_codes("ACGTACGTACGTAC"), t = letter_codes("ACGTACCTACGTAC");
  struct Case {
    int64_t score;
    double min_entropy;
    int64_t removed;
  } cases[] = {
      {20, 0.0, 1},                                          // at the score threshold
      {21, 0.0, 0},
      {21, static_cast<double>(static_cast<float>(kMatchEntropy)), 0},  // exactly at -e
      {21, 1.975, 1},
      {21, 1.97, 0},
  };
  for (const Case& c : cases) {
    setup->options.min_entropy = c.min_entropy;
    MA* m = make_ma(0, 0, 14, 14, {{0, 0, 14}});
    m->score = c.score;
    m->transitions = 99;
    EXPECT_EQ(filter_MA(*setup, f, m, kScoreThreshold, q.data(), t.data()), c.removed) << c.score << " " << c.min_entropy;
    if (c.score <= kScoreThreshold) {
      EXPECT_EQ(m->transitions, 99u);  // nothing computed
    } else {
      EXPECT_EQ(m->transitions, 0u);
      EXPECT_EQ(m->transversions, 1u);
      EXPECT_FLOAT_EQ(m->entropy, static_cast<float>(kMatchEntropy));
      EXPECT_LT(m->mutual_info, 0.0f);
    }
    FreeMA(m);
  }
}

// One thread's counts serve MA after MA: what an MA leaves in them changes
// nothing of the next one's statistics.
TEST_F(Filter, ReusedCountsGiveTheStatisticsOfFreshOnes) {
  std::vector<int8_t> q = letter_codes("ACGTACGTACGTACGGATTCAGCA"), t = letter_codes("ACGTACCTACGTACGGTTTCAGGA");
  const auto filtered = [&](ReconstructionCounts& counts, int64_t length) {
    MA* m = make_ma(0, 0, length, length, {{0, 0, length}});
    m->score = 60;
    filter_MA(*setup, counts, m, kScoreThreshold, q.data(), t.data());
    const std::pair<float, float> stats{m->entropy, m->mutual_info};
    FreeMA(m);
    return stats;
  };
  setup->options.min_entropy = 0.0;
  ReconstructionCounts fresh;
  const std::pair<float, float> alone = filtered(fresh, 14);
  filtered(f, 24);  // counts pairs the next MA does not have
  EXPECT_EQ(filtered(f, 14), alone);
  EXPECT_NE(filtered(f, 24), alone);
}

// An MA whose words are all AAA has entropy 0: removed by default, kept by -e 0.
TEST_F(Filter, ZeroMinimalEntropyRemovesNothing) {
  std::vector<int8_t> q = letter_codes("AAAAAAAAAAAA");
  for (double e : {2.8, 0.0}) {
    setup->options.min_entropy = e;
    MA* m = make_ma(0, 0, 12, 12, {{0, 0, 12}});
    m->score = 60;
    EXPECT_EQ(filter_MA(*setup, f, m, kScoreThreshold, q.data(), q.data()), e > 0 ? 1 : 0);
    EXPECT_EQ(m->entropy, 0.0f);
    EXPECT_EQ(m->mutual_info, 0.0f);  // no pair counted
    FreeMA(m);
  }
}

// The list walk unlinks and frees removed MAs, reads each MA's text from its
// chunk's start and leaves first, last and the final link right.
TEST_F(Filter, ListKeepsSurvivorsInOrder) {
  // Text chunk 0 is poly-A, chunk 1 (at offset 14) the query's letters.
  std::vector<int8_t> q = letter_codes("ACGTACGTACGTAC");
  std::vector<int8_t> text = letter_codes("AAAAAAAAAAAAAA" "ACGTACGTACGTAC");
  const int64_t starts[] = {0, 14};
  setup->options.min_entropy = 1.0;
  struct Spec {
    const char* name;
    int64_t score, chunk;
  } specs[] = {{"low_score", 5, 1}, {"keep1", 30, 1}, {"poly_a", 30, 0}, {"keep2", 40, 1}, {"low_score2", 1, 1}};
  std::vector<MA*> mas;
  for (const Spec& s : specs) {
    MA* m = make_ma(0, 0, 14, 14, {{0, 0, 14}});
    m->score = s.score;
    m->chunk = s.chunk;
    names[m] = s.name;
    mas.push_back(m);
  }
  MAList l = link(mas);
  filter_MA_list(*setup, l, kScoreThreshold, f, q.data(), text.data(), starts);
  EXPECT_EQ(order(l), "keep1 keep2");
  FreeMA(mas[1]);
  FreeMA(mas[3]);

  MA* lone = make_ma(0, 0, 14, 14, {{0, 0, 14}});
  l.first = l.last = lone;
  filter_MA_list(*setup, l, kScoreThreshold, f, q.data(), text.data(), starts);  // score 0: removed
  EXPECT_EQ(l.first, nullptr);
  EXPECT_EQ(l.last, nullptr);
}
