#include "output/display.h"

#include <memory>
#include <random>
#include <string>

#include "output/fixture.h"
#include "output/printer.h"

using namespace output_test;

namespace {

class Display : public ::testing::Test {
 protected:
  std::unique_ptr<SearchSetup> setup = output_setup();
};

// A display drawing straight into the capture, for the column-level tests.
AlignmentDisplay display_into(Capture& capture, const Scoring& scoring) {
  AlignmentDisplay d;
  d.out = &capture.out;
  d.scoring = &scoring;
  return d;
}

// The five lines of every block (the empty line dropped), in order.
struct Block {
  std::string ruler1, letters1, symbols, letters2, ruler2;
};

std::vector<Block> blocks_of(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  std::vector<Block> blocks;
  for (size_t k = 0; k + 5 < lines.size() + 1; k += 6) {
    EXPECT_EQ(k + 5 < lines.size() ? lines[k + 5] : std::string(), "") << "block separator";
    blocks.push_back({lines[k], lines[k + 1], lines[k + 2], lines[k + 3], lines[k + 4]});
  }
  return blocks;
}

}  // namespace

TEST(DecimalWidth, CountsDigitsAndSign) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 1},   {9, 1},    {10, 2},         {-1, 2},
                                               {120, 3}, {-100, 4}, {INT64_MAX, 19}, {INT64_MIN, 20}};
  for (auto [value, width] : cases) EXPECT_EQ(decimal_width(value), width) << value;
}

TEST(PairSymbol, TransitionsIdentityAndCase) {
  struct Case {
    char a, b, symbol;
  };
  const Case cases[] = {{'A', 'G', ':'}, {'c', 'T', ':'}, {'A', 'a', '|'}, {'U', 'T', '|'},
                        {'A', 'C', '.'}, {'R', 'N', ':'}, {'N', 'N', '|'}, {'g', 't', '.'}};
  for (const Case& c : cases) EXPECT_EQ(pair_symbol(code_of(c.a), code_of(c.b)), c.symbol) << c.a << c.b;
}

TEST_F(Display, ThirtyColumnsMakeOneBlock) {
  const std::string q = repeat("ACGTTGCA", 30);
  set_files(*setup, {{"q", q}}, {{"t", q}});
  MAChain list;
  MA* ma = list.add(0, 30, 0, 30, {{0, 0, 30}});
  Capture capture;
  draw_alignment(*setup, ma, capture.out);
  // Labels 10 and 20 at columns 9 and 19; |30 would run past column 29 and is cut.
  const std::string ruler = "         |10       |20        ";
  const std::string ruler_cut = ruler.substr(0, 28);
  EXPECT_EQ(capture.text(), ruler_cut + "\n" + q + "\n" + std::string(30, '|') + "\n" + q + "\n" + ruler_cut + "\n\n");
}

TEST_F(Display, LongAlignmentIsCutIntoBlocksOf80) {
  const std::string q = repeat("ACGTTGCAT", 200);
  set_files(*setup, {{"q", q}}, {{"t", q}});
  MAChain list;
  MA* ma = list.add(0, 200, 0, 200, {{0, 0, 200}});
  Capture capture;
  draw_alignment(*setup, ma, capture.out);
  const std::vector<Block> blocks = blocks_of(capture.text());
  ASSERT_EQ(blocks.size(), 3u);
  const size_t widths[] = {80, 80, 40};
  // The last block's |200 would start at its last column and is cut.
  const size_t ruler_widths[] = {80, 80, 38};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(blocks[k].letters1, q.substr(80 * k, widths[k]));
    EXPECT_EQ(blocks[k].symbols.size(), widths[k]);
    EXPECT_EQ(blocks[k].ruler1.size(), ruler_widths[k]);
  }
  // The second block starts at letter 81: its first label is 90 at column 9.
  EXPECT_EQ(blocks[1].ruler1.substr(0, 13), "         |90 ");
}

// Forward strand, left1 = 7, left2 = 107: letters 9 and 109 (labels 10 and
// 110) both sit in column 2.
TEST_F(Display, LabelsAreOneBasedChunkPositions) {
  const std::string q = repeat("ACGT", 40);
  const std::string t = std::string(107, 'T') + q.substr(7, 30) + "GGGG";
  set_files(*setup, {{"q", q}}, {{"t", t}});
  MAChain list;
  MA* ma = list.add(7, 37, 107, 137, {{7, 107, 30}});
  Capture capture;
  draw_alignment(*setup, ma, capture.out);
  const std::vector<Block> blocks = blocks_of(capture.text());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].ruler1.substr(0, 17), "  |10       |20  ");
  EXPECT_EQ(blocks[0].ruler2.substr(0, 17), "  |110      |120 ");
}

