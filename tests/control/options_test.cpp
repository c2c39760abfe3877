// Values the parser accepts, read in-process from the options, the seed
// table and the score matrix of the SearchSetup it parsed into.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/search_setup.h"
#include "control/driver.h"
#include "control/options.h"
#include "seeds/motif.h"
#include "support/blackbox.h"

namespace {

// Letter codes used below.
constexpr int A = 0, C = 1, G = 2, T = 3, R = 4, Y = 5, N = 6, U = 7, K = 8, a = 16, n = 22, u = 23, b = 31;

// Fixture whose tests parse a command line in-process and then read the resulting fields. Each
// test starts from a default set-up and its own scratch directory. A refused command line ends the
// process, so error cases run inside EXPECT_EXIT or a forked child, and their changes to the
// set-up are not seen here.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh();
    dir_.write("q.fa", ">q\nACGT\n");
    dir_.write("t.fa", ">t\nACGT\n");
  }

  // A new set-up with the built-in defaults, as the driver starts from; the
  // old one (and any -o stream it opened) goes.
  void fresh() {
    setup_ = std::make_unique<SearchSetup>();
    set_default_setup(*setup_);
  }

  // These three read through setup_ at each call. A reference taken from them is dead after the
  // next fresh(), which replaces the whole SearchSetup, so tests that call fresh() ask again
  // afterwards.
  const Parameters& options() const { return setup_->options; }
  const SeedTable& seeds() const { return setup_->seeds; }
  const ScoreMatrix& matrix() const { return setup_->scoring.matrix; }

  // Parses `sarn <args> q.fa`; returns what went to standard error.
  std::string parse(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStderr();
    // A refused command line would exit here with standard error still captured, so its message
    // would not reach a death test. Tests that expect a refusal call parse_quietly instead.
    parse_quietly(args);
    return ::testing::internal::GetCapturedStderr();
  }

  // Parses without touching standard error. q.fa is added last, so a file named in args comes
  // before it: with t.fa in args, file_name[0] is t.fa and file_name[1] is q.fa.
  void parse_quietly(const std::vector<std::string>& args) {
    // The parser keeps pointers into argv (the -o name), so the words live
    // as long as the test.
    std::vector<std::string>& words = kept_.emplace_back(args);
    // Both additions must come before the pointers are taken: growing the vector or shifting its
    // strings would leave earlier data() pointers dangling.
    words.insert(words.begin(), "sarn");
    words.push_back(dir_.file("q.fa"));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // argv ends in a null pointer as it does in main, but argc is words.size() and does not count
    // it.
    argv.push_back(nullptr);
    parse_command_line(static_cast<int>(words.size()), argv.data(), *setup_);
  }

  // A list keeps its elements in place when another is added, so pointers from an earlier parse
  // stay good when a test parses again.
  std::list<std::vector<std::string>> kept_;
  blackbox::ScratchDir dir_;
  // Declared last and so destroyed first, while the words its options point into still exist.
  std::unique_ptr<SearchSetup> setup_;
};

// Empty standard error matters as much as the fields: the defaults themselves must raise no
// warning about costs or gaps.
TEST_F(Options, DefaultsStayWithOnlyAFile) {
  EXPECT_EQ(parse({}), "");
  const Parameters& p = options();
  EXPECT_EQ(p.file_count, 1);
  EXPECT_STREQ(p.file_name[0], dir_.file("q.fa").c_str());
  EXPECT_EQ(p.display_mode, 1);
  EXPECT_EQ(p.strand_mode, 2);
  EXPECT_EQ(p.sort_code, 70);
  // The sort code is two digits in one number: the tens give the group and the units the
  // criterion, so 70 is group 7, criterion 0.
  EXPECT_EQ(p.sort_group, 7);
  EXPECT_EQ(p.sort_criterion, 0);
  EXPECT_EQ(p.output_file, nullptr);
  EXPECT_EQ(p.costs[0], 5);
  EXPECT_EQ(p.gap_open, -16);
  EXPECT_EQ(p.lambda, -1.0);
  EXPECT_EQ(seeds().motif_count, 2);
}

// File names may stand anywhere among the options, and their order on the command line is the
// order in file_name.
TEST_F(Options, TwoFilesMixedWithOptions) {
  std::string t = dir_.file("t.fa");
  parse({"-d", "3", t, "-r", "0"});
  EXPECT_EQ(options().file_count, 2);
  EXPECT_STREQ(options().file_name[0], t.c_str());
  EXPECT_STREQ(options().file_name[1], dir_.file("q.fa").c_str());
  EXPECT_EQ(options().display_mode, 3);
  EXPECT_EQ(options().strand_mode, 0);
}

