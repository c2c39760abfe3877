#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "hits/assembly.h"
#include "hits/records.h"
#include "hits/scan.h"
#include "seeds/motif.h"
#include "support/hits_world.h"

using hits_world::World;

namespace {

// Most cases use one seed of five '#' (10 key bits: nothing is excluded from
// the index) and words planted among N letters, which no seed may cover: a
// word of length L gives exactly L - 4 placements.
const std::vector<std::string> kFiveHashes = {"#####"};

std::string Ns(size_t n) { return std::string(n, 'N'); }

// Runs Assemble of the first file's only chunk against every chunk of the second.
void assemble(feature* f) {
  f->query = g_first_file.data;
  f->query_length = g_first_file.chunksize[0];
  Assemble(f->query, f->query_length, g_second_file.data, g_second_file.size, g_second_file.chunk_count,
           g_second_file.chunkname, g_second_file.chunksize, g_second_file.chunkstart, f);
}

struct Box {
  int64_t left1, left2, right1, right2;
  bool operator==(const Box&) const = default;
};

Box box_of(const MA* m) { return {m->left1, m->left2, m->right1, m->right2}; }

std::vector<Box> boxes(const World& w) {
  std::vector<Box> out;
  for (const MA* m : w.mas()) out.push_back(box_of(m));
  return out;
}

void PrintTo(const Box& b, std::ostream* os) {
  *os << "(" << b.left1 << "," << b.left2 << ")-(" << b.right1 << "," << b.right2 << ")";
}

}  // namespace

// Query word at q[50, 50+L), text word at t[80, 80+L): diagonal 30. One
// placement is an isolated hit and only counted; three consecutive ones make
// one list of one tuple, begun at min_span and stretched by each later hit.
TEST(Scan, HitsOnOneDiagonalUnderCriterionTwo) {
  struct Case {
    std::string word;
    int64_t single_hits, chains_built;
    bool ma;
  };
  const Case cases[] = {{"ACGTT", 1, 0, false}, {"ACGTTGC", 3, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    World w(135, 6, kFiveHashes);
    w.files({Ns(50) + c.word + Ns(50)}, {Ns(80) + c.word + Ns(80)});
    g_parameters.min_entropy = 0.0;
    w.f.score_threshold = 0;
    assemble(&w.f);

    EXPECT_EQ(w.f.single_hits, c.single_hits);
    EXPECT_EQ(w.f.chains_built, c.chains_built);
    EXPECT_EQ(w.f.tl_first, nullptr);  // the sentinel is gone with the search
    const std::vector<MA*> mas = w.mas();
    ASSERT_EQ(mas.size(), c.ma ? 1u : 0u);
    if (c.ma) {
      EXPECT_EQ(box_of(mas[0]), (Box{50, 80, 57, 87}));
      EXPECT_EQ(mas[0]->score, 35);
      const std::vector<Tuple> kept = hits_world::tuples_of(mas[0]);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].end, 87);
      EXPECT_EQ(kept[0].size, 7);
      EXPECT_EQ(kept[0].diag, 30);
    }
  }
}

// W1 on diagonal 30, W2 on diagonal 31, 20 letters apart: W2's first hit
// finds W1's diagonal as a neighbour and joins its list with a tuple of its
// own. The bridge across the N letters does not pay, so each becomes an MA.
TEST(Scan, HitsOnNeighbouringDiagonalsShareOneList) {
  World w(135, 6, kFiveHashes);
  w.files({Ns(50) + "ACGTTGC" + Ns(13) + "TGCAACG" + Ns(50)}, {Ns(80) + "ACGTTGC" + Ns(14) + "TGCAACG" + Ns(80)});
  g_parameters.min_entropy = 0.0;
  w.f.score_threshold = 0;
  assemble(&w.f);

  EXPECT_EQ(w.f.single_hits, 6);
  EXPECT_EQ(w.f.chains_built, 1);
  EXPECT_EQ(w.f.align_tested, 1);
  const std::vector<MA*> mas = w.mas();
  ASSERT_EQ(mas.size(), 2u);
  EXPECT_EQ(box_of(mas[0]), (Box{50, 80, 57, 87}));
  EXPECT_EQ(box_of(mas[1]), (Box{70, 101, 77, 108}));
  EXPECT_EQ(hits_world::tuples_of(mas[0])[0].diag, 30);
  EXPECT_EQ(hits_world::tuples_of(mas[1])[0].diag, 31);
}