// Reverse strand, chunk of size 100: position 0 of the reverse complement is
// forward letter 100, and the labels fall to the right.
TEST_F(Display, ReverseStrandLabelsCountDown) {
  const std::string q = repeat("ACGGT", 100);
  std::string rc;
  for (auto it = q.rbegin(); it != q.rend(); ++it) rc.push_back(complement_letter(*it));
  set_files(*setup, {{"q", q}}, {{"t", rc}});
  MAChain list;
  MA* ma = list.add(0, 35, 0, 35, {{0, 0, 35}}, 0, 0, 1);
  Capture capture;
  draw_alignment(*setup, ma, capture.out);
  const std::vector<Block> blocks = blocks_of(capture.text());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].letters1, rc.substr(0, 35));
  EXPECT_EQ(blocks[0].ruler1, "|100      |90       |80       |70  ");
}

// A final block of 78 columns whose label at column 76 runs past it: the
// ruler is cut at the space of column 75.
TEST_F(Display, LabelRunningPastAPartialBlockIsCutWhole) {
  Capture capture;
  AlignmentDisplay d = display_into(capture, setup->scoring);
  for (int64_t c = 0; c < 78; ++c) display_column(d, 'A', c + 44, '|', 'A', 1);
  display_flush(d);
  const std::vector<Block> blocks = blocks_of(capture.text());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].ruler1.size(), 75u);
  EXPECT_EQ(blocks[0].ruler1.substr(66), "|110     ");
  EXPECT_EQ(blocks[0].ruler2, std::string(78, ' '));
  EXPECT_EQ(blocks[0].letters1.size(), 78u);
}

// A three-digit label fits at column 76 (ending in column 79), not at 77.
TEST_F(Display, LabelMustEndByColumn79) {
  struct Case {
    int64_t label_column;
    std::string tail;  // ruler1 from column 71
  };
  const Case cases[] = {{76, "     |120"}, {77, "         "}};
  for (const Case& c : cases) {
    Capture capture;
    AlignmentDisplay d = display_into(capture, setup->scoring);
    for (int64_t k = 0; k < 80; ++k) display_column(d, 'C', 120 - c.label_column + k, ':', 'T', 3);
    const std::vector<Block> blocks = blocks_of(capture.text());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].ruler1.size(), 80u);
    EXPECT_EQ(blocks[0].ruler1.substr(71), c.tail) << "label at column " << c.label_column;
    EXPECT_EQ(blocks[0].symbols, std::string(80, ':'));
  }
}

// The query label 10 sits on a gap and is not written; the text label |20
// runs past a two-column block with no space before it, so that ruler is empty.
TEST_F(Display, GapColumnsCarryNoLabel) {
  Capture capture;
  AlignmentDisplay d = display_into(capture, setup->scoring);
  display_column(d, '-', 10, ' ', 'G', 20);
  display_column(d, 'A', 11, ' ', '-', 20);
  display_flush(d);
  EXPECT_EQ(capture.text(), "  \n-A\n  \nG-\n\n\n");
}

// Query length 0 and text length 3 between two tuples: three text letters
// facing '-', with spaces on the symbol line.
TEST_F(Display, TextLettersBetweenTuplesFaceGaps) {
  const std::string q = repeat("ACGTTGCAAC", 30);
  const std::string t = q.substr(0, 20) + "GGG" + q.substr(20, 10) + "TTTTTTT";
  set_files(*setup, {{"q", q}}, {{"t", t}});
  MAChain list;
  MA* ma = list.add(0, 30, 0, 33, {{0, 0, 20}, {20, 23, 10}});
  Capture capture;
  draw_alignment(*setup, ma, capture.out);
  const std::vector<Block> blocks = blocks_of(capture.text());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].letters1, q.substr(0, 20) + "---" + q.substr(20, 10));
  EXPECT_EQ(blocks[0].symbols, std::string(20, '|') + "   " + std::string(10, '|'));
  EXPECT_EQ(blocks[0].letters2, t.substr(0, 33));
  // Query labels 10, 20 (columns 9, 19); 30 falls at column 32 and runs past the block.
  EXPECT_EQ(blocks[0].ruler1, "         |10       |20         ");
  // Text labels 10, 20, 30 at columns 9, 19, 29.
  EXPECT_EQ(blocks[0].ruler2, "         |10       |20       |30 ");
}

