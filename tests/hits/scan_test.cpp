#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/alignment_records.h"
#include "hits/assembly.h"
#include "hits/batch.h"
#include "hits/records.h"
#include "hits/scan.h"
#include "common/thread_budget.h"
#include "seeds/index.h"
#include "seeds/motif.h"
#include "seeds/text_index.h"
#include "support/search_setup.h"

using test_setup::make_setup;
using test_setup::set_files;

namespace {

// Most cases use one seed of five '#' (10 key bits: nothing is excluded from
// the index) and words planted among N letters, which no seed may cover: a
// word of length L gives exactly L - 4 placements.
const std::vector<std::string> kFiveHashes = {"#####"};

std::string Ns(size_t n) { return std::string(n, 'N'); }

// The records of one strand search of the first file's chunk 0, as a chunk
// worker and its strand thread keep them; the MAs are freed with them.
struct Strand {
  StrandScan scan;
  AssemblyOutput out;
  StrandClocks clocks;
  ChunkIndex index;

  Strand() = default;
  Strand(const Strand&) = delete;
  Strand& operator=(const Strand&) = delete;
  ~Strand() { free_MA_list(out.mas); }

  std::vector<MA*> mas() const {
    std::vector<MA*> all;
    for (MA* m = out.mas.first; m != nullptr; m = m->next) all.push_back(m);
    return all;
  }
};

// The query fields (the chunk's reverse complement when `reverse`) and the
// seed index, in the width the program would choose unless `wide` says.
void prepare(Strand& r, const SearchSetup& setup, int64_t reverse = 0, int wide = -1) {
  const SeqFile& first = setup.first_file;
  r.scan.query = (reverse ? first.data_rev : first.data) + first.chunkstart[0];
  r.scan.query_length = first.chunksize[0];
  r.scan.reverse = reverse;
  r.scan.query_chunk = 0;
  const bool as_wide =
      wide < 0 ? wide_scan(longest_text_chunk(setup, r.scan.query_length), r.scan.query_length) : wide == 1;
  build_chunk_index(setup.seeds, setup.options.trim, r.scan.query, r.scan.query_length, as_wide, &r.index,
                    &r.scan.keys_removed);
}

ScanRecords records(Strand& r, int64_t parts = default_assembly_parts()) {
  return ScanRecords{r.scan, r.out, r.clocks, parts};
}

// Assemble of the first file's only chunk against every chunk of the second.
void assemble(const SearchSetup& setup, Strand& r) {
  prepare(r, setup);
  Assemble(setup, r.index, records(r));
}

// A two-file scan of the prepared query, for driving single steps.
void begin_two_file_scan(ScanState& s, const SearchSetup& setup, Strand& r, int64_t parts = 1) {
  begin_scan(s, setup, r.index, records(r, parts), ScanVariant::kTwoFiles, r.scan.query_length);
}

// The end of a scan driven by hand: the final assembly, the returned records
// back into the pool, then the scan's own records freed.
void finish_scan(ScanState& s) {
  assemble_held(s);
  AlignAllTupleLists(*s.setup, assembly_job(s), s.chain, *s.out);
  join_assembly(s);
  end_scan(s);
}

std::vector<Tuple> tuples_of(const MA* m) {
  std::vector<Tuple> out;
  for (const Tuple* t = m->tuples; t != nullptr; t = t->next) out.push_back(*t);
  return out;
}

// Nothing of the search's pool is left in the strand's output once a scan
// is over: the worker reuses the record for its next chunk.
void expect_returns_taken_back(const AssemblyOutput& out) {
  EXPECT_EQ(out.returns.tuples, nullptr);
  EXPECT_EQ(out.returns.lists, nullptr);
}

struct Box {
  int64_t left1, left2, right1, right2;
  bool operator==(const Box&) const = default;
};

Box box_of(const MA* m) { return {m->left1, m->left2, m->right1, m->right2}; }

std::vector<Box> boxes(const Strand& r) {
  std::vector<Box> out;
  for (const MA* m : r.mas()) out.push_back(box_of(m));
  return out;
}

void PrintTo(const Box& b, std::ostream* os) {
  *os << "(" << b.left1 << "," << b.left2 << ")-(" << b.right1 << "," << b.right2 << ")";
}

using Signature = std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>>;

// The MAs in order, each with its box, score and a checksum of its tuples.
void add_mas(const Strand& r, Signature* signature) {
  for (const MA* m : r.mas()) {
    int64_t tuple_sum = 0;
    for (const Tuple& t : tuples_of(m)) tuple_sum += t.end * 31 + t.size * 7 + t.diag;
    signature->emplace_back(m->left1, m->left2, m->right1, m->right2, m->score, tuple_sum);
  }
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
    auto setup = make_setup(135, 6, kFiveHashes);
    set_files(*setup, {Ns(50) + c.word + Ns(50)}, {Ns(80) + c.word + Ns(80)});
    setup->options.min_entropy = 0.0;
    Strand r;
    r.out.score_threshold = 0;
    assemble(*setup, r);

    EXPECT_EQ(r.scan.single_hits, c.single_hits);
    EXPECT_EQ(r.scan.chains_built, c.chains_built);
    expect_returns_taken_back(r.out);
    const std::vector<MA*> mas = r.mas();
    ASSERT_EQ(mas.size(), c.ma ? 1u : 0u);
    if (c.ma) {
      EXPECT_EQ(box_of(mas[0]), (Box{50, 80, 57, 87}));
      EXPECT_EQ(mas[0]->score, 35);
      const std::vector<Tuple> kept = tuples_of(mas[0]);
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
  auto setup = make_setup(135, 6, kFiveHashes);
  set_files(*setup, {Ns(50) + "ACGTTGC" + Ns(13) + "TGCAACG" + Ns(50)},
            {Ns(80) + "ACGTTGC" + Ns(14) + "TGCAACG" + Ns(80)});
  setup->options.min_entropy = 0.0;
  Strand r;
  r.out.score_threshold = 0;
  assemble(*setup, r);

  EXPECT_EQ(r.scan.single_hits, 6);
  EXPECT_EQ(r.scan.chains_built, 1);
  EXPECT_EQ(r.out.align_tested, 1);
  const std::vector<MA*> mas = r.mas();
  ASSERT_EQ(mas.size(), 2u);
  EXPECT_EQ(box_of(mas[0]), (Box{50, 80, 57, 87}));
  EXPECT_EQ(box_of(mas[1]), (Box{70, 101, 77, 108}));
  EXPECT_EQ(tuples_of(mas[0])[0].diag, 30);
  EXPECT_EQ(tuples_of(mas[1])[0].diag, 31);
}

// The forward self search pairs a placement only with occurrences ending more
// than 16 letters before it. Three copies of a unit with distinct cyclic
// 5-mers: period 8 pairs at distances 8 and 16 only, so nothing; period 20
// pairs at 20 (36 placements) and 40 (16), giving the two MAs of the repeat,
// their tuples on the true diagonals 20 and 40.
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
    auto setup = make_setup(135, 6, kFiveHashes);
    const std::string sequence = Ns(30) + c.unit + c.unit + c.unit + Ns(30);
    set_files(*setup, {sequence}, {sequence});
    Strand r;
    r.out.score_threshold = 0;
    prepare(r, *setup);
    AssembleSelfForward(*setup, r.index, records(r));

    EXPECT_EQ(r.scan.single_hits, c.single_hits);
    EXPECT_EQ(r.scan.chains_built, c.chains_built);
    EXPECT_EQ(boxes(r), c.mas);
    for (const MA* m : r.mas()) {
      for (const Tuple& t : tuples_of(m)) EXPECT_EQ(t.diag, m->left2 - m->left1);
    }
  }
}

