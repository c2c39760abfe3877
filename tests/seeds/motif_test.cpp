#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/letter_codes.h"
#include "common/parameters.h"
#include "seeds/motif.h"
#include "support/seed_reference.h"

namespace {

using seed_reference::codes;

bool reference_key(const std::string& pattern, const std::string& letters, int64_t* key) {
  return seed_reference::key(pattern, letters, key);
}

class MotifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_parameters();
    reset_seed_mask();
    set_default_motifs();
    reset_deltashift();
  }
  void TearDown() override {
    reset_seed_mask();
    set_default_motifs();
    reset_deltashift();
  }
};

TEST_F(MotifTest, Defaults) {
  EXPECT_EQ(motif_count, 2);
  EXPECT_EQ(gp_motif[0], "###-#@-##@##");
  EXPECT_EQ(gp_motif[1], "###--#-#--#-###");
  EXPECT_EQ(motif_weight[0], 18);
  EXPECT_EQ(motif_weight[1], 18);
  EXPECT_EQ(motif_span[0], 12);
  EXPECT_EQ(motif_span[1], 15);
  EXPECT_EQ(min_span, 12);
  EXPECT_EQ(max_span, 15);
}

TEST_F(MotifTest, JokersNormalisedWeightAndSpan) {
  gp_motif[0] = "#x@_";
  gp_motif[1] = "";
  gp_motif[2] = "--";
  motif_count = 3;
  initialise_motif();
  // Sorted by span: "" (0), "--" (2), "#-@-" (4).
  EXPECT_EQ(gp_motif[0], "");
  EXPECT_EQ(gp_motif[1], "--");
  EXPECT_EQ(gp_motif[2], "#-@-");
  EXPECT_EQ(motif_weight[2], 3);
  EXPECT_EQ(motif_span[2], 4);
  EXPECT_EQ(motif_weight[0], 0);
  EXPECT_EQ(motif_span[0], 0);
  EXPECT_EQ(min_span, 0);
  EXPECT_EQ(max_span, 4);
}

TEST_F(MotifTest, SortIsStableByAscendingSpan) {
  gp_motif[0] = "###############";  // 15
  gp_motif[1] = "#@##########";     // 12, given first
  gp_motif[2] = "@@@@@@@@@@@@";     // 12, given second
  gp_motif[3] = "##@##@##@##@##";   // 14
  motif_count = 4;
  initialise_motif();
  EXPECT_EQ(gp_motif[0], "#@##########");
  EXPECT_EQ(gp_motif[1], "@@@@@@@@@@@@");
  EXPECT_EQ(gp_motif[2], "##@##@##@##@##");
  EXPECT_EQ(gp_motif[3], "###############");
  const int64_t weights[] = {23, 12, 24, 30};
  const int64_t spans[] = {12, 12, 14, 15};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(motif_weight[s], weights[s]) << s;
    EXPECT_EQ(motif_span[s], spans[s]) << s;
  }
  EXPECT_EQ(min_span, 12);
  EXPECT_EQ(max_span, 15);
}

TEST_F(MotifTest, DeltaShiftOrderAndSecondCallKeepsTable) {
  g_parameters.delta = 2;
  initialise_deltashift();
  ASSERT_NE(gv_delta_shift, nullptr);
  const int64_t expected[] = {0, -1, 1, -2, 2};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(gv_delta_shift[k], expected[k]) << k;
  int64_t* table = gv_delta_shift;
  g_parameters.delta = 7;
  initialise_deltashift();
  EXPECT_EQ(gv_delta_shift, table);
  EXPECT_EQ(gv_delta_shift[4], 2);

  reset_deltashift();
  g_parameters.delta = 0;
  initialise_deltashift();
  EXPECT_EQ(gv_delta_shift[0], 0);
}

TEST_F(MotifTest, DefaultFirstSeedKeyValue) {
  // "###-#@-##@##" on ACGTACGTACGT: '#' A C G, joker T, '#' A, '@' C(1),
  // joker G, '#' T A, '@' C(1), '#' G T.
  // bits: 00 01 10 | 00 | 1 | 11 00 | 1 | 10 11
  int64_t key = -1;
  std::vector<int8_t> x = codes("ACGTACGTACGT");
  ASSERT_TRUE(seed_key(0, x.data(), &key));
  EXPECT_EQ(key, 0b000110001110011011);
}