TEST_F(Display, LowercaseLettersStayLowercase) {
  set_files(*setup, {{"q", "acgTAcgtAA"}}, {{"t", "ACGTacgtNa"}});
  MAChain list;
  MA* ma = list.add(0, 10, 0, 10, {{0, 0, 10}});
  Capture capture;
  draw_alignment(*setup, ma, capture.out);
  const std::vector<Block> blocks = blocks_of(capture.text());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].letters1, "acgTAcgtAA");
  EXPECT_EQ(blocks[0].letters2, "ACGTacgtNa");
  EXPECT_EQ(blocks[0].symbols, "||||||||.|");
}

// Random MAs with gapped flanks and stretches: whatever path the engine
// takes, the drawn letters without '-' are exactly the MA's two intervals,
// the symbols match the letters, and every column has a letter on one side.
TEST_F(Display, DrawnColumnsSpellBothIntervals) {
  std::mt19937 rng(11);
  const char bases[] = "ACGT";
  auto random_seq = [&](size_t n) {
    std::string s;
    for (size_t k = 0; k < n; ++k) s.push_back(bases[rng() % 4]);
    return s;
  };
  for (int trial = 0; trial < 200; ++trial) {
    // left flank, tuple, stretch, tuple, right flank; side lengths differ by up to 3
    const int64_t lq = 1 + rng() % 12, lt = std::max<int64_t>(1, lq + static_cast<int64_t>(rng() % 7) - 3);
    const int64_t s1 = 5 + rng() % 20, s2 = 5 + rng() % 20;
    const int64_t mq = rng() % 10, mt = rng() % 10;
    const int64_t rq = 1 + rng() % 12, rt = std::max<int64_t>(1, rq + static_cast<int64_t>(rng() % 7) - 3);
    const std::string t1 = random_seq(s1), t2 = random_seq(s2);
    const std::string q = random_seq(lq) + t1 + random_seq(mq) + t2 + random_seq(rq);
    const std::string t = random_seq(lt) + t1 + random_seq(mt) + t2 + random_seq(rt);
    const uint8_t reverse = trial % 2;
    set_files(*setup, {{"q", q}}, {{"t", t}});
    MAChain list;
    MA* ma = list.add(0, static_cast<int64_t>(q.size()), 0, static_cast<int64_t>(t.size()),
                      {{lq, lt, s1}, {lq + s1 + mq, lt + s1 + mt, s2}}, 0, 0, reverse);
    Capture capture;
    draw_alignment(*setup, ma, capture.out);
    std::string top, middle, bottom;
    for (const Block& b : blocks_of(capture.text())) {
      ASSERT_EQ(b.letters1.size(), b.symbols.size());
      ASSERT_EQ(b.letters2.size(), b.symbols.size());
      top += b.letters1;
      middle += b.symbols;
      bottom += b.letters2;
    }
    std::string query_drawn, text_drawn;
    for (size_t c = 0; c < top.size(); ++c) {
      ASSERT_FALSE(top[c] == '-' && bottom[c] == '-');
      if (top[c] == '-' || bottom[c] == '-') {
        EXPECT_EQ(middle[c], ' ');
      } else {
        EXPECT_EQ(middle[c], pair_symbol(code_of(top[c]), code_of(bottom[c])));
      }
      if (top[c] != '-') query_drawn.push_back(top[c]);
      if (bottom[c] != '-') text_drawn.push_back(bottom[c]);
    }
    std::string query_letters;
    for (int64_t k = 0; k < static_cast<int64_t>(q.size()); ++k) query_letters.push_back(kLetterTable[query_of(*setup, ma)[k]]);
    EXPECT_EQ(query_drawn, query_letters) << "trial " << trial;
    EXPECT_EQ(text_drawn, t) << "trial " << trial;
    // The left flank always begins with an aligned pair.
    EXPECT_NE(top[0], '-');
    EXPECT_NE(bottom[0], '-');
  }
}