// An inverted repeat X .. rc(X) is found once by the reverse self search: the
// text's X against the reverse complement's X (which is the forward rc(X)).
// The pairs seen from the other copy fail qe < length - te. The scan's
// offset (the length, 160) is gone from the MA's tuples.
TEST(Scan, SelfReverseFindsAnInvertedRepeatOnce) {
  auto setup = make_setup(135, 6, kFiveHashes);
  const std::string x = "ATACTGTATAGTCCCACCTGGTGATCCTAT";  // no 5-mer of x is the rc of another
  const std::string sequence = Ns(30) + x + Ns(40) + test_setup::reverse_complement(x) + Ns(30);
  set_files(*setup, {sequence}, {sequence});
  Strand r;
  r.out.score_threshold = 0;
  prepare(r, *setup, 1);
  AssembleSelfReverse(*setup, r.index, setup->first_file.data, records(r));

  EXPECT_EQ(r.scan.single_hits, 26);
  EXPECT_EQ(r.scan.chains_built, 1);
  ASSERT_EQ(boxes(r), (std::vector<Box>{{30, 30, 60, 60}}));
  EXPECT_EQ(r.mas()[0]->reverse, 1);
  for (const Tuple& t : tuples_of(r.mas()[0])) EXPECT_EQ(t.diag, 0);
}