// The forward self search pairs a placement only with occurrences ending more
// than 16 letters before it. Three copies of a unit with distinct cyclic
// 5-mers: period 8 pairs at distances 8 and 16 only, so nothing; period 20
// pairs at 20 (36 placements) and 40 (16), giving the two MAs of the repeat.
TEST(Scan, SelfForwardKeepsTheTandemDistance) {
  struct Case {
    std::string unit;
    int64_t single_hits, chains_built;
    std::vector<Box> mas;
  };
  const Case cases[] = {
      {"AAAATCTA", 0, 0, {}},
      {"TTCCCCACGCCGCTTGGGTC", 52, 2, {{30, 50, 70, 90}, {30, 70, 50, 90}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    World w(135, 6, kFiveHashes);
    const std::string sequence = Ns(30) + c.unit + c.unit + c.unit + Ns(30);
    w.files({sequence}, {sequence});
    w.f.score_threshold = 0;
    AssembleSelfForward(g_first_file.data, g_first_file.size, &w.f);

    EXPECT_EQ(w.f.single_hits, c.single_hits);
    EXPECT_EQ(w.f.chains_built, c.chains_built);
    EXPECT_EQ(boxes(w), c.mas);
    EXPECT_EQ(w.f.diagonal_offset, 0);
  }
}

// An inverted repeat X .. rc(X) is found once by the reverse self search: the
// text's X against the reverse complement's X (which is the forward rc(X)).
// The pairs seen from the other copy fail qe < length - te.
TEST(Scan, SelfReverseFindsAnInvertedRepeatOnce) {
  World w(135, 6, kFiveHashes);
  const std::string x = "ATACTGTATAGTCCCACCTGGTGATCCTAT";  // no 5-mer of x is the rc of another
  const std::string sequence = Ns(30) + x + Ns(40) + hits_world::reverse_complement(x) + Ns(30);
  w.files({sequence}, {sequence});
  w.f.score_threshold = 0;
  w.f.reverse = 1;
  AssembleSelfReverse(g_first_file.data_rev, g_first_file.data, g_first_file.size, &w.f);

  EXPECT_EQ(w.f.single_hits, 26);
  EXPECT_EQ(w.f.chains_built, 1);
  EXPECT_EQ(boxes(w), (std::vector<Box>{{30, 30, 60, 60}}));
  EXPECT_EQ(w.mas()[0]->reverse, 1);
  EXPECT_EQ(w.f.diagonal_offset, 160);
}

// The same word at the same place of three text chunks: the diagonal tables
// are cleared between chunks (else the second chunk would chain onto the
// first chunk's freed tuple) and each chunk ends with its own final assembly.
TEST(Scan, EveryTextChunkIsSearchedAndAssembledOnItsOwn) {
  World w(135, 6, kFiveHashes);
  const std::string chunk = Ns(80) + "ACGTTGC" + Ns(80);
  w.files({Ns(50) + "ACGTTGC" + Ns(50)}, {chunk, chunk, chunk});
  g_parameters.min_entropy = 0.0;
  w.f.score_threshold = 0;
  assemble(&w.f);

  EXPECT_EQ(w.f.single_hits, 9);
  EXPECT_EQ(w.f.chains_built, 3);
  const std::vector<MA*> mas = w.mas();
  ASSERT_EQ(mas.size(), 3u);
  for (int64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(mas[k]->chunk, k);
    EXPECT_EQ(box_of(mas[k]), (Box{50, 80, 57, 87}));
    EXPECT_EQ(hits_world::tuples_of(mas[k])[0].size, 7);
  }
  EXPECT_EQ(w.f.text_chunk, 2);
}

// -c 1: a lone hit on a 5-letter word among N letters extends to 25 (the word
// backwards, nothing forwards). It must beat the threshold to become a list.
TEST(Scan, CriterionOneKeepsExtensionsAboveTheThresholdOnly) {
  struct Case {
    int64_t threshold;
    int64_t exts;
  };
  for (const Case& c : {Case{25, 0}, Case{24, 1}}) {
    SCOPED_TRACE(c.threshold);
    World w(135, 6, kFiveHashes);
    w.files({Ns(50) + "ACGTT" + Ns(50)}, {Ns(80) + "ACGTT" + Ns(80)});
    g_parameters.hit_criterion = 1;
    g_parameters.min_entropy = 0.0;
    w.f.score_threshold = c.threshold;
    assemble(&w.f);

    EXPECT_EQ(w.f.single_hits, 1);
    EXPECT_EQ(w.f.single_hit_tests, 1);
    EXPECT_EQ(w.f.single_hit_exts, c.exts);
    EXPECT_EQ(w.f.chains_built, c.exts);
    const std::vector<MA*> mas = w.mas();
    ASSERT_EQ(mas.size(), static_cast<size_t>(c.exts));
    if (c.exts == 1) {
      EXPECT_EQ(box_of(mas[0]), (Box{50, 80, 55, 85}));
      EXPECT_EQ(mas[0]->score, 25);
    }
  }
}

// Every hit is counted once in single_hits under -c 2, so the count must
// equal the number of (text placement, query placement) pairs with equal
// keys, worked out with seed_key on random letters with N and, under -l,
// lower case. Three seeds of spans 6, 7, 9, one with transition positions.
TEST(Scan, EveryPlacementWithAKeyIsLookedUp) {
  const std::vector<std::string> seeds = {"#-#--#-##", "##-#-##", "#@-#@#"};
  for (bool lowercase_masked : {false, true}) {
    SCOPED_TRACE(lowercase_masked);
    World w(135, 6, seeds);
    std::mt19937_64 rng(99);
    const std::string q = hits_world::random_letters(rng, 1500, "ACGTACGTACGTACGTACGTagN");
    const std::string t = hits_world::random_letters(rng, 1700, "ACGTACGTACGTACGTACGTagN");
    w.files({q}, {t});
    if (lowercase_masked) {
      for (int64_t code = 16; code < 32; ++code) seed_mask[code] = 1;
    }
    w.f.score_threshold = 1000000;

    int64_t expected = 0;
    for (int64_t s = 0; s < motif_count; ++s) {
      std::vector<int64_t> query_keys;
      for (int64_t i = 0; i + motif_span[s] <= g_first_file.size; ++i) {
        int64_t key = 0;
        if (seed_key(s, g_first_file.data + i, &key)) query_keys.push_back(key);
      }
      std::sort(query_keys.begin(), query_keys.end());
      for (int64_t j = 0; j + motif_span[s] <= g_second_file.size; ++j) {
        int64_t key = 0;
        if (!seed_key(s, g_second_file.data + j, &key)) continue;
        const auto range = std::equal_range(query_keys.begin(), query_keys.end(), key);
        expected += range.second - range.first;
      }
    }
    ASSERT_GT(expected, 1000);
    assemble(&w.f);
    EXPECT_EQ(w.f.single_hits, expected);
  }
}

namespace {

const char* kBases = "ACGT";

// `source` with about 20 % of its letters substituted and a few indels.
std::string mutate(std::mt19937_64& rng, const std::string& source) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> other(1, 3);
  std::string out;
  for (size_t i = 0; i < source.size(); ++i) {
    if (i == 500) continue;                 // deletion of 2
    if (i == 501) continue;
    if (i == 1000) out += "GAT";            // insertion of 3
    if (i == 1500) continue;                // deletion of 1
    char c = source[i];
    if (u(rng) < 0.2) c = kBases[(std::string(kBases).find(c) + other(rng)) % 4];
    out += c;
  }
  return out;
}

// A 10 kb query and a text with a forward copy of q[3000,5000) at
// t[plant_forward ..) and a reverse-complement copy of q[6000,8000) at
// t[2000 ..), both at 80 % identity with indels; everything else random.
struct Planted {
  std::string query, text;
  int64_t forward_at = 0, forward_length = 0;
  int64_t reverse_at = 2000, reverse_length = 0;
};

Planted planted(uint64_t seed, size_t text_length, int64_t forward_at) {
  std::mt19937_64 rng(seed);
  Planted p;
  p.query = hits_world::random_letters(rng, 10000);
  const std::string forward = mutate(rng, p.query.substr(3000, 2000));
  const std::string reverse = hits_world::reverse_complement(mutate(rng, p.query.substr(6000, 2000)));
  p.text = hits_world::random_letters(rng, text_length);
  p.text.replace(static_cast<size_t>(p.reverse_at), reverse.size(), reverse);
  p.text.replace(static_cast<size_t>(forward_at), forward.size(), forward);
  p.forward_at = forward_at;
  p.forward_length = static_cast<int64_t>(forward.size());
  p.reverse_length = static_cast<int64_t>(reverse.size());
  return p;
}

// Query span covered by the MAs, all of which must lie on the expected
// diagonal band and text window.
void expect_found(const std::vector<MA*>& mas, int64_t qstart, int64_t qend, int64_t tstart, int64_t tend) {
  ASSERT_FALSE(mas.empty());
  int64_t covered_from = qend, covered_to = qstart;
  for (const MA* m : mas) {
    SCOPED_TRACE(testing::Message() << m->left1 << "," << m->left2 << " " << m->right1 << "," << m->right2);
    EXPECT_GE(m->left2, tstart - 10);
    EXPECT_LE(m->right2, tend + 10);
    EXPECT_NEAR(m->left2 - m->left1, tstart - qstart, 6);
    EXPECT_NEAR(m->right2 - m->right1, tstart - qstart, 6);
    covered_from = std::min(covered_from, m->left1);
    covered_to = std::max(covered_to, m->right1);
  }
  EXPECT_LE(covered_from, qstart + 20);
  EXPECT_GE(covered_to, qend - 20);
}

}  // namespace

// Default seeds and parameters: each strand finds its own copy and only it.
TEST(Scan, PlantedHomologyIsFoundOnItsStrand) {
  const Planted p = planted(2024, 20000, 12000);
  for (int64_t reverse : {0, 1}) {
    SCOPED_TRACE(reverse);
    World w;
    w.files({p.query}, {p.text});
    w.f.score_threshold = 150;
    w.f.reverse = reverse;
    w.f.query = reverse ? g_first_file.data_rev : g_first_file.data;
    w.f.query_length = g_first_file.size;
    Assemble(w.f.query, w.f.query_length, g_second_file.data, g_second_file.size, 1, g_second_file.chunkname,
             g_second_file.chunksize, g_second_file.chunkstart, &w.f);
    if (reverse == 0) {
      expect_found(w.mas(), 3000, 5000, p.forward_at, p.forward_at + p.forward_length);
    } else {
      // q[6000,8000) is rc positions [2000,4000) of the 10 kb query.
      expect_found(w.mas(), 2000, 4000, p.reverse_at, p.reverse_at + p.reverse_length);
    }
  }
}

// Lists go to assembly threads at every 16384 positions; which ones, and so
// the MAs and their order, must not depend on how the threads ran. Under
// -c 1 the scan compares with a threshold the assembly may raise (-O).
TEST(Scan, RepeatedRunsGiveTheSameAlignments) {
  const Planted p = planted(77, 70000, 40000);
  using Signature = std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>>;
  struct Case {
    int64_t criterion, max_output;
  };
  for (const Case& c : {Case{2, 1000000}, Case{1, 3}}) {
    SCOPED_TRACE(c.criterion);
    Signature first_run;
    for (int run = 0; run < 4; ++run) {
      World w;
      w.files({p.query}, {p.text});
      g_parameters.hit_criterion = c.criterion;
      g_parameters.max_output = c.max_output;
      w.f.score_threshold = 40;  // low enough to keep many small chance alignments too
      testing::internal::CaptureStderr();
      assemble(&w.f);
      const std::string err = testing::internal::GetCapturedStderr();
      if (c.criterion == 1) {
        EXPECT_NE(err.find("-O limit reached"), std::string::npos);
        EXPECT_GT(w.f.single_hit_exts, 0);
      }
      Signature signature;
      for (const MA* m : w.mas()) {
        int64_t tuple_sum = 0;
        for (const Tuple& t : hits_world::tuples_of(m)) tuple_sum += t.end * 31 + t.size * 7 + t.diag;
        signature.emplace_back(m->left1, m->left2, m->right1, m->right2, m->score, tuple_sum);
      }
      signature.emplace_back(w.f.single_hits, w.f.single_hit_exts, w.f.chains_built, w.f.align_tested,
                             w.f.score_threshold.load(), 0);
      ASSERT_GT(signature.size(), 2u);
      if (run == 0) {
        first_run = signature;
      } else {
        EXPECT_EQ(signature, first_run) << "run " << run;
      }
    }
  }
}

// Wide tables (64-bit cells, for text chunks of 2^30 letters and more) and
// narrow ones must find the same: here both on one pair, by asking for wide
// tables although the text is short.
TEST(Scan, NarrowAndWideTablesGiveTheSameAlignments) {
  const Planted p = planted(91, 40000, 25000);
  using Signature = std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>>;
  for (int64_t criterion : {2, 1}) {
    SCOPED_TRACE(criterion);
    Signature by_width[2];
    for (bool wide : {false, true}) {
      World w;
      w.files({p.query}, {p.text});
      g_parameters.hit_criterion = criterion;
      w.f.score_threshold = 40;
      w.f.query = g_first_file.data;
      w.f.query_length = g_first_file.size;
      ScanState s;
      begin_scan(s, &w.f, ScanVariant::kTwoFiles, w.f.query, w.f.query_length, w.f.query_length,
                 wide ? int64_t{1} << 30 : g_second_file.size);
      EXPECT_EQ(s.tables.wide, wide);
      scan_text(s, g_second_file.data, g_second_file.size, 0, g_second_file.size);
      end_scan(s);
      Signature& signature = by_width[wide];
      for (const MA* m : w.mas()) {
        int64_t tuple_sum = 0;
        for (const Tuple& t : hits_world::tuples_of(m)) tuple_sum += t.end * 31 + t.size * 7 + t.diag;
        signature.emplace_back(m->left1, m->left2, m->right1, m->right2, m->score, tuple_sum);
      }
      signature.emplace_back(w.f.single_hits, w.f.single_hit_exts, w.f.chains_built, w.f.align_tested, 0, 0);
    }
    ASSERT_GT(by_width[0].size(), 2u);
    EXPECT_EQ(by_width[0], by_width[1]);
  }
}

// A batch split among several assembly threads gives the MAs, their order,
// the counters and the score classes of one thread. A seed of 12 bits on 20
// kb makes thousands of chance lists per batch, so batches do split; with a
// low -O limit, which the split cannot keep, they must not.
TEST(Scan, SplitBatchesGiveTheSameAlignmentsAsOneThread) {
  std::mt19937_64 rng(12);
  const std::string query = hits_world::random_letters(rng, 20000);
  std::string text = hits_world::random_letters(rng, 50000);
  text.replace(30000, 3000, mutate(rng, query.substr(8000, 3000)));
  using Signature = std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>>;
  struct Case {
    int64_t max_output;
    bool splits;
  };
  for (const Case& c : {Case{1000000, true}, Case{20, false}}) {
    SCOPED_TRACE(c.max_output);
    Signature by_parts[2];
    for (int64_t parts : {1, 3}) {
      set_assembly_parts(parts);
      World w(135, 6, {"######"});
      w.files({query}, {text});
      g_parameters.max_output = c.max_output;
      w.f.score_threshold = 30;
      w.f.query = g_first_file.data;
      w.f.query_length = g_first_file.size;
      ScanState s;
      begin_scan(s, &w.f, ScanVariant::kTwoFiles, w.f.query, w.f.query_length, w.f.query_length,
                 g_second_file.size);
      testing::internal::CaptureStderr();
      scan_text(s, g_second_file.data, g_second_file.size, 0, g_second_file.size);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(s.split_batches > 0, parts > 1 && c.splits);
      EXPECT_EQ(w.f.score_threshold.load() > 30, !c.splits);  // the low limit did raise it
      end_scan(s);
      Signature& signature = by_parts[parts > 1];
      for (const MA* m : w.mas()) {
        int64_t tuple_sum = 0;
        for (const Tuple& t : hits_world::tuples_of(m)) tuple_sum += t.end * 31 + t.size * 7 + t.diag;
        signature.emplace_back(m->left1, m->left2, m->right1, m->right2, m->score, tuple_sum);
      }
      signature.emplace_back(w.f.single_hits, w.f.chains_built, w.f.align_tested, w.f.align_detected,
                             w.f.score_threshold.load(), 0);
      for (int64_t cls = 0; cls < 64; ++cls) signature.emplace_back(cls, w.f.MAcount[cls], 0, 0, 0, 0);
    }
    set_assembly_parts(0);
    ASSERT_GT(by_parts[0].size(), 64u + 10u);
    EXPECT_EQ(by_parts[0], by_parts[1]);
  }
}

// Slots come in groups of 16 that keep their highest recorded position, and
// a hit skips the words of groups with nothing recent. A neighbour in the
// next or the previous group, at either end of the delta range, must still
// be found; one beyond delta must not.
TEST(Scan, NeighboursAcrossSlotGroupsAreFound) {
  struct Case {
    int64_t phase;  // D mod 16
    int64_t shift;  // neighbour at D + shift
    bool found;
  };
  const Case cases[] = {{15, +1, true}, {0, -1, true}, {12, +6, true}, {3, -6, true},
                        {15, +7, false}, {0, -7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.phase << " " << c.shift);
    World w(135, 6, kFiveHashes);
    std::mt19937_64 rng(5);
    w.files({hits_world::random_letters(rng, 20000)}, {hits_world::random_letters(rng, 21000)});
    w.f.query = g_first_file.data;
    w.f.query_length = g_first_file.size;
    ScanState s;
    begin_scan(s, &w.f, ScanVariant::kTwoFiles, w.f.query, w.f.query_length, w.f.query_length, g_second_file.size);
    s.t = g_second_file.data;
    s.n = g_second_file.size;
    const int64_t te = 20000;
    const int64_t d = 30000 - 30000 % 16 + c.phase;
    set_slot(s, d + c.shift, te - 20, nullptr);
    scan_hit(s, te - 5, te, s.D0 + te - d, d, 5);
    EXPECT_EQ(s.counters.chains_built, c.found ? 1 : 0);
    if (c.found) {
      ASSERT_NE(w.f.tl_last->head, nullptr);
      EXPECT_EQ(w.f.tl_last->head->diag, d + c.shift);
      ASSERT_NE(w.f.tl_last->head->next, nullptr);
      EXPECT_EQ(w.f.tl_last->head->next->diag, d);
    }
    AlignAllTupleLists(s.q, s.qlen, s.t, s.n, &w.f);
    end_scan(s);
  }
}

// A slot may point at a tuple whose list has gone to the assembly while its
// diagonal's position is still recent: here with hand-set tables, as left by
// a hit that stretched a tuple of another list on the same diagonal. The
// hand-over clears such slots, so the next hit there starts a new list
// instead of touching the freed one; slots into kept lists stay.
TEST(Scan, HandedOverListsAreNeverReachedThroughTheTables) {
  World w(135, 6, kFiveHashes);
  std::mt19937_64 rng(4);
  w.files({hits_world::random_letters(rng, 20000)}, {hits_world::random_letters(rng, 21000)});
  w.f.score_threshold = 1000000;
  w.f.query = g_first_file.data;
  w.f.query_length = g_first_file.size;

  ScanState s;
  begin_scan(s, &w.f, ScanVariant::kTwoFiles, w.f.query, w.f.query_length, w.f.query_length, g_second_file.size);
  s.t = g_second_file.data;
  s.n = g_second_file.size;
  const int64_t D0 = s.D0;
  const int64_t d = D0 + 50;  // text = query + 50

  // Old list: one tuple on d ending at 100. Live list: a tuple on d ending at
  // 20000 and one on d + 50, each pointed at by its slot except d's.
  uint64_t index = 0;
  Tuple* old_tuple = pool_tuple(&s.pool, 100, d, 5, &index);
  TupleList* old_list = pool_list(&s.pool, old_tuple);
  Tuple* live_on_d = pool_tuple(&s.pool, 20000, d, 10, &index);
  Tuple* live_other = pool_tuple(&s.pool, 19990, d + 50, 10, &index);
  live_on_d->next = live_other;
  TupleList* live_list = pool_list(&s.pool, live_on_d);
  w.f.tl_first->next = old_list;
  old_list->next = live_list;
  w.f.tl_last = live_list;
  set_slot(s, d, 20000, old_tuple);
  set_slot(s, d + 50, 19990, live_other);

  scan_batch(s, 16384);
  join_assembly(s);  // the old list is certainly freed now
  EXPECT_EQ(w.f.align_tested, 1);
  EXPECT_EQ(w.f.tl_first->next, live_list);
  EXPECT_EQ(slot_tuple(s, d), nullptr);
  EXPECT_EQ(slot_position(s, d), 20000);
  EXPECT_EQ(slot_tuple(s, d + 50), live_other);

  const int64_t te = 20003;
  scan_hit(s, te - 5, te, D0 + te - d, d, 5);
  EXPECT_EQ(s.counters.chains_built, 1);
  EXPECT_EQ(s.counters.single_hits, 1);
  ASSERT_NE(w.f.tl_last, live_list);
  EXPECT_EQ(live_list->next, w.f.tl_last);
  const Tuple* fresh = w.f.tl_last->head;
  EXPECT_EQ(fresh->end, te);
  EXPECT_EQ(fresh->size, 5 + 3);  // begun at min_span from the recorded 20000
  EXPECT_EQ(fresh->diag, d);
  EXPECT_EQ(fresh->next, nullptr);
  EXPECT_EQ(slot_tuple(s, d), fresh);
  EXPECT_EQ(slot_position(s, d), te);
  EXPECT_EQ(live_on_d->end, 20000);

  AlignAllTupleLists(s.q, s.qlen, s.t, s.n, &w.f);
  end_scan(s);
}

TEST(Scan, DiagonalMaskIsTheSmallestAllOnesAboveTheReach) {
  World w(135, 6, kFiveHashes);
  struct Case {
    int64_t query_length, mask;
  };
  const Case cases[] = {
      {100, 32767},                        // 100 + 135 + 6 + 16388 = 16629
      {32767 - 16529, 65535},              // reach exactly 32767: strictly above
      {32766 - 16529, 32767},
      {3000000000, 4294967295},            // beyond 32-bit arithmetic
      {int64_t{1} << 40, (int64_t{1} << 41) - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(diagonal_mask(c.query_length), c.mask) << c.query_length;
}
