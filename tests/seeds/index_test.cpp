#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/letter_codes.h"
#include "common/parameters.h"
#include "common/seed_table.h"
#include "seeds/index.h"
#include "seeds/motif.h"
#include "support/seed_reference.h"

namespace {

using seed_reference::codes;

struct Index {
  int64_t* first = nullptr;
  int64_t first_bytes = 0;
  int64_t* listcompress = nullptr;
  int64_t listcompress_bytes = 0;
  ~Index() {
    std::free(first);
    std::free(listcompress);
  }
  std::vector<int64_t> occurrences(int64_t key) const {
    return std::vector<int64_t>(listcompress + first[key], listcompress + first[key + 1]);
  }
};

// The seed table, trim and trim counter a chunk worker would hand in.
struct IndexInputs {
  IndexInputs() { set_default_motifs(seeds); }
  SeedTable seeds;
  double trim = Parameters{}.trim;
  int64_t keys_removed = 0;
};

// Installs `patterns` as the seed table.
void use_seeds(SeedTable& seeds, const std::vector<std::string>& patterns) {
  for (auto& pattern : seeds.gp_motif) pattern.clear();
  seeds.motif_count = static_cast<int64_t>(patterns.size());
  for (size_t s = 0; s < patterns.size(); ++s) seeds.gp_motif[s] = patterns[s];
  initialise_motif(seeds);
}

void build(const std::string& letters, int64_t seed, Index* index, IndexInputs* in) {
  std::vector<int8_t> x = codes(letters);
  EXPECT_EQ(CreateKeyList(in->seeds, in->trim, x.data(), static_cast<int64_t>(x.size()), seed, &index->first,
                          &index->first_bytes, &index->listcompress, &index->listcompress_bytes, &in->keys_removed),
            0);
}

// Low-complexity rule stated on the key's digits: a key is excluded when some
// one- or two-letter alphabet {a, b} explains every digit ('#' digit in
// {a, b}, '@' digit in {a mod 2, b mod 2}).
bool excluded_by_rule(const std::string& pattern, int64_t weight, int64_t key) {
  std::vector<int64_t> digits;  // most significant first
  std::vector<char> kinds;
  int64_t rest = key;
  for (auto it = pattern.rbegin(); it != pattern.rend(); ++it) {
    if (*it == '#') { digits.insert(digits.begin(), rest % 4); rest /= 4; kinds.insert(kinds.begin(), '#'); }
    if (*it == '@') { digits.insert(digits.begin(), rest % 2); rest /= 2; kinds.insert(kinds.begin(), '@'); }
  }
  auto explained = [&](int64_t a, int64_t b) {
    for (size_t i = 0; i < digits.size(); ++i) {
      if (kinds[i] == '#' && digits[i] != a && digits[i] != b) return false;
      if (kinds[i] == '@' && digits[i] != a % 2 && digits[i] != b % 2) return false;
    }
    return true;
  };
  if (weight > 11) {
    for (int64_t a = 0; a < 4; ++a)
      if (explained(a, a)) return true;
  }
  if (weight > 15) {
    for (int64_t a = 0; a < 4; ++a)
      for (int64_t b = a + 1; b < 4; ++b)
        if (explained(a, b)) return true;
  }
  return false;
}

class IndexTest : public ::testing::Test {
 protected:
  void use_seeds(const std::vector<std::string>& patterns) { ::use_seeds(f.seeds, patterns); }
  IndexInputs f;
};

// Whole index against a map built from the definition (trim 0), for seeds of
// every exclusion class, on random chunks with masked letters.
TEST_F(IndexTest, MatchesReferenceOnRandomChunks) {
  // Spans 4 to 33: the last seed is longer than the 32 letters a packed
  // window holds.
  use_seeds({"#@-#", "##-@#-##", "###@-@###", "####-####", "###-#@-##@##", "@#" + std::string(29, '-') + "#",
             "#@" + std::string(30, '-') + "@"});
  f.trim = 0.0;
  uint64_t state = 99;
  const std::string alphabet = "ACGTACGTACGTacgtRYUNK";
  const SeedTable& seeds = f.seeds;
  for (int64_t s = 0; s < seeds.motif_count; ++s) {
    const std::string& pattern = seeds.gp_motif[s];
    const int64_t V = int64_t{1} << seeds.motif_weight[s];
    for (int round = 0; round < 3; ++round) {
      std::string letters;
      const int64_t length = 3000 + 1000 * round;
      for (int64_t i = 0; i < length; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Runs of one or two letters now and then, so the exclusions matter.
        letters += alphabet[(state >> 33) % alphabet.size()];
      }
      letters += std::string(40, 'C') + std::string(30, 'a') + "ACACCAACCCAAACACAACCA" + "GTTGTGGTGTG";

      std::map<int64_t, std::vector<int64_t>> expected;
      for (int64_t i = 0; i + seeds.motif_span[s] <= static_cast<int64_t>(letters.size()); ++i) {
        int64_t key;
        if (!seed_reference::key(pattern, letters.substr(i), &key)) continue;
        if (excluded_by_rule(pattern, seeds.motif_weight[s], key)) continue;
        expected[key].push_back(i + seeds.motif_span[s]);
      }

      Index index;
      build(letters, s, &index, &f);
      int64_t total = 0;
      for (auto& [key, ends] : expected) total += static_cast<int64_t>(ends.size());
      ASSERT_EQ(index.first_bytes, (V + 1) * 8);
      ASSERT_EQ(index.listcompress_bytes, (total + 1) * 8);
      ASSERT_EQ(index.first[V], total);
      for (int64_t k = 0; k < V; ++k) {
        auto it = expected.find(k);
        const std::vector<int64_t> want = it == expected.end() ? std::vector<int64_t>{} : it->second;
        ASSERT_EQ(index.occurrences(k), want) << pattern << " key " << k;
      }
    }
  }
  EXPECT_EQ(f.keys_removed, 0);
}

TEST_F(IndexTest, OccurrencesOfOneKeyInAscendingOrder) {
  use_seeds({"###"});
  // Ends 14, 27 and 90 for "GAT"; the rest never spells it.
  std::string letters(100, 'C');
  for (int64_t end : {90, 14, 27}) letters.replace(static_cast<size_t>(end - 3), 3, "GAT");
  Index index;
  build(letters, 0, &index, &f);
  const int64_t gat = 2 * 16 + 0 * 4 + 3;
  EXPECT_EQ(index.occurrences(gat), (std::vector<int64_t>{14, 27, 90}));
  // Weight 6: poly-C stays indexed. C runs of 11, 10, 60 and 10 letters
  // hold 9 + 8 + 58 + 8 placements of "CCC".
  EXPECT_EQ(index.occurrences(21).size(), 83u);
}

TEST_F(IndexTest, ExclusionsByWeightClass) {
  auto repeat = [](const std::string& word) {
    std::string letters;
    while (letters.size() < 200) letters += word;
    return letters;
  };
  struct Case {
    std::string pattern;
    std::string chunk;
    bool indexed;
  };
  const Case cases[] = {
      {"#####@", repeat("A"), true},       // 11 bits: nothing excluded
      {"#####@", repeat("AC"), true},
      {"######", repeat("A"), false},      // 12 bits: one-letter words only
      {"######", repeat("T"), false},
      {"######", repeat("AC"), true},
      {"#######@", repeat("GT"), true},    // 15 bits
      {"########", repeat("C"), false},    // 16 bits: two-letter alphabets as well
      {"########", repeat("AC"), false},
      {"########", repeat("CT"), false},
      {"########", repeat("GTTG"), false},
      {"########", repeat("ACG"), true},
      // One placement each: a G under '@' has the key of an A there, so the
      // word still counts as one over {A, C}; under '#' it does not.
      {"#@#######", "AGCCCCACA", false},  // 17 bits
      {"##@######", "AGCCCCACA", true},
  };
  for (const Case& c : cases) {
    use_seeds({c.pattern});
    Index index;
    build(c.chunk, 0, &index, &f);
    EXPECT_EQ(index.first[int64_t{1} << f.seeds.motif_weight[0]] > 0, c.indexed) << c.pattern << " " << c.chunk;
  }
}

// The first default seed is not symmetric: poly-C must be excluded under its
// own key, and a poly-C word under its key only.
TEST_F(IndexTest, PolyCKeyOfDefaultSeedIsExcluded) {
  std::string letters = std::string(60, 'C') + "ACGTTGCAAGTCAGGATCCAGT";
  Index index;
  build(letters, 0, &index, &f);
  int64_t poly_c = 0;
  ASSERT_TRUE(seed_reference::key(f.seeds.gp_motif[0], std::string(12, 'C'), &poly_c));
  // '#' C is 01, '@' C is 1: 01 01 01 | 01 | 1 | 01 01 | 1 | 01 01, not the
  // 18-bit 0101...01 that a symmetric reading would give.
  EXPECT_EQ(poly_c, 0b010101011010110101);
  EXPECT_TRUE(index.occurrences(poly_c).empty());
  EXPECT_EQ(index.first[poly_c + 1], index.first[poly_c]);
  // Placements over the mixed tail are indexed.
  EXPECT_GT(index.first[int64_t{1} << 18], 0);
}

TEST_F(IndexTest, AllNChunkHasNoOccurrence) {
  Index index;
  build(std::string(500, 'N'), 1, &index, &f);
  const int64_t V = int64_t{1} << 18;
  EXPECT_EQ(index.first[V], 0);
  EXPECT_EQ(index.listcompress_bytes, 8);
  for (int64_t k = 0; k <= V; ++k) ASSERT_EQ(index.first[k], 0);
}

TEST_F(IndexTest, ChunkShorterThanSpanHasNoOccurrence) {
  Index index;
  build("ACGTACGTAC", 0, &index, &f);
  EXPECT_EQ(index.first[int64_t{1} << 18], 0);
}

TEST_F(IndexTest, LowercaseIsMaskedOnlyWhenAsked) {
  use_seeds({"##"});
  Index plain;
  build("acgt", 0, &plain, &f);
  EXPECT_EQ(plain.first[16], 3);
  for (int c = 16; c < 32; ++c) f.seeds.seed_mask[c] = 1;
  Index masked;
  build("acGT", 0, &masked, &f);
  EXPECT_EQ(masked.first[16], 1);
  EXPECT_EQ(masked.occurrences(2 * 4 + 3), (std::vector<int64_t>{4}));
}

// Seed "#": V = 4 keys, sqrt(V) = 2, Z = 4 - 2 * trim. Counts A 100
// (class 6), C 10 (class 3), G 3 (class 1), T 1 (class 0): running sums 1, 2,
// 3, 4 over classes 0, 1, 3, 6. The threshold class is the first whose sum
// exceeds Z; keys with counts above its top (2^(l+1) - 1) go.
TEST_F(IndexTest, TrimRemovesWholeTopClasses) {
  use_seeds({"#"});
  const std::string letters = std::string(100, 'A') + std::string(10, 'C') + "GGG" + "T";
  struct Case {
    double trim;
    std::vector<int64_t> kept_counts;  // A, C, G, T
    int64_t removed;
  };
  const Case cases[] = {
      {0.0, {100, 10, 3, 1}, 0},   // Z = 4: nothing passes
      {0.001, {100, 10, 3, 1}, 0}, // Z = 3.998: class 6 (top 127)
      {0.4, {100, 10, 3, 1}, 0},   // Z = 3.2: class 6
      {0.6, {0, 10, 3, 1}, 1},     // Z = 2.8: class 3, top 15
      {1.1, {0, 0, 3, 1}, 2},      // Z = 1.8: class 1, top 3
      {1.6, {0, 0, 0, 1}, 3},      // Z = 0.8: class 0, top 1
      {50.0, {0, 0, 0, 1}, 3},     // Z < 0: class 0
  };
  for (const Case& c : cases) {
    IndexInputs g;
    ::use_seeds(g.seeds, {"#"});
    g.trim = c.trim;
    Index index;
    build(letters, 0, &index, &g);
    int64_t total = 0;
    for (int64_t k = 0; k < 4; ++k) {
      EXPECT_EQ(static_cast<int64_t>(index.occurrences(k).size()), c.kept_counts[k]) << c.trim << " key " << k;
      total += c.kept_counts[k];
    }
    EXPECT_EQ(index.first[4], total) << c.trim;
    EXPECT_EQ(index.listcompress_bytes, (total + 1) * 8) << c.trim;
    EXPECT_EQ(g.keys_removed, c.removed) << c.trim;
  }
  // The kept occurrences are still the right ones.
  f.trim = 1.1;
  Index index;
  build(letters, 0, &index, &f);
  EXPECT_EQ(index.occurrences(2), (std::vector<int64_t>{111, 112, 113}));
  EXPECT_EQ(index.occurrences(3), (std::vector<int64_t>{114}));
}

TEST_F(IndexTest, DefaultTrimKeepsRepeatedKeysAndCountsAcrossChunks) {
  std::string letters;
  for (int i = 0; i < 1000; ++i) letters += "ACGT";
  for (int64_t s = 0; s < 2; ++s) {
    Index index;
    build(letters, s, &index, &f);
    EXPECT_EQ(index.first[int64_t{1} << 18], 4000 - f.seeds.motif_span[s] + 1);
  }
  EXPECT_EQ(f.keys_removed, 0);
  // keys_removed accumulates over calls.
  use_seeds({"#"});
  f.trim = 1.1;
  for (int round = 0; round < 2; ++round) {
    Index index;
    build(std::string(100, 'A') + std::string(10, 'C') + "GGGT", 0, &index, &f);
  }
  EXPECT_EQ(f.keys_removed, 4);
}

TEST_F(IndexTest, EmptyAndJokerOnlySeeds) {
  use_seeds({"", "--"});
  Index empty;
  build("ACGT", 0, &empty, &f);
  EXPECT_EQ(empty.occurrences(0), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  Index jokers;
  build("ACNTG", 1, &jokers, &f);
  EXPECT_EQ(jokers.occurrences(0), (std::vector<int64_t>{2, 5}));
}

// The scan's index holds, for every seed in table order, the occurrences
// CreateKeyList lists, in narrow cells or 64-bit ones, and counts the trimmed
// keys once per seed. At 4096 letters the last end needs one bit more than
// every other.
TEST_F(IndexTest, ChunkIndexHoldsEverySeedsKeyList) {
  use_seeds({"#", "##-@", "###-#@-##@##"});
  f.trim = 1.1;
  for (const size_t length : {size_t{5300}, size_t{4096}}) {
    SCOPED_TRACE(testing::Message() << length << " letters");
    std::mt19937_64 rng(5);
    std::string letters = std::string(300, 'A');
    const std::string alphabet = "ACGTacgtN";
    while (letters.size() + 1 < length) letters += alphabet[rng() % alphabet.size()];
    letters += 'C';
    const std::vector<int8_t> x = codes(letters);
    const int64_t n = static_cast<int64_t>(x.size());

    std::vector<Index> lists(3);
    IndexInputs reference;
    ::use_seeds(reference.seeds, {"#", "##-@", "###-#@-##@##"});
    reference.trim = f.trim;
    for (int64_t s = 0; s < 3; ++s) build(letters, s, &lists[static_cast<size_t>(s)], &reference);
    ASSERT_GT(reference.keys_removed, 0);

    // Without a budget the seeds are indexed one after the other; with one,
    // the later seeds on threads of their own (all slots back at the end).
    struct Case {
      bool wide;
      int64_t slots;  // 0: no budget
    };
    for (const Case& c : {Case{false, 0}, Case{true, 0}, Case{false, 3}, Case{true, 2}}) {
      const bool wide = c.wide;
      SCOPED_TRACE(testing::Message() << "wide " << wide << ", slots " << c.slots);
      ChunkIndex index;
      int64_t removed = 0;
      ThreadBudget budget;
      set_budget(budget, c.slots);
      build_chunk_index(f.seeds, f.trim, x.data(), n, wide, &index, &removed, false, c.slots > 0 ? &budget : nullptr);
      EXPECT_EQ(budget.free_slots, c.slots);
      EXPECT_EQ(index.wide, wide);
      EXPECT_EQ(removed, reference.keys_removed);
      ASSERT_EQ(index.seeds.size(), 3u);
      for (size_t s = 0; s < 3; ++s) {
        const ScanSeed& seed = index.seeds[s];
        EXPECT_EQ(seed.layout.span, f.seeds.motif_span[s]);
        EXPECT_EQ(seed.layout.weight, f.seeds.motif_weight[s]);
        const int64_t V = int64_t{1} << f.seeds.motif_weight[s];
        if (wide) {
          ASSERT_NE(seed.first64, nullptr);
          EXPECT_EQ(seed.first_cells, nullptr);
        } else {
          ASSERT_NE(seed.first_cells, nullptr);
          EXPECT_EQ(seed.first64, nullptr);
        }
        for (int64_t k = 0; k <= V; ++k) {
          const int64_t first = wide ? seed.first64[k] : narrow_first(seed).at(k);
          ASSERT_EQ(first, lists[s].first[k]) << s << " key " << k;
        }
        if (!wide) {
          EXPECT_EQ(seed.blocks, 1);
        }
        for (int64_t o = 0; o < lists[s].first[V]; ++o) {
          const int64_t end = wide ? seed.occ64[o] : narrow_cells(seed).at(o);
          ASSERT_EQ(end, lists[s].listcompress[o]) << s << " occurrence " << o;
        }
      }
    }
  }
}

// A chunk of 2^24 letters or more: each key's runs in the narrow blocks,
// their ends with the block's high part, are the wide index's run. At
// exactly 2^24 letters only the last placement ends in the second block.
TEST_F(IndexTest, NarrowBlocksHoldTheWideRuns) {
  use_seeds({"###-#@-##@##"});
  f.trim = Parameters{}.trim;
  for (const int64_t extra : {int64_t{0}, int64_t{3000}}) {
    SCOPED_TRACE(testing::Message() << "2^24 + " << extra << " letters");
    std::mt19937_64 rng(29);
    std::string letters((int64_t{1} << kCellBlockBits) + extra, 'A');
    for (char& c : letters) c = "ACGT"[rng() % 4];
    const std::vector<int8_t> x = codes(letters);
    const int64_t n = static_cast<int64_t>(x.size());
    ChunkIndex narrow, wide;
    int64_t removed_narrow = 0, removed_wide = 0;
    build_chunk_index(f.seeds, f.trim, x.data(), n, false, &narrow, &removed_narrow);
    build_chunk_index(f.seeds, f.trim, x.data(), n, true, &wide, &removed_wide);
    EXPECT_EQ(removed_narrow, removed_wide);
    const ScanSeed& ns = narrow.seeds[0];
    const ScanSeed& ws = wide.seeds[0];
    ASSERT_EQ(ns.blocks, 2);
    ASSERT_EQ(ns.bits, kCellBlockBits);
    const NarrowCells cells = narrow_cells(ns);
    int64_t in_second = 0;  // ends in the second block
    for (int64_t k = 0; k < (int64_t{1} << ns.layout.weight); ++k) {
      const CellsFrom bounds{narrow_first(ns), 2 * k};
      ASSERT_EQ(bounds[0], ws.first64[k]) << "key " << k;
      ASSERT_EQ(bounds[2], ws.first64[k + 1]) << "key " << k;
      for (int64_t b = 0; b < 2; ++b) {
        for (int64_t i = bounds[b]; i < bounds[b + 1]; ++i) {
          ASSERT_EQ((b << kCellBlockBits) + cells.at(i), ws.occ64[i]) << "key " << k << " cell " << i;
        }
      }
      in_second += bounds[2] - bounds[1];
    }
    if (extra == 0) {
      EXPECT_EQ(in_second, 1);
    } else {
      EXPECT_GT(in_second, 0);
    }
  }
}

using IndexDeathTest = IndexTest;

TEST_F(IndexDeathTest, KeyTooWideForATableFailsWithAllocationMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::string& pattern : {std::string(32, '#'), std::string(31, '#'), std::string(30, '#') + "@@"}) {
    use_seeds({pattern});
    EXPECT_EXIT(
        {
          Index index;
          build(std::string(100, 'A') + "CGT", 0, &index, &f);
        },
        ::testing::ExitedWithCode(1),
        "^\\* Allocation Error :\"first\", function \"CreateKeyList\\(\\)\"\n  seed\\[0\\] of weight 6[24] bits needs a key "
        "table of 2\\^6[24] \\+ 1 cells \\(about 2\\^6[57] bytes\\)\n$")
        << pattern;
  }
}

}  // namespace