// The same word at the same place of three text chunks: the diagonal tables
// are cleared between chunks (else the second chunk would chain onto the
// first chunk's freed tuple) and each chunk ends with its own final assembly.
TEST(Scan, EveryTextChunkIsSearchedAndAssembledOnItsOwn) {
  auto setup = make_setup(135, 6, kFiveHashes);
  const std::string chunk = Ns(80) + "ACGTTGC" + Ns(80);
  set_files(*setup, {Ns(50) + "ACGTTGC" + Ns(50)}, {chunk, chunk, chunk});
  setup->options.min_entropy = 0.0;
  Strand r;
  r.out.score_threshold = 0;
  assemble(*setup, r);

  EXPECT_EQ(r.scan.single_hits, 9);
  EXPECT_EQ(r.scan.chains_built, 3);
  const std::vector<MA*> mas = r.mas();
  ASSERT_EQ(mas.size(), 3u);
  for (int64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(mas[k]->chunk, k);
    EXPECT_EQ(box_of(mas[k]), (Box{50, 80, 57, 87}));
    EXPECT_EQ(tuples_of(mas[k])[0].size, 7);
  }
  EXPECT_EQ(r.scan.text_chunk, 2);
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
    auto setup = make_setup(135, 6, kFiveHashes);
    set_files(*setup, {Ns(50) + "ACGTT" + Ns(50)}, {Ns(80) + "ACGTT" + Ns(80)});
    setup->options.hit_criterion = 1;
    setup->options.min_entropy = 0.0;
    Strand r;
    r.out.score_threshold = c.threshold;
    assemble(*setup, r);

    EXPECT_EQ(r.scan.single_hits, 1);
    EXPECT_EQ(r.scan.single_hit_tests, 1);
    EXPECT_EQ(r.scan.single_hit_exts, c.exts);
    EXPECT_EQ(r.scan.chains_built, c.exts);
    const std::vector<MA*> mas = r.mas();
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
    auto setup = make_setup(135, 6, seeds);
    std::mt19937_64 rng(99);
    const std::string q = test_setup::random_letters(rng, 1500, "ACGTACGTACGTACGTACGTagN");
    const std::string t = test_setup::random_letters(rng, 1700, "ACGTACGTACGTACGTACGTagN");
    set_files(*setup, {q}, {t});
    if (lowercase_masked) {
      for (int64_t code = 16; code < 32; ++code) setup->seeds.seed_mask[code] = 1;
    }
    Strand r;
    r.out.score_threshold = 1000000;

    const SeedTable& table = setup->seeds;
    const SeqFile& first = setup->first_file;
    const SeqFile& second = setup->second_file;
    int64_t expected = 0;
    for (int64_t s = 0; s < table.motif_count; ++s) {
      const SeedLayout layout = seed_layout(table.gp_motif[s]);
      std::vector<int64_t> query_keys;
      for (int64_t i = 0; i + table.motif_span[s] <= first.size; ++i) {
        int64_t key = 0;
        if (seed_key(layout, table.seed_mask, first.data + i, &key)) query_keys.push_back(key);
      }
      std::sort(query_keys.begin(), query_keys.end());
      for (int64_t j = 0; j + table.motif_span[s] <= second.size; ++j) {
        int64_t key = 0;
        if (!seed_key(layout, table.seed_mask, second.data + j, &key)) continue;
        const auto range = std::equal_range(query_keys.begin(), query_keys.end(), key);
        expected += range.second - range.first;
      }
    }
    ASSERT_GT(expected, 1000);
    assemble(*setup, r);
    EXPECT_EQ(r.scan.single_hits, expected);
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
  p.query = test_setup::random_letters(rng, 10000);
  const std::string forward = mutate(rng, p.query.substr(3000, 2000));
  const std::string reverse = test_setup::reverse_complement(mutate(rng, p.query.substr(6000, 2000)));
  p.text = test_setup::random_letters(rng, text_length);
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
    auto setup = make_setup();
    set_files(*setup, {p.query}, {p.text});
    Strand r;
    r.out.score_threshold = 150;
    prepare(r, *setup, reverse);
    Assemble(*setup, r.index, records(r));
    if (reverse == 0) {
      expect_found(r.mas(), 3000, 5000, p.forward_at, p.forward_at + p.forward_length);
    } else {
      // q[6000,8000) is rc positions [2000,4000) of the 10 kb query.
      expect_found(r.mas(), 2000, 4000, p.reverse_at, p.reverse_at + p.reverse_length);
    }
  }
}

