#include "output/psl.h"

#include <memory>
#include <random>
#include <string>

#include "output/display.h"
#include "output/fixture.h"
#include "output/printer.h"

using namespace output_test;

namespace {

class Psl : public ::testing::Test {
 protected:
  void SetUp() override {
    setup->K = 0.1;
    setup->lambda = 0.25;
  }

  std::string psl_line(MA* ma) {
    Capture capture;
    display_MA_list(*setup, 5, ma, capture.out);
    std::vector<std::string> lines = lines_of(capture.text());
    EXPECT_EQ(lines.size(), 2u);  // track line and record
    return lines.empty() ? std::string() : lines.back();
  }

  std::string list(const MA* ma, int64_t selector) {
    Capture capture;
    alignment_PSL_MA(capture.out, setup->scoring, query_of(*setup, ma), text_of(*setup, ma), ma, selector);
    return capture.text();
  }

  std::unique_ptr<SearchSetup> setup = output_setup();
};


}  // namespace

TEST_F(Psl, OneTupleIsOneBlock) {
  const std::string q = repeat("ACGTTGCAAC", 60);
  set_files(*setup, {{"q", q}}, {{"t", q}});
  MAChain mas;
  MA* ma = mas.add(12, 37, 12, 37, {{12, 12, 25}});
  EXPECT_EQ(list(ma, 4), "1");
  EXPECT_EQ(list(ma, 3), "25,");
  EXPECT_EQ(list(ma, 1), "12,");
  EXPECT_EQ(list(ma, 2), "12,");
}

// T1 query [0, 20) text [0, 20), T2 query [20, 30) text [23, 33): three text
// letters against gaps between them; and the same MA on the '-' strand.
TEST_F(Psl, TwoTuplesAndTheirReverseTwin) {
  const std::string q = repeat("ACGTTGCAAC", 100);
  const std::string t = q.substr(0, 20) + "GGG" + q.substr(20, 10) + "TTTTTTT";
  std::string rc;
  for (auto it = q.rbegin(); it != q.rend(); ++it) rc.push_back(complement_letter(*it));
  const std::string t_rc = rc.substr(0, 20) + "GGG" + rc.substr(20, 10) + "TTTTTTT";
  struct Case {
    uint8_t reverse;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {0, t, "30\t0\t0\t0\t0\t0\t1\t3\t+\tq\t100\t0\t30\tt\t40\t0\t33\t2\t20,10,\t0,20,\t0,23,"},
      {1, t_rc, "30\t0\t0\t0\t0\t0\t1\t3\t-\tq\t100\t70\t100\tt\t40\t0\t33\t2\t20,10,\t0,20,\t0,23,"},
  };
  for (const Case& c : cases) {
    set_files(*setup, {{"q", q}}, {{"t", c.text}});
    MAChain mas;
    MA* ma = mas.add(0, 30, 0, 33, {{0, 0, 20}, {20, 23, 10}}, 0, 0, c.reverse);
    ma->indels = 3;
    ma->t_base_insert = 3;
    ma->t_num_insert = 1;
    EXPECT_EQ(psl_line(ma), c.expected) << "reverse " << int{c.reverse};
  }
}

TEST_F(Psl, MaskedAndNLetters) {
  // Four lowercase letters other than n, one n, one N in [2, 12).
  const std::string q = "GGacgtANnGGCTTTTTTTT";
  set_files(*setup, {{"q", q}}, {{"t", q}});
  const int8_t* letters = setup->first_file.data;
  EXPECT_EQ(count_masked_letters(letters, 2, 10), 4 + 1);
  EXPECT_EQ(count_N_letters(letters, 2, 10), 2);
  EXPECT_EQ(count_masked_letters(letters, 0, 2), 0);
  EXPECT_EQ(count_N_letters(letters, 12, 8), 0);
  MAChain mas;
  MA* ma = mas.add(2, 12, 2, 12, {{2, 2, 10}});
  const std::string line = psl_line(ma);
  EXPECT_EQ(line.substr(0, 9), "10\t0\t5\t2\t");
}

// A gap run just before a tuple starts a new block at the tuple's first pair;
// a gap run at the very end of the MA closes the last block and adds none.
TEST_F(Psl, GapRunsAtTheEdgesOfFlanks) {
  //            left flank | tuple      | right flank
  const std::string q =
      "AG"
      "CCTTGGAACC"
      "TA";
  const std::string t =
      "A"
      "CCTTGGAACC"
      "T";
  set_files(*setup, {{"q", q}}, {{"t", t}});
  MAChain mas;
  MA* ma = mas.add(0, 14, 0, 12, {{2, 1, 10}});
  // Left: A/A forced aligned, then G against a gap; right: T/T, then A against a gap.
  EXPECT_EQ(list(ma, 4), "2");
  EXPECT_EQ(list(ma, 3), "1,11,");
  EXPECT_EQ(list(ma, 1), "0,2,");
  EXPECT_EQ(list(ma, 2), "0,1,");
  Capture capture;
  draw_alignment(*setup, ma, capture.out);
  EXPECT_EQ(lines_of(capture.text()).at(3), "A-CCTTGGAACCT-");
}

// Random gapped MAs: the blocks must be the runs of aligned columns of the
// alignment text, and add up to matches plus mismatches.
TEST_F(Psl, BlocksAreTheRunsOfTheDrawnAlignment) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    MAChain mas;
    const MA* ma = random_gapped_ma(rng, *setup, mas);
    const auto [top, bottom] = drawn_rows(*setup, ma);
    // Runs of aligned columns, with their starting positions.
    std::vector<PSLBlock> expected;
    int64_t qp = 0, tp = 0;
    bool in_block = false;
    for (size_t c = 0; c < top.size(); ++c) {
      const bool pair = top[c] != '-' && bottom[c] != '-';
      if (pair && !in_block) expected.push_back({qp, tp, 0});
      if (pair) ++expected.back().size;
      in_block = pair;
      qp += top[c] != '-';
      tp += bottom[c] != '-';
    }
    const std::vector<PSLBlock> blocks = PSL_blocks(setup->scoring, query_of(*setup, ma), text_of(*setup, ma), ma);
    ASSERT_EQ(blocks.size(), expected.size()) << "trial " << trial;
    for (size_t k = 0; k < blocks.size(); ++k) {
      EXPECT_EQ(blocks[k].q_start, expected[k].q_start) << "trial " << trial << " block " << k;
      EXPECT_EQ(blocks[k].t_start, expected[k].t_start) << "trial " << trial << " block " << k;
      EXPECT_EQ(blocks[k].size, expected[k].size) << "trial " << trial << " block " << k;
    }
  }
}