// Each option in its short and long form, at the edges of its range.
TEST_F(Options, EveryValueOptionStoresItsField) {
  // One command line and the check its parsed fields must pass. A function rather than a field and
  // value, because some options set two or three fields, as -s, -L and -W do.
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Parameters&)> holds;
  };
  // Odd spellings are here on purpose. Integers may carry a sign or leading zeros, so 007 is 7.
  // Text after a complete double is ignored: 0.5x gives 0.5, and 2e gives 2 because its exponent
  // has no digits. A window minimum above the maximum (100,50) is stored as given, and an option
  // given twice keeps its last value.
  const std::vector<Case> cases = {
      {{"-d", "0"}, [](const Parameters& p) { return p.display_mode == 0; }},
      {{"--display", "5"}, [](const Parameters& p) { return p.display_mode == 5; }},
      {{"--reverse", "1"}, [](const Parameters& p) { return p.strand_mode == 1; }},
      {{"-l"}, [](const Parameters& p) { return p.lowercase_mask == 1; }},
      {{"--lowercase"}, [](const Parameters& p) { return p.lowercase_mask == 1; }},
      {{"-s", "0"}, [](const Parameters& p) { return p.sort_code == 0 && p.sort_criterion == 0 && p.sort_group == 0; }},
      {{"--sort", "85"}, [](const Parameters& p) { return p.sort_code == 85 && p.sort_criterion == 5 && p.sort_group == 8; }},
      {{"-s", "88"}, [](const Parameters& p) { return p.sort_code == 88 && p.sort_criterion == 8 && p.sort_group == 8; }},
      {{"-s", "43"}, [](const Parameters& p) { return p.sort_code == 43 && p.sort_criterion == 3 && p.sort_group == 4; }},
      {{"-T", "0"}, [](const Parameters& p) { return p.tandem_distance == 0; }},
      {{"--Tandems", "2147483647"}, [](const Parameters& p) { return p.tandem_distance == 2147483647; }},
      {{"-O", "1"}, [](const Parameters& p) { return p.max_output == 1; }},
      {{"--nbO", "2147483647"}, [](const Parameters& p) { return p.max_output == 2147483647; }},
      {{"-S", "2147483647"}, [](const Parameters& p) { return p.selected_chunk == 2147483647; }},
      {{"--nbs", "3"}, [](const Parameters& p) { return p.selected_chunk == 3; }},
      {{"-X", "0"}, [](const Parameters& p) { return p.xdrop == 0; }},
      {{"--Xdrop", "100"}, [](const Parameters& p) { return p.xdrop == 100; }},
      {{"-X", "+7"}, [](const Parameters& p) { return p.xdrop == 7; }},
      {{"-X", "-0"}, [](const Parameters& p) { return p.xdrop == 0; }},
      {{"-X", "007"}, [](const Parameters& p) { return p.xdrop == 7; }},
      {{"-E", "1e-100"}, [](const Parameters& p) { return p.evalue == 1e-100; }},
      {{"--Expectation", "1e10"}, [](const Parameters& p) { return p.evalue == 1e10; }},
      {{"-E", "0.5x"}, [](const Parameters& p) { return p.evalue == 0.5; }},
      {{"-E", "2e"}, [](const Parameters& p) { return p.evalue == 2.0; }},
      {{"-E", ".5e+1"}, [](const Parameters& p) { return p.evalue == 5.0; }},
      {{"-L", "0.5,0.1"}, [](const Parameters& p) { return p.lambda == 0.5 && p.K == 0.1; }},
      {{"--Lambda", "1e-9,1e9"}, [](const Parameters& p) { return p.lambda == 1e-9 && p.K == 1e9; }},
      {{"-W", "0,2147483647"}, [](const Parameters& p) { return p.window_min == 0 && p.window_max == 2147483647; }},
      {{"--Windows", "100,50"}, [](const Parameters& p) { return p.window_min == 100 && p.window_max == 50; }},
      {{"-w", "0"}, [](const Parameters& p) { return p.window_coef == 0.0; }},
      {{"--window", "1e16"}, [](const Parameters& p) { return p.window_coef == 1e16; }},
      {{"-c", "1"}, [](const Parameters& p) { return p.hit_criterion == 1; }},
      {{"--hitcriterion", "2"}, [](const Parameters& p) { return p.hit_criterion == 2; }},
      {{"-e", "6"}, [](const Parameters& p) { return p.min_entropy == 6.0; }},
      {{"--entropy", "0"}, [](const Parameters& p) { return p.min_entropy == 0.0; }},
      {{"-t", "1e100"}, [](const Parameters& p) { return p.trim == 1e100; }},
      {{"--trim", "0"}, [](const Parameters& p) { return p.trim == 0.0; }},
      {{"-t", "1e-400"}, [](const Parameters& p) { return p.trim == 0.0; }},  // underflow rounds to zero
      {{"-m", "0"}, [](const Parameters& p) { return p.mutation_rate == 0; }},
      {{"--mutations", "99"}, [](const Parameters& p) { return p.mutation_rate == 99; }},
      {{"-a", "1"}, [](const Parameters& p) { return p.alpha == 1; }},
      {{"--alpha", "99"}, [](const Parameters& p) { return p.alpha == 99; }},
      {{"-i", "0"}, [](const Parameters& p) { return p.indel_rate == 0; }},
      {{"--indels", "100"}, [](const Parameters& p) { return p.indel_rate == 100; }},
      {{"-X", "10", "-X", "20"}, [](const Parameters& p) { return p.xdrop == 20; }},
  };
  for (const Case& c : cases) {
    // Without a new set-up a field left by the previous case could satisfy this one: --lowercase
    // would pass on the 1 that -l had stored.
    fresh();
    // The flag options have no second word, so args[1] is read only when it exists.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    parse(c.args);
    EXPECT_TRUE(c.holds(options()));
  }
}