// The sparse key list of a short chunk holds exactly the non-empty runs of
// CreateKeyList's table, key by key, and trims and counts the same keys:
// seeds of every exclusion class, low-complexity runs, masked letters, and
// trims from none to one that removes every repeated key.
TEST_F(IndexTest, SparseKeyListHoldsTheTablesRuns) {
  use_seeds({"#@-#", "##-@#-##", "###@-@###", "####-####", "###-#@-##@##", "@#" + std::string(29, '-') + "#"});
  std::mt19937_64 rng(17);
  const std::string alphabet = "ACGTACGTACGTacgtN";
  int64_t trimmed = 0;  // keys the strongest trim removed: the trimming is exercised
  for (const double trim : {0.0, Parameters{}.trim, 50.0}) {
    for (const size_t length : {150, 2000}) {
      std::string letters;
      for (size_t i = 0; i < length; ++i) letters += alphabet[rng() % alphabet.size()];
      letters += std::string(30, 'C') + "ACACCAACCCAAACACAACCA" + letters.substr(0, 60);
      const std::vector<int8_t> x = codes(letters);
      f.trim = trim;
      for (int64_t s = 0; s < f.seeds.motif_count; ++s) {
        SCOPED_TRACE(testing::Message() << "trim " << trim << " length " << length << " seed " << s);
        Index table;
        int64_t removed_by_table = 0, removed_sparse = 0;
        f.keys_removed = 0;
        build(letters, s, &table, &f);
        removed_by_table = f.keys_removed;
        std::vector<KeyRun> runs;
        std::vector<int64_t> ends;
        CreateSparseKeyList(f.seeds, trim, x.data(), static_cast<int64_t>(x.size()), s, &runs, &ends,
                            &removed_sparse);
        EXPECT_EQ(removed_sparse, removed_by_table);
        if (trim == 50.0) trimmed += removed_by_table;
        size_t next = 0;
        for (int64_t k = 0; k < (int64_t{1} << f.seeds.motif_weight[s]); ++k) {
          const std::vector<int64_t> want = table.occurrences(k);
          if (want.empty()) continue;
          ASSERT_LT(next, runs.size()) << "key " << k;
          ASSERT_EQ(runs[next].key, k);
          EXPECT_EQ(std::vector<int64_t>(ends.begin() + runs[next].begin, ends.begin() + runs[next].end), want);
          ++next;
        }
        EXPECT_EQ(next, runs.size());
      }
    }
  }
  EXPECT_GT(trimmed, 0);
}
