// PAF (mode 6), MAF (mode 7) and SAM (mode 8): exact lines of small records,
// the MD and CIGAR rules, and the columns they share with the alignment text.
#include <memory>
#include <random>
#include <string>

#include "output/aligned_columns.h"
#include "output/fixture.h"
#include "output/printer.h"
#include "output/sam.h"

using namespace output_test;

namespace {

const char kQuery[] =
    "GCTAAAGACAATTACATAACATACACGTCAGCACGAAACTTGTTGGCCCAGTGTGAATCGCTTAAGGGTTAAGTAAGTGTGATGCATACGCCTTTACTTG";
// Holds the reverse complement of query [80, 90) at [5, 15), with a
// transition at text position 7.
const char kText[] = "CTGTGCGCATGCATCCGGACTGGCATTTTTATTACACTCA";

const char kSamHeader[] =
    "@HD\tVN:1.6\tSO:unsorted\n"
    "@SQ\tSN:t1\tLN:40\n"
    "@PG\tID:sarn\tPN:sarn\tCL:sarn -d 8 q.fa t.fa\n";

class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    setup->K = 0.1;
    setup->lambda = 0.25;
    setup->command_line = "sarn -d 8 q.fa t.fa";
  }

  std::string print(MA* first, int64_t mode) {
    Capture capture;
    display_MA_list(*setup, mode, first, capture.out);
    return capture.text();
  }

  std::unique_ptr<SearchSetup> setup = output_setup();
};


// Columns from two rows of letters, '-' for a gap.
AlignedColumns columns_of(const std::string& query, const std::string& text) {
  AlignedColumns columns;
  for (size_t k = 0; k < query.size(); ++k) {
    columns.query.push_back(query[k] == '-' ? kGapCode : code_of(query[k]));
    columns.text.push_back(text[k] == '-' ? kGapCode : code_of(text[k]));
  }
  return columns;
}

}  // namespace

// Query [10, 20) on the reverse strand of a chunk of 100 against text
// [5, 15), one transition: e-value 0.1 * 100 * 40 * e^-10 = 0.018159, bit
// score (10 - ln 0.1) / ln 2 = 17.7489.
TEST_F(Formats, ReverseRecordInEachFormat) {
  set_files(*setup, {{"q1", kQuery}}, {{"t1", kText}});
  struct Case {
    uint8_t reverse;
    int64_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {1, 6, "q1\t100\t80\t90\t-\tt1\t40\t5\t15\t9\t10\t255\tNM:i:1\tAS:i:40\tZE:Z:0.0182\tZB:f:17.7\tcg:Z:10M\n"},
      {1, 7,
       "##maf version=1 scoring=sarn\n\n"
       "a score=40\n"
       "s t1 5 10 + 40 CGCATGCATC\n"
       "s q1 10 10 - 100 CGTATGCATC\n\n"},
      {1, 8,
       std::string(kSamHeader) +
           "q1\t16\tt1\t6\t255\t10H2=1X7=80H\t*\t0\t0\tCGTATGCATC\t*\tNM:i:1\tMD:Z:2C7\tAS:i:40\t"
           "ZE:Z:0.0182\tZB:f:17.7\n"},
      // The forward twin: query [10, 20) of the chunk itself.
      {0, 6, "q1\t100\t10\t20\t+\tt1\t40\t5\t15\t3\t10\t255\tNM:i:7\tAS:i:40\tZE:Z:0.0182\tZB:f:17.7\tcg:Z:10M\n"},
      {0, 8,
       std::string(kSamHeader) +
           "q1\t0\tt1\t6\t255\t10H3X1=3X1=1X1=80H\t*\t0\t0\tATTACATAAC\t*\tNM:i:7\tMD:Z:0C0G0C1T0G0C1T1\t"
           "AS:i:40\tZE:Z:0.0182\tZB:f:17.7\n"},
  };
  for (const Case& c : cases) {
    MAChain list;
    MA* ma = list.add(10, 20, 5, 15, {{10, 5, 10}}, 0, 0, c.reverse);
    ma->score = 40;
    EXPECT_EQ(print(list.head(), c.mode), c.expected) << "mode " << c.mode << " reverse " << int{c.reverse};
  }
}