// Read as hexadecimal, 0x10 would be 16 and accepted, since -E takes values up to at least 1e10.
// The range error shows that it is not read that way.
TEST_F(Options, HexadecimalIsNotDecimal) {
  EXPECT_EXIT(parse_quietly({"-E", "0x10"}), ::testing::ExitedWithCode(1),
              "\"-E\" is followed by a double outside the range");
}

TEST_F(Options, MatrixPresetReplacesCostsGapsAndTable) {
  // Options act in the order given. The preset comes after -G here, so its gaps of -8 and -2
  // replace the -1,-1 already stored.
  parse({"-G", "-1,-1", "-M", "0"});
  const Parameters& p = options();
  EXPECT_EQ(p.matrix_index, 0);
  EXPECT_EQ(p.costs[0], 1);
  EXPECT_EQ(p.costs[1], -3);
  EXPECT_EQ(p.costs[2], -2);
  EXPECT_EQ(p.costs[3], -3);
  EXPECT_EQ(p.gap_open, -8);
  EXPECT_EQ(p.gap_extend, -2);
  EXPECT_EQ(matrix()[A][A], 1);
  // A/G is a transition and takes costs[2]; A/C below is a transversion and takes costs[1]; a pair
  // with N takes costs[3].
  EXPECT_EQ(matrix()[A][G], -2);
  EXPECT_EQ(matrix()[A][C], -3);
  EXPECT_EQ(matrix()[N][A], -3);

  fresh();
  parse({"-M", "4", "-G", "-20,-1"});  // a later -G wins over the preset gaps
  EXPECT_EQ(options().gap_open, -20);
  EXPECT_EQ(options().gap_extend, -1);
  // The later -G changes the gaps alone; the matrix keeps the scores of preset 4.
  EXPECT_EQ(matrix()[C][T], -2);
}

// Gap costs are kept at zero or below. A positive one has its sign turned, with one warning for
// the pair however many were positive.
TEST_F(Options, GapsAreMadeNonPositive) {
  EXPECT_EQ(parse({"-G", "3,0"}), "* Warning : \"gaps costs are converted into negative values\" \n");
  EXPECT_EQ(options().gap_open, -3);
  EXPECT_EQ(options().gap_extend, 0);

  fresh();
  // One positive value is enough for the warning, and the value that was already negative keeps
  // its sign: -5 stays -5 and 100000 becomes -100000.
  EXPECT_EQ(parse({"--Gaps", "-5,100000"}), "* Warning : \"gaps costs are converted into negative values\" \n");
  EXPECT_EQ(options().gap_open, -5);
  EXPECT_EQ(options().gap_extend, -100000);

  fresh();
  // The same size of cost given as a negative number needs no conversion, so nothing is printed.
  EXPECT_EQ(parse({"-G", "-100000,-2"}), "");
  EXPECT_EQ(options().gap_open, -100000);
  EXPECT_EQ(options().gap_extend, -2);
}