// Lists go to assembly threads at every 16384 positions; which ones, and so
// the MAs and their order, must not depend on how the threads ran. Under
// -c 1 the scan compares with a threshold the assembly may raise (-O).
TEST(Scan, RepeatedRunsGiveTheSameAlignments) {
  const Planted p = planted(77, 70000, 40000);
  struct Case {
    int64_t criterion, max_output;
  };
  for (const Case& c : {Case{2, 1000000}, Case{1, 3}}) {
    SCOPED_TRACE(c.criterion);
    Signature first_run;
    for (int run = 0; run < 4; ++run) {
      auto setup = make_setup();
      set_files(*setup, {p.query}, {p.text});
      setup->options.hit_criterion = c.criterion;
      setup->options.max_output = c.max_output;
      Strand r;
      r.out.score_threshold = 40;  // low enough to keep many small chance alignments too
      testing::internal::CaptureStderr();
      assemble(*setup, r);
      const std::string err = testing::internal::GetCapturedStderr();
      if (c.criterion == 1) {
        EXPECT_NE(err.find("-O limit reached"), std::string::npos);
        EXPECT_GT(r.scan.single_hit_exts, 0);
      }
      Signature signature;
      add_mas(r, &signature);
      signature.emplace_back(r.scan.single_hits, r.scan.single_hit_exts, r.scan.chains_built, r.out.align_tested,
                             r.out.score_threshold, 0);
      ASSERT_GT(signature.size(), 2u);
      if (run == 0) {
        first_run = signature;
      } else {
        EXPECT_EQ(signature, first_run) << "run " << run;
      }
    }
  }
}

// Wide tables (64-bit cells, for text chunks of 2^30 letters and more),
// narrow ones with 32-bit words and narrow ones with short words must find
// the same: here all three on one pair, by building a wide index although
// the text is short. The query is long enough for short words, the text
// for every block of them to move its base several times; the forward copy
// lies beyond the first moves, and the dense seeds make chance chains all
// along.
TEST(Scan, EveryTableWidthGivesTheSameAlignments) {
  std::mt19937_64 rng(91);
  Planted p;
  p.query = test_setup::random_letters(rng, 270000);
  p.text = test_setup::random_letters(rng, 120000);
  const std::string forward = mutate(rng, p.query.substr(100000, 3000));
  const std::string reverse = test_setup::reverse_complement(mutate(rng, p.query.substr(200000, 2000)));
  p.text.replace(70000, forward.size(), forward);
  p.text.replace(20000, reverse.size(), reverse);
  enum Width { kShort, kNarrow, kWide };
  const std::vector<std::string> dense = {"########", "##-#-####"};
  for (const bool dense_seeds : {false, true}) {
    for (int64_t criterion : {2, 1}) {
      SCOPED_TRACE(testing::Message() << "criterion " << criterion << (dense_seeds ? ", dense seeds" : ""));
      Signature by_width[3];
      for (const Width width : {kShort, kNarrow, kWide}) {
        auto setup = dense_seeds ? make_setup(135, 6, dense) : make_setup();
        set_files(*setup, {p.query}, {p.text});
        setup->options.hit_criterion = criterion;
        Strand r;
        r.out.score_threshold = 40;
        prepare(r, *setup, 0, width == kWide ? 1 : 0);
        ScanState s;
        ScanRecords rec = records(r);
        rec.short_words = width == kShort;
        begin_scan(s, *setup, r.index, rec, ScanVariant::kTwoFiles, r.scan.query_length);
        EXPECT_EQ(s.tables.wide, width == kWide);
        EXPECT_EQ(s.tables.short_words, width == kShort);
        const SeqFile& text = setup->second_file;
        scan_text(s, text.data, text.size, 0, text.size);
        end_scan(s);
        Signature& signature = by_width[width];
        add_mas(r, &signature);
        signature.emplace_back(r.scan.single_hits, r.scan.single_hit_exts, r.scan.chains_built, r.out.align_tested,
                               0, 0);
      }
      ASSERT_GT(by_width[kShort].size(), 2u);
      EXPECT_EQ(by_width[kShort], by_width[kNarrow]);
      EXPECT_EQ(by_width[kNarrow], by_width[kWide]);
    }
  }
}

