/*
 * Turns seed patterns into integer keys and checks the seed table fields derived from them:
 * weight, span, order, mask and delta shifts. The fixture's table starts from the defaults, and
 * use() can then swap in other patterns and derive their fields again. key_of() goes from a stored
 * pattern through its layout and the table's mask to a key, so changing seed_mask between two
 * calls changes which placements have a key. Expected keys are either worked out by hand or taken
 * from seed_reference, and the random test also compares them with keys read from a packed window.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/letter_codes.h"
#include "seeds/motif.h"
#include "support/seed_reference.h"

namespace {

using seed_reference::codes;

bool reference_key(const std::string& pattern, const std::string& letters, int64_t* key) {
  return seed_reference::key(pattern, letters, key);
}

// Each test builds its own seed table: the defaults, then what it changes.
class MotifTest : public ::testing::Test {
 protected:
  void SetUp() override { set_default_motifs(seeds); }

  // All slots are emptied first, so a shorter list leaves no pattern behind from a longer one.
  // initialise_motif then sorts by span, so an index used afterwards means the sorted position,
  // not the position in `patterns`. The mask is not reset here.
  void use(const std::vector<std::string>& patterns) {
    for (auto& pattern : seeds.gp_motif) pattern.clear();
    for (size_t s = 0; s < patterns.size(); ++s) seeds.gp_motif[s] = patterns[s];
    seeds.motif_count = static_cast<int64_t>(patterns.size());
    initialise_motif(seeds);
  }

  // Key of seed s of the table on x, through the table's own mask.
  bool key_of(int64_t s, const int8_t* x, int64_t* out) const {
    // The layout is rebuilt from the stored pattern on each call, so a key always follows the
    // current table. x must hold at least the seed's span of letters, since letters under jokers
    // are checked against the mask too.
    return seed_key(seed_layout(seeds.gp_motif[s]), seeds.seed_mask, x, out);
  }

  SeedTable seeds;
};

TEST_F(MotifTest, Defaults) {
  EXPECT_EQ(seeds.motif_count, 2);
  EXPECT_EQ(seeds.gp_motif[0], "###-#@-##@##");
  EXPECT_EQ(seeds.gp_motif[1], "###--#-#--#-###");
  // A '#' counts two bits and an '@' one: eight '#' and two '@' give 16 + 2 = 18, and the second
  // seed's nine '#' give 18 as well.
  EXPECT_EQ(seeds.motif_weight[0], 18);
  EXPECT_EQ(seeds.motif_weight[1], 18);
  EXPECT_EQ(seeds.motif_span[0], 12);
  EXPECT_EQ(seeds.motif_span[1], 15);
  EXPECT_EQ(seeds.min_span, 12);
  EXPECT_EQ(seeds.max_span, 15);
  for (int c = 0; c < kLetterCodes; ++c) EXPECT_EQ(seeds.seed_mask[c], kDefaultSeedMask[c]) << c;
}

// Defaults put back what an earlier use of the same table changed.
TEST_F(MotifTest, DefaultsReplaceEverything) {
  // Three patterns fill slot 2, which the two defaults do not use, so the test can tell whether
  // that slot is emptied again.
  use({"#", "##", "###"});
  seeds.seed_mask[16] = 1;
  set_default_motifs(seeds);
  EXPECT_EQ(seeds.motif_count, 2);
  EXPECT_EQ(seeds.gp_motif[0], "###-#@-##@##");
  EXPECT_EQ(seeds.gp_motif[2], "");
  EXPECT_EQ(seeds.seed_mask[16], 0);
  EXPECT_EQ(seeds.min_span, 12);
}

TEST_F(MotifTest, JokersNormalisedWeightAndSpan) {
  use({"#x@_", "", "--"});
  // Sorted by span: "" (0), "--" (2), "#-@-" (4).
  EXPECT_EQ(seeds.gp_motif[0], "");
  EXPECT_EQ(seeds.gp_motif[1], "--");
  EXPECT_EQ(seeds.gp_motif[2], "#-@-");
  // 'x' and '_' both become '-'. The weight is 2 for '#' plus 1 for '@', while the span of 4 also
  // counts the trailing joker.
  EXPECT_EQ(seeds.motif_weight[2], 3);
  EXPECT_EQ(seeds.motif_span[2], 4);
  EXPECT_EQ(seeds.motif_weight[0], 0);
  EXPECT_EQ(seeds.motif_span[0], 0);
  EXPECT_EQ(seeds.min_span, 0);
  EXPECT_EQ(seeds.max_span, 4);
}

TEST_F(MotifTest, SortIsStableByAscendingSpan) {
  use({"###############",    // 15
       "#@##########",       // 12, given first
       "@@@@@@@@@@@@",       // 12, given second
       "##@##@##@##@##"});   // 14
  EXPECT_EQ(seeds.gp_motif[0], "#@##########");
  EXPECT_EQ(seeds.gp_motif[1], "@@@@@@@@@@@@");
  EXPECT_EQ(seeds.gp_motif[2], "##@##@##@##@##");
  EXPECT_EQ(seeds.gp_motif[3], "###############");
  // In sorted order: 11 * 2 + 1 = 23, 12 * 1 = 12, 10 * 2 + 4 = 24 and 15 * 2 = 30. The two seeds
  // of span 12 keep their given order although the second weighs less, so weight plays no part in
  // the sort.
  const int64_t weights[] = {23, 12, 24, 30};
  const int64_t spans[] = {12, 12, 14, 15};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(seeds.motif_weight[s], weights[s]) << s;
    EXPECT_EQ(seeds.motif_span[s], spans[s]) << s;
  }
  EXPECT_EQ(seeds.min_span, 12);
  EXPECT_EQ(seeds.max_span, 15);
}

// Every call builds the table of its delta: a second search in the same
// process with another delta must not walk the first one's table.
TEST_F(MotifTest, DeltaShiftOrderAndEachCallBuildsItsOwnTable) {
  initialise_deltashift(seeds, 2);
  EXPECT_EQ(seeds.gv_delta_shift, (std::vector<int64_t>{0, -1, 1, -2, 2}));
  initialise_deltashift(seeds, 4);
  EXPECT_EQ(seeds.gv_delta_shift, (std::vector<int64_t>{0, -1, 1, -2, 2, -3, 3, -4, 4}));
  initialise_deltashift(seeds, 1);
  EXPECT_EQ(seeds.gv_delta_shift, (std::vector<int64_t>{0, -1, 1}));
  initialise_deltashift(seeds, 0);
  EXPECT_EQ(seeds.gv_delta_shift, std::vector<int64_t>{0});

  SeedTable other;
  set_default_motifs(other);
  initialise_deltashift(other, 3);
  // A delta of d gives 2d + 1 shifts, here 2 * 3 + 1 = 7. Filling this table must leave the other
  // one at its single shift 0.
  EXPECT_EQ(other.gv_delta_shift.size(), 7u);
  EXPECT_EQ(seeds.gv_delta_shift, std::vector<int64_t>{0});
}

TEST_F(MotifTest, LayoutListsTheLettersThePatternLooksAt) {
  const SeedLayout layout = seed_layout("#-@--#@");
  EXPECT_EQ(layout.span, 7);
  EXPECT_EQ(layout.weight, 6);
  // Offsets and bits run in parallel and skip jokers: '#' at 0 and 5 with two bits, '@' at 2 and 6
  // with one, which add up to the weight of 6.
  EXPECT_EQ(layout.offsets, (std::vector<int64_t>{0, 2, 5, 6}));
  EXPECT_EQ(layout.bits, (std::vector<uint32_t>{2, 1, 2, 1}));
  const SeedLayout jokers = seed_layout("---");
  EXPECT_EQ(jokers.span, 3);
  EXPECT_EQ(jokers.weight, 0);
  EXPECT_TRUE(jokers.offsets.empty());
}

TEST_F(MotifTest, DefaultFirstSeedKeyValue) {
  // "###-#@-##@##" on ACGTACGTACGT: '#' A C G, joker T, '#' A, '@' C(1),
  // joker G, '#' T A, '@' C(1), '#' G T.
  // bits: 00 01 10 | 00 | 1 | 11 00 | 1 | 10 11
  int64_t key = -1;
  std::vector<int8_t> x = codes("ACGTACGTACGT");
  ASSERT_TRUE(key_of(0, x.data(), &key));
  EXPECT_EQ(key, 0b000110001110011011);
}

TEST_F(MotifTest, KeyChangesOnlyWhereThePatternLooks) {
  const std::string base = "ACGTACGTACGTAAGG";
  std::vector<int8_t> x = codes(base);
  int64_t base_key = 0;
  ASSERT_TRUE(key_of(0, x.data(), &base_key));

  struct Case {
    int position;
    char letter;
    bool same;
  };
  // Position 5 is '@' (holds C): T is a transition, A a transversion.
  // Position 3 and 6 are jokers. Positions 0, 4, 11 are '#'.
  const Case cases[] = {
      {5, 'T', true},  {5, 'Y', true},  {5, 'A', false}, {5, 'G', false},
      {3, 'A', true},  {3, 'C', true},  {6, 'T', true},  {0, 'C', false},
      {0, 'G', false}, {4, 'T', false}, {11, 'A', false}, {0, 'a', true},
      {1, 'c', true},  {2, 'U', false}, {3, 'u', true},
  };
  for (const Case& c : cases) {
    std::string s = base;
    s[c.position] = c.letter;
    std::vector<int8_t> y = codes(s);
    int64_t key = 0;
    // A key must exist even where it differs from the base, so a changed letter is told apart from
    // a masked one.
    ASSERT_TRUE(key_of(0, y.data(), &key)) << c.position << c.letter;
    EXPECT_EQ(key == base_key, c.same) << c.position << c.letter;
  }
}

TEST_F(MotifTest, AtPositionTransitionClasses) {
  // The single bit is the low bit of the two-bit letter value: A 0 and G 2 give 0, C 1 and T 3
  // give 1. R and Y keep a key here because the default mask lets them through.
  use({"@"});
  for (char l : std::string("AGRagr")) {
    int64_t key = -1;
    std::vector<int8_t> x = codes(std::string(1, l));
    ASSERT_TRUE(key_of(0, x.data(), &key));
    EXPECT_EQ(key, 0) << l;
  }
  for (char l : std::string("CTUYctuy")) {
    int64_t key = -1;
    std::vector<int8_t> x = codes(std::string(1, l));
    ASSERT_TRUE(key_of(0, x.data(), &key));
    EXPECT_EQ(key, 1) << l;
  }
}

TEST_F(MotifTest, KeysMatchReferenceOnRandomPlacements) {
  use({"#@-#@@#--#", "###--#-#--#-###",
       "################################"});  // weight 64: all bits used
  // A fixed start value makes the letters the same on every run. The unsigned multiplication
  // wraps, which is well defined.
  uint64_t state = 12345;
  const std::string alphabet = "ACGTRYU";
  for (int trial = 0; trial < 2000; ++trial) {
    for (int64_t s = 0; s < seeds.motif_count; ++s) {
      std::string letters;
      for (int64_t i = 0; i < seeds.motif_span[s]; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        letters += alphabet[(state >> 33) % alphabet.size()];
      }
      std::vector<int8_t> x = codes(letters);
      int64_t key = -1, expected = -2;
      ASSERT_TRUE(reference_key(seeds.gp_motif[s], letters, &expected));
      ASSERT_TRUE(key_of(s, x.data(), &key));
      ASSERT_EQ(key, expected) << seeds.gp_motif[s] << " " << letters;
      // layout_key takes no mask. It agrees with the masked path because the alphabet above holds
      // no masked letter.
      EXPECT_EQ(layout_key(seed_layout(seeds.gp_motif[s]), x.data()), expected);
      // From the packed window, with letters before the placement in its top
      // bits: by the fields, and gathered where the processor can.
      uint64_t window = state;
      // A letter takes two bits, so a span of 10 replaces only the low 20 bits and leaves 44 bits
      // of `state` above them, which the key must ignore. A span of 32 replaces the whole window.
      for (int8_t letter : x) window = packed_window_push(window, letter);
      PackedKey packed = packed_key(seed_layout(seeds.gp_motif[s]));
      packed.gather = false;
      EXPECT_EQ(packed.key(window), static_cast<uint64_t>(expected));
      // The gathered form needs BMI2 instructions, so without them only the field-by-field form is
      // checked.
      if (__builtin_cpu_supports("bmi2")) {
        packed.gather = true;
        EXPECT_EQ(packed.key(window), static_cast<uint64_t>(expected));
      }
    }
  }
}

TEST_F(MotifTest, MaskedLetterAnywhereGivesNoKey) {
  std::vector<int8_t> clean = codes("ACGTACGTACGT");
  int64_t key = 0;
  ASSERT_TRUE(key_of(0, clean.data(), &key));
  for (int position : {0, 3, 5, 6, 11}) {  // '#', joker, '@', joker, last '#'
    // 'n' is masked although other lowercase letters are not by default. R, Y and U are absent
    // because they do give keys.
    for (char l : std::string("NKWSMVHDBn")) {
      std::string s = "ACGTACGTACGT";
      s[position] = l;
      std::vector<int8_t> x = codes(s);
      EXPECT_FALSE(key_of(0, x.data(), &key)) << position << l;
    }
  }
  // Lowercase is masked only after -l.
  std::vector<int8_t> lower = codes("ACGTAcGTACGT");
  EXPECT_TRUE(key_of(0, lower.data(), &key));
  // Codes 16 to 31 are the lowercase ones. A single lowercase letter, the 'c' under the '@', is
  // then enough to lose the key.
  for (int c = 16; c < 32; ++c) seeds.seed_mask[c] = 1;
  EXPECT_FALSE(key_of(0, lower.data(), &key));
}

TEST_F(MotifTest, JokerOnlyAndEmptySeedsGiveKeyZero) {
  use({"", "---"});
  std::vector<int8_t> x = codes("ACG");
  int64_t key = -1;
  EXPECT_TRUE(key_of(0, x.data(), &key));
  EXPECT_EQ(key, 0);
  // Reset so that the 0 left by the previous call cannot pass for a result of this one.
  key = -1;
  EXPECT_TRUE(key_of(1, x.data(), &key));
  EXPECT_EQ(key, 0);
  // With no position to read, the joker-only seed still needs its three letters unmasked, so the N
  // in the middle leaves it without a key.
  std::vector<int8_t> n = codes("ANG");
  EXPECT_FALSE(key_of(1, n.data(), &key));
}

}  // namespace