// One value sets the match cost and, negated, all three mismatch costs. A second value serves for
// every mismatch, a third replaces the transition cost alone, and the last cost then still follows
// the second: 2,-3,-1 gives 2, -3, -1, -3.
TEST_F(Options, ShortCostListsFillTheMissingValues) {
  const std::string match_warning = "* Warning : \"match costs are converted into positive value\" \n";
  const std::string mismatch_warning =
      "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative values\" \n";
  struct Case {
    std::string value;
    std::string warnings;
    int64_t costs[4];
  };
  // Values filled in by the parser raise no mismatch warning: 6 becomes 6, -6, -6, -6 silently,
  // and -6 warns about the match alone. When both kinds are converted, the match warning comes
  // first.
  const std::vector<Case> cases = {
      {"6", "", {6, -6, -6, -6}},
      {"-6", match_warning, {6, -6, -6, -6}},
      {"5,4", mismatch_warning, {5, -4, -4, -4}},
      {"-2,-7", match_warning, {2, -7, -7, -7}},
      {"2,-3,-1", "", {2, -3, -1, -3}},
      {"2,-3,-1,-7", "", {2, -3, -1, -7}},
      {"-1,3,1,2", match_warning + mismatch_warning, {1, -3, -1, -2}},
  };
  for (const Case& c : cases) {
    fresh();
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse({"-C", c.value}), c.warnings);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(options().costs[k], c.costs[k]) << k;
    // Zero marks a matrix built from the four costs; a list of sixteen values sets it to one.
    EXPECT_EQ(options().matrix_given, 0);
    EXPECT_EQ(matrix()[A][A], c.costs[0]);
    EXPECT_EQ(matrix()[C][A], c.costs[1]);
    EXPECT_EQ(matrix()[T][C], c.costs[2]);
    EXPECT_EQ(matrix()[A][N], c.costs[3]);
    // Lowercase u against T scores as a match, so the short list must reach the U and lowercase
    // entries too.
    EXPECT_EQ(matrix()[u][T], c.costs[0]);
  }
}

// A 16-value list earlier may leave positive values in the mismatch costs; a
// later short list is checked against them too.
TEST_F(Options, ShortListWarnsAboutCostsLeftByAnEarlierList) {
  // The first row is copied into the costs without a sign check, leaving 2, 3 and 4 as mismatch
  // costs. The single 7 that follows turns them all into -7, which is why it warns here although 7
  // alone would not.
  const std::string v16 = "1,2,3,4,1,1,1,1,1,1,1,1,1,1,1,1";
  EXPECT_EQ(parse({"-C", v16, "-C", "7"}),
            "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative values\" \n");
  EXPECT_EQ(options().costs[0], 7);
  EXPECT_EQ(options().costs[1], -7);
  EXPECT_EQ(options().matrix_given, 0);
}

TEST_F(Options, SixteenValuesFillTheMatrix) {
  // Rows A, C, G, T (first file letter); |9| at T/T raises the running
  // maximum only once row T reaches column T.
  EXPECT_EQ(parse({"--Costs", "2,-1,-2,-3,-4,3,-1,-2,-2,-1,4,-1,-3,-2,-1,9"}), "");
  const Parameters& p = options();
  EXPECT_EQ(p.matrix_given, 1);
  // The four costs are simply row A of the list, in column order.
  EXPECT_EQ(p.costs[0], 2);
  EXPECT_EQ(p.costs[1], -1);
  EXPECT_EQ(p.costs[2], -2);
  EXPECT_EQ(p.costs[3], -3);
  EXPECT_EQ(matrix()[A][C], -1);
  // The matrix need not be symmetric: C/A is the first value of row C, -4, while A/C above is the
  // second of row A, -1.
  EXPECT_EQ(matrix()[C][A], -4);
  EXPECT_EQ(matrix()[G][G], 4);
  EXPECT_EQ(matrix()[T][T], 9);
  EXPECT_EQ(matrix()[R][Y], -1);   // R as A, Y as C
  EXPECT_EQ(matrix()[a][Y], -1);
  EXPECT_EQ(matrix()[U][G], -1);   // U as T
  EXPECT_EQ(matrix()[A][u], -3);
  EXPECT_EQ(matrix()[u][U], 9);
  EXPECT_EQ(matrix()[A][N], -5);   // max of the start-up build and row A so far
  // Rows A, C and G hold nothing larger than 4, so the maximum is still the 5 of the default costs
  // when their ambiguity columns are filled.
  EXPECT_EQ(matrix()[G][K], -5);
  EXPECT_EQ(matrix()[T][N], -9);   // after T/T
  EXPECT_EQ(matrix()[N][A], -9);
  EXPECT_EQ(matrix()[b][n], -9);
  EXPECT_EQ(matrix().max_abs_score, 9);

  // A later preset rebuilds everything from its row.
  fresh();
  // The preset must also clear the larger maximum: the N entries go from -9 back to -4, the
  // preset's own cost.
  parse({"-C", "2,-1,-2,-3,-4,3,-1,-2,-2,-1,4,-1,-3,-2,-1,9", "-M", "3"});
  EXPECT_EQ(options().matrix_given, 0);
  EXPECT_EQ(matrix()[T][T], 5);
  EXPECT_EQ(matrix()[N][N], -4);
  EXPECT_EQ(matrix()[A][N], -4);
}