// A batch split among several assembly threads gives the MAs, their order,
// the counters and the score classes of one thread. A seed of 12 bits on 20
// kb makes thousands of chance lists per batch, so batches do split; with a
// low -O limit within their reach they are split on trial, and the trials
// that would have raised the threshold are assembled again by one thread:
// both kinds occur here.
TEST(Scan, SplitBatchesGiveTheSameAlignmentsAsOneThread) {
  std::mt19937_64 rng(12);
  const std::string query = test_setup::random_letters(rng, 20000);
  std::string text = test_setup::random_letters(rng, 50000);
  text.replace(30000, 3000, mutate(rng, query.substr(8000, 3000)));
  struct Case {
    int64_t max_output;
    bool out_of_reach;  // the limit never within a batch's reach
  };
  for (const Case& c : {Case{1000000, true}, Case{20, false}}) {
    SCOPED_TRACE(c.max_output);
    Signature by_parts[2];
    for (int64_t parts : {1, 3}) {
      auto setup = make_setup(135, 6, {"######"});
      set_files(*setup, {query}, {text});
      setup->options.max_output = c.max_output;
      Strand r;
      r.out.score_threshold = 30;
      prepare(r, *setup);
      ScanState s;
      begin_two_file_scan(s, *setup, r, parts);
      testing::internal::CaptureStderr();
      scan_text(s, setup->second_file.data, setup->second_file.size, 0, setup->second_file.size);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(s.hand_over.split_batches > 0, parts > 1);
      EXPECT_EQ(s.hand_over.trials_kept > 0, parts > 1 && !c.out_of_reach);
      EXPECT_EQ(s.hand_over.trials_redone > 0, parts > 1 && !c.out_of_reach);
      EXPECT_EQ(r.out.score_threshold > 30, !c.out_of_reach);  // the low limit did raise it
      end_scan(s);
      Signature& signature = by_parts[parts > 1];
      add_mas(r, &signature);
      signature.emplace_back(r.scan.single_hits, r.scan.chains_built, r.out.align_tested, r.out.align_detected,
                             r.out.score_threshold, 0);
      for (int64_t cls = 0; cls < 64; ++cls) signature.emplace_back(cls, r.out.MAcount[cls], 0, 0, 0, 0);
    }
    ASSERT_GT(by_parts[0].size(), 64u + 10u);
    EXPECT_EQ(by_parts[0], by_parts[1]);
  }
}

// A short query chunk's batches are held back and assembled together (their
// extensions in lanes) instead of handed over one by one: the MAs, their
// order, the counters and the score classes must be those of the hand-over,
// by one thread or split, also when a low -O limit raises the threshold
// during the scan.
TEST(Scan, HeldBatchesGiveTheSameAlignmentsAsHandedOnes) {
  std::mt19937_64 rng(53);
  const std::string text = test_setup::random_letters(rng, 90000);
  // Short enough that most chains lie within an extension's room of an end.
  const std::string query = mutate(rng, text.substr(20000, 300)) + test_setup::random_letters(rng, 200) +
                            mutate(rng, text.substr(61000, 150));
  for (const int64_t max_output : {1000000, 40}) {
    SCOPED_TRACE(max_output);
    std::vector<Signature> signatures;
    for (const int mode : {0, 1, 2}) {  // held; handed to one thread; split among three
      auto setup = make_setup(135, 6, {"#######"});  // batches of a few dozen lists
      set_files(*setup, {query}, {text});
      setup->options.max_output = max_output;
      Strand r;
      r.out.score_threshold = 30;
      prepare(r, *setup);
      ScanState s;
      begin_two_file_scan(s, *setup, r, mode == 2 ? 3 : 1);
      EXPECT_TRUE(s.hold_batches);  // a short chunk under -c 2
      s.hold_batches = mode == 0;
      testing::internal::CaptureStderr();
      scan_text(s, setup->second_file.data, setup->second_file.size, 0, setup->second_file.size);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(s.lists_held > 300, mode == 0);  // more than one window's worth
      EXPECT_EQ(r.out.score_threshold > 30, max_output < 100);  // the low limit did raise it
      end_scan(s);
      Signature signature;
      add_mas(r, &signature);
      signature.emplace_back(r.scan.single_hits, r.scan.chains_built, r.out.align_tested, r.out.align_detected,
                             r.out.score_threshold, 0);
      for (int64_t cls = 0; cls < 64; ++cls) signature.emplace_back(cls, r.out.MAcount[cls], 0, 0, 0, 0);
      signatures.push_back(signature);
    }
    ASSERT_GT(signatures[0].size(), 64u + 5u);
    EXPECT_EQ(signatures[1], signatures[0]);
    EXPECT_EQ(signatures[2], signatures[0]);
  }
}