// T1 query [0, 20) text [0, 20), T2 query [20, 30) text [23, 33): three text
// letters against gaps between them. N faces N at 5, U faces T at 3, and
// query [10, 15) is soft-masked.
TEST_F(Formats, GapsMaskedLettersAndN) {
  std::string t = repeat("ACGTTGCAAC", 100);
  t[5] = 'N';
  std::string q = t;
  q[3] = 'U';
  for (int k = 10; k < 15; ++k) q[k] = static_cast<char>(q[k] - 'A' + 'a');
  t = t.substr(0, 20) + "GGG" + t.substr(20, 10) + "TTTTTTT";
  set_files(*setup, {{"q", q}}, {{"t", t}});
  MAChain list;
  MA* ma = list.add(0, 30, 0, 33, {{0, 0, 20}, {20, 23, 10}});
  ma->score = 70;

  // N facing N is a mismatch for NM and MD (as samtools counts it), U facing T a match.
  EXPECT_EQ(print(ma, 6),
            "q\t100\t0\t30\t+\tt\t40\t0\t33\t29\t33\t255\tNM:i:4\tAS:i:70\tZE:Z:1e-05\tZB:f:28.6\t"
            "cg:Z:20M3D10M\n");
  EXPECT_EQ(lines_of(print(ma, 8)).back(),
            "q\t0\tt\t1\t255\t5=1X14=3D10=70H\t*\t0\t0\tACGTTNCAACACGTTGCAACACGTTGCAAC\t*\tNM:i:4\t"
            "MD:Z:5N14^GGG10\tAS:i:70\tZE:Z:1e-05\tZB:f:28.6");
  // MAF keeps the letters as the alignment text draws them.
  const std::vector<std::string> maf = lines_of(print(ma, 7));
  ASSERT_EQ(maf.size(), 6u);
  EXPECT_EQ(maf[3], "s t 0 33 + 40 ACGTTNCAACACGTTGCAACGGGACGTTGCAAC");
  EXPECT_EQ(maf[4], "s q 0 30 + 100 ACGUTNCAACacgttGCAAC---ACGTTGCAAC");
}

TEST_F(Formats, EmptyListWritesOnlyTheHeaders) {
  set_files(*setup, {{"q1", kQuery}}, {{"t1", kText}, {"t2", "ACGT"}});
  EXPECT_EQ(print(nullptr, 6), "");
  EXPECT_EQ(print(nullptr, 7), "##maf version=1 scoring=sarn\n\n");
  EXPECT_EQ(print(nullptr, 8),
            "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:t1\tLN:40\n@SQ\tSN:t2\tLN:4\n"
            "@PG\tID:sarn\tPN:sarn\tCL:sarn -d 8 q.fa t.fa\n");
}

// A tab or newline in a word would break the header line.
TEST_F(Formats, CommandLineControlCharactersBecomeSpaces) {
  set_files(*setup, {{"q1", kQuery}}, {{"t1", kText}});
  const char* words[] = {"sarn", "-o", "a\tb\nc.sam", "q.fa"};
  setup->command_line = join_command_line(4, words);
  EXPECT_EQ(lines_of(print(nullptr, 8)).back(), "@PG\tID:sarn\tPN:sarn\tCL:sarn -o a b c.sam q.fa");
}

TEST(MD, RunsMismatchesAndDeletions) {
  struct Case {
    const char* query;
    const char* text;
    const char* md;
    const char* cigar;
  };
  const Case cases[] = {
      {"ACGT", "ACGT", "4", "4="},
      {"TCGT", "ACGT", "0A3", "1X3="},        // leading mismatch
      {"A--C", "AGTT", "1^GT0T0", "1=2D1X"},  // a mismatch right after a deletion
      {"AGC", "A-C", "2", "1=1I1="},          // an insertion leaves MD alone
      {"A-G-C", "AT-TC", "1^T0^T1", "1=1D1I1D1="},
      {"a", "c", "0C0", "1X"},  // reference letters in upper case
      {"N", "N", "0N0", "1X"},
      {"Ug", "TG", "2", "2="},
  };
  for (const Case& c : cases) {
    const AlignedColumns columns = columns_of(c.query, c.text);
    EXPECT_EQ(MD_of(columns), c.md) << c.query << " / " << c.text;
    std::string cigar;
    append_cigar(columns, true, &cigar);
    EXPECT_EQ(cigar, c.cigar) << c.query << " / " << c.text;
  }
}

// Random gapped MAs: the columns are those of the alignment text, letter for
// letter, so every format built on them writes the same alignment.
TEST_F(Formats, ColumnsAreThoseOfTheAlignmentText) {
  std::mt19937 rng(11);
  AlignedColumns columns;
  for (int trial = 0; trial < 200; ++trial) {
    MAChain mas;
    const MA* ma = random_gapped_ma(rng, *setup, mas);
    const auto [top, bottom] = drawn_rows(*setup, ma);
    aligned_columns(setup->scoring, query_of(*setup, ma), text_of(*setup, ma), ma, &columns);
    std::string row1, row2;
    for (size_t k = 0; k < columns.query.size(); ++k) {
      row1.push_back(columns.query[k] == kGapCode ? '-' : kLetterTable[columns.query[k]]);
      row2.push_back(columns.text[k] == kGapCode ? '-' : kLetterTable[columns.text[k]]);
    }
    ASSERT_EQ(row1, top) << "trial " << trial;
    ASSERT_EQ(row2, bottom) << "trial " << trial;
  }
}