TEST_F(Options, PatternsReplaceTheSeedTable) {
  parse({"-p", "##-#,#"});
  EXPECT_EQ(seeds().motif_count, 2);
  // The table is ordered, not kept as typed: the shorter pattern comes first although it was given
  // second.
  EXPECT_EQ(seeds().gp_motif[0], "#");
  EXPECT_EQ(seeds().gp_motif[1], "##-#");
  EXPECT_EQ(seeds().min_span, 1);
  EXPECT_EQ(seeds().max_span, 4);

  fresh();
  parse({"--pattern", "@_#,@"});  // '_' is a joker as '-' is
  ASSERT_EQ(seeds().motif_count, 2);
  EXPECT_EQ(seeds().gp_motif[0], "@");
  EXPECT_EQ(seeds().gp_motif[1], "@-#");
  EXPECT_EQ(seeds().motif_weight[1], 3);

  fresh();
  std::string many = "#";
  // The leading # and 31 more make 32 patterns. The repeats are kept as separate motifs, and #
  // stays in front of the longer ones.
  for (int k = 1; k < 32; ++k) many += ",#@";
  parse({"-p", many});
  EXPECT_EQ(seeds().motif_count, 32);
  EXPECT_EQ(seeds().gp_motif[31], "#@");
}

// -o only notes its name: nothing is opened (or truncated) before the whole
// command line has been read; the last name given is the one.
TEST_F(Options, OutputOptionOnlyNotesTheName) {
  dir_.write("out.txt", "old result\n");
  dir_.write("first.txt", "old\n");
  const std::string first = dir_.file("first.txt");
  const std::string out = dir_.file("out.txt");
  parse({"-o", first, "--output", out});
  // No stream exists after parsing, only the name. The two files keep their old text, so a command
  // line refused at a later word would have destroyed nothing.
  EXPECT_EQ(options().output_file, nullptr);
  EXPECT_STREQ(options().output_file_name, out.c_str());
  EXPECT_EQ(dir_.read("out.txt"), "old result\n");
  EXPECT_EQ(dir_.read("first.txt"), "old\n");
}

TEST_F(Options, UsageTextMatchesTheWrittenOne) {
  ::testing::internal::CaptureStderr();
  // Compared byte for byte with a file in the source tree, so a change of wording or of a built-in
  // default needs the same change in usage.txt.
  write_usage_text(*setup_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), blackbox::source_file("tests/blackbox/usage.txt"));
}

// The usage text shows the values of the set-up it is given, not the
// built-in ones.
TEST_F(Options, UsageTextShowsTheSetupsValues) {
  parse({"-X", "40", "-O", "7", "-p", "##,#-#", "-W", "10,20"});
  ::testing::internal::CaptureStderr();
  write_usage_text(*setup_);
  const std::string usage = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(usage.find("Xdrop threshold score (default 40)\n"), std::string::npos);
  EXPECT_NE(usage.find("Output alignments (default 7)\n"), std::string::npos);
  EXPECT_NE(usage.find("(default  \"##,#-#\")\n"), std::string::npos);
  EXPECT_NE(usage.find("(default <10,20>)\n"), std::string::npos);
}