// Given a share of three threads, the scan takes its hits from a generator
// thread through a ring of blocks instead of walking the text itself. The
// MAs, their order and every counter must be those of the walk, in each
// scan variant, over text chunk ends and batch points, and under -c 1 with
// a low -O limit (the threshold the scan reads changes during the scan).
// Five-letter seeds give a few million hits: several laps of the ring. With
// a budget of two slots the generator must give its slot back while the
// ring is full and take it again; every slot is back at the end.
TEST(Scan, StreamedHitsGiveTheSameAlignmentsAsTheWalk) {
  std::mt19937_64 rng(31);
  const std::string query = test_setup::random_letters(rng, 40000);
  std::string text = test_setup::random_letters(rng, 120000);
  text.replace(30000, 3000, mutate(rng, query.substr(8000, 3000)));
  text.replace(70000, 3000, test_setup::reverse_complement(mutate(rng, query.substr(20000, 3000))));
  const std::string self = query + text.substr(0, 40000);
  struct Case {
    ScanVariant variant;
    int64_t criterion, max_output;
  };
  const Case cases[] = {{ScanVariant::kTwoFiles, 2, 1000000},
                        {ScanVariant::kTwoFiles, 1, 20},
                        {ScanVariant::kSelfForward, 2, 1000000},
                        {ScanVariant::kSelfReverse, 2, 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant) * 10 + c.criterion);
    Signature by_source[2];
    for (bool streamed : {false, true}) {
      auto setup = make_setup(20, 2, kFiveHashes);
      if (c.variant == ScanVariant::kTwoFiles) {
        set_files(*setup, {query}, {text.substr(0, 50000), text.substr(50000)});
      } else {
        set_files(*setup, {self}, {self});
      }
      setup->options.hit_criterion = c.criterion;
      setup->options.max_output = c.max_output;
      Strand r;
      r.out.score_threshold = 25;
      prepare(r, *setup, c.variant == ScanVariant::kSelfReverse ? 1 : 0);
      ThreadBudget budget;
      set_budget(budget, 2);
      ScanRecords scan_records = records(r, streamed ? 3 : 1);
      scan_records.budget = &budget;
      testing::internal::CaptureStderr();
      if (c.variant == ScanVariant::kTwoFiles) Assemble(*setup, r.index, scan_records);
      else if (c.variant == ScanVariant::kSelfForward) AssembleSelfForward(*setup, r.index, scan_records);
      else AssembleSelfReverse(*setup, r.index, setup->first_file.data, scan_records);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(budget.free_slots, 2);
      EXPECT_EQ(r.scan.text_pos, c.variant == ScanVariant::kTwoFiles ? 70000 : 80000);  // the last chunk's end
      Signature& signature = by_source[streamed];
      add_mas(r, &signature);
      signature.emplace_back(r.scan.single_hits, r.scan.single_hit_tests, r.scan.single_hit_exts,
                             r.scan.chains_built, r.out.align_tested, r.out.score_threshold);
      if (c.max_output < 1000000) {
        EXPECT_GT(r.out.score_threshold, 25);  // the limit was reached
      }
    }
    EXPECT_GT(std::get<0>(by_source[0].back()), 2 * kMaxStreamBlocks * kStreamBlockRecords);
    ASSERT_GT(by_source[0].size(), 10u);
    EXPECT_EQ(by_source[0], by_source[1]);
  }
}

// The ring is a sixth of the tables' bytes, held between its bounds.
TEST(Scan, StreamRingFollowsTheTables) {
  constexpr int64_t block = kStreamBlockRecords * static_cast<int64_t>(sizeof(HitRecord));
  const struct {
    int64_t table_bytes, blocks;
  } cases[] = {{0, kMinStreamBlocks},
               {6 * block * (kMinStreamBlocks - 1), kMinStreamBlocks},
               {6 * block * 99 + 2, 99},
               {6 * block * (kMaxStreamBlocks + 1), kMaxStreamBlocks}};
  for (const auto& c : cases) EXPECT_EQ(stream_blocks(c.table_bytes), c.blocks) << c.table_bytes;
}