TEST_F(MotifTest, KeyChangesOnlyWhereThePatternLooks) {
  const std::string base = "ACGTACGTACGTAAGG";
  std::vector<int8_t> x = codes(base);
  int64_t base_key = 0;
  ASSERT_TRUE(seed_key(0, x.data(), &base_key));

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
    ASSERT_TRUE(seed_key(0, y.data(), &key)) << c.position << c.letter;
    EXPECT_EQ(key == base_key, c.same) << c.position << c.letter;
  }
}

TEST_F(MotifTest, AtPositionTransitionClasses) {
  gp_motif[0] = "@";
  motif_count = 1;
  initialise_motif();
  for (char l : std::string("AGRagr")) {
    int64_t key = -1;
    std::vector<int8_t> x = codes(std::string(1, l));
    ASSERT_TRUE(seed_key(0, x.data(), &key));
    EXPECT_EQ(key, 0) << l;
  }
  for (char l : std::string("CTUYctuy")) {
    int64_t key = -1;
    std::vector<int8_t> x = codes(std::string(1, l));
    ASSERT_TRUE(seed_key(0, x.data(), &key));
    EXPECT_EQ(key, 1) << l;
  }
}

TEST_F(MotifTest, KeysMatchReferenceOnRandomPlacements) {
  gp_motif[0] = "#@-#@@#--#";
  gp_motif[1] = "###--#-#--#-###";
  gp_motif[2] = "################################";  // weight 64: all bits used
  motif_count = 3;
  initialise_motif();
  uint64_t state = 12345;
  const std::string alphabet = "ACGTRYU";
  for (int trial = 0; trial < 2000; ++trial) {
    for (int64_t s = 0; s < motif_count; ++s) {
      std::string letters;
      for (int64_t i = 0; i < motif_span[s]; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        letters += alphabet[(state >> 33) % alphabet.size()];
      }
      std::vector<int8_t> x = codes(letters);
      int64_t key = -1, expected = -2;
      ASSERT_TRUE(reference_key(gp_motif[s], letters, &expected));
      ASSERT_TRUE(seed_key(s, x.data(), &key));
      ASSERT_EQ(key, expected) << gp_motif[s] << " " << letters;
    }
  }
}

TEST_F(MotifTest, MaskedLetterAnywhereGivesNoKey) {
  std::vector<int8_t> clean = codes("ACGTACGTACGT");
  int64_t key = 0;
  ASSERT_TRUE(seed_key(0, clean.data(), &key));
  for (int position : {0, 3, 5, 6, 11}) {  // '#', joker, '@', joker, last '#'
    for (char l : std::string("NKWSMVHDBn")) {
      std::string s = "ACGTACGTACGT";
      s[position] = l;
      std::vector<int8_t> x = codes(s);
      EXPECT_FALSE(seed_key(0, x.data(), &key)) << position << l;
    }
  }
  // Lowercase is masked only after -l.
  std::vector<int8_t> lower = codes("ACGTAcGTACGT");
  EXPECT_TRUE(seed_key(0, lower.data(), &key));
  for (int c = 16; c < 32; ++c) seed_mask[c] = 1;
  EXPECT_FALSE(seed_key(0, lower.data(), &key));
}

TEST_F(MotifTest, JokerOnlyAndEmptySeedsGiveKeyZero) {
  gp_motif[0] = "";
  gp_motif[1] = "---";
  motif_count = 2;
  initialise_motif();
  std::vector<int8_t> x = codes("ACG");
  int64_t key = -1;
  EXPECT_TRUE(seed_key(0, x.data(), &key));
  EXPECT_EQ(key, 0);
  key = -1;
  EXPECT_TRUE(seed_key(1, x.data(), &key));
  EXPECT_EQ(key, 0);
  std::vector<int8_t> n = codes("ANG");
  EXPECT_FALSE(seed_key(1, n.data(), &key));
}

}  // namespace