// Two set-ups in one process share nothing: seeds, matrix and options
// parsed into one leave the other at its defaults.
TEST_F(Options, EachSetupKeepsWhatWasParsedIntoIt) {
  parse({"-p", "##", "-M", "0", "-l"});
  // Made after the first parse, so both directions are tested: values held in common would show up
  // in other, and setting its defaults would wipe what was parsed into setup_.
  SearchSetup other;
  set_default_setup(other);
  EXPECT_EQ(seeds().motif_count, 1);
  EXPECT_EQ(matrix()[A][A], 1);
  EXPECT_EQ(other.seeds.motif_count, 2);
  EXPECT_EQ(other.seeds.gp_motif[0], "###-#@-##@##");
  EXPECT_EQ(other.scoring.matrix[A][A], 5);
  EXPECT_EQ(other.options.lowercase_mask, 0);
  EXPECT_EQ(other.options.gap_open, -16);
}

// Sequences handed in need no file name; the command line does.
TEST_F(Options, OnlyTheCommandLineRequiresAFile) {
  // Built by hand because the fixture's parse always adds q.fa, and this test needs a command line
  // with no file.
  std::vector<std::string> words = {"sarn", "-d", "2"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  parse_options(static_cast<int>(words.size()), argv.data(), *setup_);
  EXPECT_EQ(options().display_mode, 2);
  EXPECT_EQ(options().file_count, 0);
  // The same words, differing only in the function called: parse_options accepts them and
  // parse_command_line exits.
  EXPECT_EXIT(parse_command_line(static_cast<int>(words.size()), argv.data(), *setup_),
              ::testing::ExitedWithCode(1), "^\\*\\* ERROR:\n  No file found \\.\\.\\. give at least one file");
}

// The value reader moves the index onto the value and keeps the range.
TEST_F(Options, IntegerReaderTakesTheNextWord) {
  std::vector<std::string> words = {"sarn", "-x", "12", "-x", "13", "-x"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  int64_t value = 0;
  int i = 1;
  // The index goes in on the option and comes out on its value, so that the caller's loop steps
  // past both. The upper limit belongs to the range: 12 is taken, and 13 below is refused.
  read_int_option(*setup_, argc, argv.data(), &i, 0, 12, &value);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(value, 12);
  i = 3;
  EXPECT_EXIT(read_int_option(*setup_, argc, argv.data(), &i, 0, 12, &value), ::testing::ExitedWithCode(1),
              "^\\*\\* ERROR:\n  \"-x\" is followed by an integer outside the range\n\\*  usage:");
  // Index 5 is the last word, with only the closing null after it, so the reader must compare with
  // argc before it looks for a value.
  i = 5;
  EXPECT_EXIT(read_int_option(*setup_, argc, argv.data(), &i, 0, 12, &value), ::testing::ExitedWithCode(1),
              "^\\*\\* ERROR:\n  \"-x\" found without argument\n");
}

// Runs `body` in a child process; returns its exit status and standard error.
std::pair<int, std::string> in_child(void (*body)()) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's standard error becomes the pipe. Both original descriptors are then closed,
    // leaving descriptor 2 as its only write end.
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    body();
    // Reached only if body returns, so 99 tells that apart from the status body exits with. _exit
    // skips exit handlers and stream buffers inherited from the test process.
    _exit(99);
  }
  // The parent must give up its own write end, or the read loop would never see the end of the
  // pipe.
  close(fds[1]);
  std::string err;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child blocked on a full pipe could not exit. A
  // child killed by a signal is reported as -1.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// Two threads fail at the same moment with the same message. The whole of standard error is
// compared, so a second or interleaved copy of the message or usage text fails the test.
TEST_F(Options, OptionErrorFromWorkerThreadsEndsTheProcessOnce) {
  // The lambda captures nothing, which lets it convert to the plain function pointer in_child
  // takes. The set-up is therefore made inside the child, and both threads share it.
  const auto [status, err] = in_child([] {
    SearchSetup setup;
    set_default_setup(setup);
    std::thread a([&setup] { option_error(setup, "selected query chunk \"", "q.fa", "\" is too small"); });
    std::thread b([&setup] { option_error(setup, "selected query chunk \"", "q.fa", "\" is too small"); });
    a.join();
    b.join();
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "** ERROR:\n  selected query chunk \"q.fa\" is too small\n" +
                     blackbox::source_file("tests/blackbox/usage.txt"));
}

}  // namespace