// A query chunk of reads' length finds its hits through the text's index
// instead of walking every text chunk; where every text chunk is long enough
// its index keeps only the runs of its keys. The MAs, their order and every
// counter must be those of the walk: on both strands, with masked letters
// in the query and the text, with a text chunk too short to join (walked),
// with the default trimming, and under -c 1 with a low -O limit.
TEST(Scan, JoinedHitsGiveTheSameAlignmentsAsTheWalk) {
  std::mt19937_64 rng(47);
  const std::vector<std::string> text = {test_setup::random_letters(rng, 60000),
                                         test_setup::random_letters(rng, 50000),
                                         test_setup::random_letters(rng, 20000)};
  std::string query = mutate(rng, text[0].substr(10000, 1200)) + Ns(25) +
                      test_setup::reverse_complement(mutate(rng, text[1].substr(5000, 800))) +
                      mutate(rng, text[2].substr(100, 900));
  query.resize(3000, 'A');
  std::vector<std::string> masked_text = text;
  masked_text[0].replace(30000, 40, Ns(40));
  const std::vector<std::string> long_chunks = {masked_text[0], masked_text[1]};
  ASSERT_TRUE(joins_text_possible(3000, 50000));
  ASSERT_FALSE(joins_text_possible(3000, 20000));
  struct Case {
    const std::vector<std::string>* text;
    int64_t reverse, criterion, max_output;
    double trim;
  };
  const Case cases[] = {{&masked_text, 0, 2, 1000000, 0.0},
                        {&masked_text, 1, 2, 1000000, 0.001},
                        {&long_chunks, 0, 2, 1000000, 0.001},
                        {&long_chunks, 1, 1, 20, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text->size() << " chunks, strand " << c.reverse << ", -c " << c.criterion);
    // The walk, the join with the whole index, the join with runs only.
    std::vector<Signature> by_source;
    for (int source = 0; source < 3; ++source) {
      auto setup = make_setup(135, 6, {"#######", "##-#-###"});
      set_files(*setup, {query}, *c.text);
      setup->options.hit_criterion = c.criterion;
      setup->options.max_output = c.max_output;
      setup->options.trim = c.trim;
      if (source > 0) build_text_index(setup->seeds, setup->first_file, setup->second_file, true, &setup->text_index);
      EXPECT_EQ(setup->text_index.seed_count, source > 0 ? 2 : 0);
      const bool sparse = source == 2;
      if (sparse && !joins_every_text_chunk(setup->text_index, 3000)) continue;
      Strand r;
      r.out.score_threshold = 25;
      const SeqFile& first = setup->first_file;
      r.scan.query = (c.reverse ? first.data_rev : first.data);
      r.scan.query_length = first.chunksize[0];
      r.scan.reverse = c.reverse;
      build_chunk_index(setup->seeds, setup->options.trim, r.scan.query, r.scan.query_length, false, &r.index,
                        &r.scan.keys_removed, sparse);
      testing::internal::CaptureStderr();
      Assemble(*setup, r.index, records(r, 1));
      testing::internal::GetCapturedStderr();
      Signature signature;
      add_mas(r, &signature);
      signature.emplace_back(r.scan.single_hits, r.scan.single_hit_tests, r.scan.single_hit_exts,
                             r.scan.chains_built, r.out.align_tested, r.out.score_threshold);
      signature.emplace_back(r.scan.keys_removed, r.scan.text_pos, 0, 0, 0, 0);
      by_source.push_back(signature);
    }
    ASSERT_GT(by_source[0].size(), 10u);
    EXPECT_EQ(by_source.size(), c.text == &long_chunks ? 3u : 2u);
    for (size_t k = 1; k < by_source.size(); ++k) EXPECT_EQ(by_source[k], by_source[0]) << "source " << k;
  }
}

// Slots come in groups of 16 that keep their highest recorded position, and
// a hit skips the words of groups with nothing recent. A neighbour in the
// next or the previous group, at either end of the delta range, must still
// be found; one beyond delta must not.
TEST(Scan, NeighboursAcrossSlotGroupsAreFound) {
  struct Case {
    int64_t phase;  // D mod 16 (at the table's end: D - slots)
    int64_t shift;  // neighbour at D + shift
    int64_t back;   // its recorded end lies this far before the hit's
    bool found;
    bool at_table_end = false;  // the neighbourhood wraps around the table
  };
  // A neighbour is within rho on both sequences: on a higher diagonal the
  // query side is the nearer, so the shift counts against rho.
  const Case cases[] = {{15, +1, 20, true},   {0, -1, 20, true},    {12, +6, 20, true},  {3, -6, 20, true},
                        {15, +7, 20, false},  {0, -7, 20, false},   {0, -1, 135, true},  {0, -1, 136, false},
                        {15, +1, 134, true},  {15, +1, 135, false}, {12, +6, 129, true}, {12, +6, 130, false},
                        {-3, +6, 20, true, true}, {2, -6, 20, true, true}, {-1, +1, 20, true, true},
                        {0, -1, 20, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.phase << " " << c.shift << " " << c.back << " " << c.at_table_end);
    auto setup = make_setup(135, 6, kFiveHashes);
    std::mt19937_64 rng(5);
    set_files(*setup, {test_setup::random_letters(rng, 20000)}, {test_setup::random_letters(rng, 21000)});
    Strand r;
    prepare(r, *setup);
    ScanState s;
    begin_two_file_scan(s, *setup, r);
    s.t = setup->second_file.data;
    s.n = setup->second_file.size;
    const int64_t te = 20000;
    const int64_t d = (c.at_table_end ? s.tables.slots : 30000 - 30000 % 16) + c.phase;
    ASSERT_LT(d + 6, 2 * te);  // every shift unclamped
    set_slot(s, d + c.shift, te - c.back, nullptr);
    scan_hit(s, te - 5, te, s.D0 + te - d, d, 5);
    EXPECT_EQ(s.counters.chains_built, c.found ? 1 : 0);
    if (c.found) {
      const Tuple* head = s.chain.last->head;
      EXPECT_NE(head, nullptr);
      if (head != nullptr) {
        EXPECT_EQ(head->diag, d + c.shift);
        ASSERT_NE(head->next, nullptr);
        EXPECT_EQ(head->next->diag, d);
      }
    }
    finish_scan(s);
  }
}

// A slot may point at a tuple whose list has gone to the assembly while its
// diagonal's position is still recent: here with hand-set tables, as left by
// a hit that stretched a tuple of another list on the same diagonal. The
// hand-over clears such slots, so the next hit there starts a new list
// instead of touching the freed one; slots into kept lists stay.
TEST(Scan, HandedOverListsAreNeverReachedThroughTheTables) {
  auto setup = make_setup(135, 6, kFiveHashes);
  std::mt19937_64 rng(4);
  set_files(*setup, {test_setup::random_letters(rng, 20000)}, {test_setup::random_letters(rng, 21000)});
  Strand r;
  r.out.score_threshold = 1000000;
  prepare(r, *setup);

  ScanState s;
  begin_two_file_scan(s, *setup, r);
  s.t = setup->second_file.data;
  s.n = setup->second_file.size;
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
  s.chain.first->next = old_list;
  old_list->next = live_list;
  s.chain.last = live_list;
  set_slot(s, d, 20000, old_tuple);
  set_slot(s, d + 50, 19990, live_other);

  scan_batch(s, 16384);
  join_assembly(s);  // the old list is certainly freed now
  EXPECT_EQ(r.out.align_tested, 1);
  EXPECT_EQ(s.chain.first->next, live_list);
  EXPECT_EQ(slot_tuple(s, d), nullptr);
  EXPECT_EQ(slot_position(s, d), 20000);
  EXPECT_EQ(slot_tuple(s, d + 50), live_other);

  const int64_t te = 20003;
  scan_hit(s, te - 5, te, D0 + te - d, d, 5);
  EXPECT_EQ(s.counters.chains_built, 1);
  EXPECT_EQ(s.counters.single_hits, 1);
  EXPECT_NE(s.chain.last, live_list);
  EXPECT_EQ(live_list->next, s.chain.last);
  const Tuple* fresh = s.chain.last->head;
  EXPECT_EQ(fresh->end, te);
  EXPECT_EQ(fresh->size, 5 + 3);  // begun at min_span from the recorded 20000
  EXPECT_EQ(fresh->diag, d);
  EXPECT_EQ(fresh->next, nullptr);
  EXPECT_EQ(slot_tuple(s, d), fresh);
  EXPECT_EQ(slot_position(s, d), te);
  EXPECT_EQ(live_on_d->end, 20000);

  finish_scan(s);
  expect_returns_taken_back(r.out);
}

// diagonal_slots(query_length, rho 135, delta 6, wide): strictly above the
// reach, a multiple of 16 when narrow, a power of two when wide.
TEST(Scan, DiagonalSlotsLieJustAboveTheReach) {
  struct Case {
    int64_t query_length;
    bool wide;
    int64_t slots;
  };
  const Case cases[] = {
      {100, false, 16640},                   // 100 + 135 + 6 + 16388 = 16629
      {16640 - 16529, false, 16656},         // reach exactly 16640: strictly above
      {100, true, 32768},
      {32767 - 16529, true, 65536},          // reach exactly 32767
      {32766 - 16529, true, 32768},
      {3000000000, true, int64_t{1} << 32},  // beyond 32-bit arithmetic
      {int64_t{1} << 40, true, int64_t{1} << 41},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagonal_slots(c.query_length, 135, 6, c.wide), c.slots) << c.query_length << " wide " << c.wide;
  }
}
