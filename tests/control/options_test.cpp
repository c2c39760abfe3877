// Values the parser accepts, read in-process from g_parameters, the seed
// table and ScoreMatrix.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "common/parameters.h"
#include "common/score_matrix.h"
#include "control/options.h"
#include "seeds/motif.h"
#include "support/blackbox.h"

namespace {

// Letter codes used below.
constexpr int A = 0, C = 1, G = 2, T = 3, R = 4, Y = 5, N = 6, U = 7, K = 8, a = 16, n = 22, u = 23, b = 31;

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_parameters();
    set_default_motifs();
    initialise_scorematrix();
    dir_.write("q.fa", ">q\nACGT\n");
    dir_.write("t.fa", ">t\nACGT\n");
  }
  void TearDown() override {
    if (g_parameters.output_file != nullptr) std::fclose(g_parameters.output_file);
    reset_parameters();
    set_default_motifs();
    initialise_scorematrix();
  }

  // Parses `sarn <args> q.fa`; returns what went to standard error.
  std::string parse(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStderr();
    parse_quietly(args);
    return ::testing::internal::GetCapturedStderr();
  }

  void parse_quietly(const std::vector<std::string>& args) {
    // The parser keeps pointers into argv (the -o name), so the words live
    // as long as the test.
    std::vector<std::string>& words = kept_.emplace_back(args);
    words.insert(words.begin(), "sarn");
    words.push_back(dir_.file("q.fa"));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    parse_command_line(static_cast<int>(words.size()), argv.data());
  }

  std::list<std::vector<std::string>> kept_;
  blackbox::ScratchDir dir_;
};

TEST_F(Options, DefaultsStayWithOnlyAFile) {
  EXPECT_EQ(parse({}), "");
  const Parameters& p = g_parameters;
  EXPECT_EQ(p.file_count, 1);
  EXPECT_STREQ(p.file_name[0], dir_.file("q.fa").c_str());
  EXPECT_EQ(p.display_mode, 1);
  EXPECT_EQ(p.strand_mode, 2);
  EXPECT_EQ(p.sort_code, 70);
  EXPECT_EQ(p.sort_group, 7);
  EXPECT_EQ(p.sort_criterion, 0);
  EXPECT_EQ(p.output_file, nullptr);
  EXPECT_EQ(p.costs[0], 5);
  EXPECT_EQ(p.gap_open, -16);
  EXPECT_EQ(p.lambda, -1.0);
  EXPECT_EQ(motif_count, 2);
}

TEST_F(Options, TwoFilesMixedWithOptions) {
  std::string t = dir_.file("t.fa");
  parse({"-d", "3", t, "-r", "0"});
  EXPECT_EQ(g_parameters.file_count, 2);
  EXPECT_STREQ(g_parameters.file_name[0], t.c_str());
  EXPECT_STREQ(g_parameters.file_name[1], dir_.file("q.fa").c_str());
  EXPECT_EQ(g_parameters.display_mode, 3);
  EXPECT_EQ(g_parameters.strand_mode, 0);
}

// Each option in its short and long form, at the edges of its range.
TEST_F(Options, EveryValueOptionStoresItsField) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool()> holds;
  };
  const Parameters& p = g_parameters;
  const std::vector<Case> cases = {
      {{"-d", "0"}, [&] { return p.display_mode == 0; }},
      {{"--display", "5"}, [&] { return p.display_mode == 5; }},
      {{"--reverse", "1"}, [&] { return p.strand_mode == 1; }},
      {{"-l"}, [&] { return p.lowercase_mask == 1; }},
      {{"--lowercase"}, [&] { return p.lowercase_mask == 1; }},
      {{"-s", "0"}, [&] { return p.sort_code == 0 && p.sort_criterion == 0 && p.sort_group == 0; }},
      {{"--sort", "85"}, [&] { return p.sort_code == 85 && p.sort_criterion == 5 && p.sort_group == 8; }},
      {{"-s", "88"}, [&] { return p.sort_code == 88 && p.sort_criterion == 8 && p.sort_group == 8; }},
      {{"-s", "43"}, [&] { return p.sort_code == 43 && p.sort_criterion == 3 && p.sort_group == 4; }},
      {{"-T", "0"}, [&] { return p.tandem_distance == 0; }},
      {{"--Tandems", "2147483647"}, [&] { return p.tandem_distance == 2147483647; }},
      {{"-O", "1"}, [&] { return p.max_output == 1; }},
      {{"--nbO", "2147483647"}, [&] { return p.max_output == 2147483647; }},
      {{"-S", "2147483647"}, [&] { return p.selected_chunk == 2147483647; }},
      {{"--nbs", "3"}, [&] { return p.selected_chunk == 3; }},
      {{"-X", "0"}, [&] { return p.xdrop == 0; }},
      {{"--Xdrop", "100"}, [&] { return p.xdrop == 100; }},
      {{"-X", "12abc"}, [&] { return p.xdrop == 12; }},
      {{"-X", " +7"}, [&] { return p.xdrop == 7; }},
      {{"-E", "1e-100"}, [&] { return p.evalue == 1e-100; }},
      {{"--Expectation", "1e10"}, [&] { return p.evalue == 1e10; }},
      {{"-E", "0.5x"}, [&] { return p.evalue == 0.5; }},
      {{"-E", "2e"}, [&] { return p.evalue == 2.0; }},
      {{"-E", ".5e+1"}, [&] { return p.evalue == 5.0; }},
      {{"-L", "0.5,0.1"}, [&] { return p.lambda == 0.5 && p.K == 0.1; }},
      {{"--Lambda", "1e-9,1e9"}, [&] { return p.lambda == 1e-9 && p.K == 1e9; }},
      {{"-W", "0,2147483647"}, [&] { return p.window_min == 0 && p.window_max == 2147483647; }},
      {{"--Windows", "100,50"}, [&] { return p.window_min == 100 && p.window_max == 50; }},
      {{"-w", "0"}, [&] { return p.window_coef == 0.0; }},
      {{"--window", "1e16"}, [&] { return p.window_coef == 1e16; }},
      {{"-c", "1"}, [&] { return p.hit_criterion == 1; }},
      {{"--hitcriterion", "2"}, [&] { return p.hit_criterion == 2; }},
      {{"-e", "6"}, [&] { return p.min_entropy == 6.0; }},
      {{"--entropy", "0"}, [&] { return p.min_entropy == 0.0; }},
      {{"-t", "1e100"}, [&] { return p.trim == 1e100; }},
      {{"--trim", "0"}, [&] { return p.trim == 0.0; }},
      {{"-t", "1e-400"}, [&] { return p.trim == 0.0; }},  // underflow rounds to zero
      {{"-m", "0"}, [&] { return p.mutation_rate == 0; }},
      {{"--mutations", "99"}, [&] { return p.mutation_rate == 99; }},
      {{"-a", "1"}, [&] { return p.alpha == 1; }},
      {{"--alpha", "99"}, [&] { return p.alpha == 99; }},
      {{"-i", "0"}, [&] { return p.indel_rate == 0; }},
      {{"--indels", "100"}, [&] { return p.indel_rate == 100; }},
      {{"-X", "10", "-X", "20"}, [&] { return p.xdrop == 20; }},
  };
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    parse(c.args);
    EXPECT_TRUE(c.holds());
    TearDown();
  }
}

TEST_F(Options, HexadecimalIsNotDecimal) {
  EXPECT_EXIT(parse_quietly({"-E", "0x10"}), ::testing::ExitedWithCode(1),
              "\"-E\" is followed by a double outside the range");
}

TEST_F(Options, MatrixPresetReplacesCostsGapsAndTable) {
  parse({"-G", "-1,-1", "-M", "0"});
  const Parameters& p = g_parameters;
  EXPECT_EQ(p.matrix_index, 0);
  EXPECT_EQ(p.costs[0], 1);
  EXPECT_EQ(p.costs[1], -3);
  EXPECT_EQ(p.costs[2], -2);
  EXPECT_EQ(p.costs[3], -3);
  EXPECT_EQ(p.gap_open, -8);
  EXPECT_EQ(p.gap_extend, -2);
  EXPECT_EQ(ScoreMatrix[A][A], 1);
  EXPECT_EQ(ScoreMatrix[A][G], -2);
  EXPECT_EQ(ScoreMatrix[A][C], -3);
  EXPECT_EQ(ScoreMatrix[N][A], -3);

  SetUp();
  parse({"-M", "4", "-G", "-20,-1"});  // a later -G wins over the preset gaps
  EXPECT_EQ(g_parameters.gap_open, -20);
  EXPECT_EQ(g_parameters.gap_extend, -1);
  EXPECT_EQ(ScoreMatrix[C][T], -2);
}

TEST_F(Options, GapsAreMadeNonPositive) {
  EXPECT_EQ(parse({"-G", "3,0"}), "* Warning : \"gaps costs are converted into negative values\" \n");
  EXPECT_EQ(g_parameters.gap_open, -3);
  EXPECT_EQ(g_parameters.gap_extend, 0);

  SetUp();
  EXPECT_EQ(parse({"--Gaps", "-5,100000"}), "* Warning : \"gaps costs are converted into negative values\" \n");
  EXPECT_EQ(g_parameters.gap_open, -5);
  EXPECT_EQ(g_parameters.gap_extend, -100000);

  SetUp();
  EXPECT_EQ(parse({"-G", "-100000,-2"}), "");
  EXPECT_EQ(g_parameters.gap_open, -100000);
  EXPECT_EQ(g_parameters.gap_extend, -2);
}

TEST_F(Options, ShortCostListsFillTheMissingValues) {
  const std::string match_warning = "* Warning : \"match costs are converted into positive value\" \n";
  const std::string mismatch_warning =
      "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative values\" \n";
  struct Case {
    std::string value;
    std::string warnings;
    int64_t costs[4];
  };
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
    SetUp();
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse({"-C", c.value}), c.warnings);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g_parameters.costs[k], c.costs[k]) << k;
    EXPECT_EQ(g_parameters.matrix_given, 0);
    EXPECT_EQ(ScoreMatrix[A][A], c.costs[0]);
    EXPECT_EQ(ScoreMatrix[C][A], c.costs[1]);
    EXPECT_EQ(ScoreMatrix[T][C], c.costs[2]);
    EXPECT_EQ(ScoreMatrix[A][N], c.costs[3]);
    EXPECT_EQ(ScoreMatrix[u][T], c.costs[0]);
  }
}

// A 16-value list earlier may leave positive values in the mismatch costs; a
// later short list is checked against them too.
TEST_F(Options, ShortListWarnsAboutCostsLeftByAnEarlierList) {
  const std::string v16 = "1,2,3,4,1,1,1,1,1,1,1,1,1,1,1,1";
  EXPECT_EQ(parse({"-C", v16, "-C", "7"}),
            "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative values\" \n");
  EXPECT_EQ(g_parameters.costs[0], 7);
  EXPECT_EQ(g_parameters.costs[1], -7);
  EXPECT_EQ(g_parameters.matrix_given, 0);
}

TEST_F(Options, SixteenValuesFillTheMatrix) {
  // Rows A, C, G, T (first file letter); |9| at T/T raises the running
  // maximum only once row T reaches column T.
  EXPECT_EQ(parse({"--Costs", "2,-1,-2,-3,-4,3,-1,-2,-2,-1,4,-1,-3,-2,-1,9"}), "");
  const Parameters& p = g_parameters;
  EXPECT_EQ(p.matrix_given, 1);
  EXPECT_EQ(p.costs[0], 2);
  EXPECT_EQ(p.costs[1], -1);
  EXPECT_EQ(p.costs[2], -2);
  EXPECT_EQ(p.costs[3], -3);
  EXPECT_EQ(ScoreMatrix[A][C], -1);
  EXPECT_EQ(ScoreMatrix[C][A], -4);
  EXPECT_EQ(ScoreMatrix[G][G], 4);
  EXPECT_EQ(ScoreMatrix[T][T], 9);
  EXPECT_EQ(ScoreMatrix[R][Y], -1);   // R as A, Y as C
  EXPECT_EQ(ScoreMatrix[a][Y], -1);
  EXPECT_EQ(ScoreMatrix[U][G], -1);   // U as T
  EXPECT_EQ(ScoreMatrix[A][u], -3);
  EXPECT_EQ(ScoreMatrix[u][U], 9);
  EXPECT_EQ(ScoreMatrix[A][N], -5);   // max of the start-up build and row A so far
  EXPECT_EQ(ScoreMatrix[G][K], -5);
  EXPECT_EQ(ScoreMatrix[T][N], -9);   // after T/T
  EXPECT_EQ(ScoreMatrix[N][A], -9);
  EXPECT_EQ(ScoreMatrix[b][n], -9);
  EXPECT_EQ(p.max_abs_score, 9);

  // A later preset rebuilds everything from its row.
  SetUp();
  parse({"-C", "2,-1,-2,-3,-4,3,-1,-2,-2,-1,4,-1,-3,-2,-1,9", "-M", "3"});
  EXPECT_EQ(g_parameters.matrix_given, 0);
  EXPECT_EQ(ScoreMatrix[T][T], 5);
  EXPECT_EQ(ScoreMatrix[N][N], -4);
  EXPECT_EQ(ScoreMatrix[A][N], -4);
}

TEST_F(Options, PatternsReplaceTheSeedTable) {
  parse({"-p", "##-#,#"});
  EXPECT_EQ(motif_count, 2);
  EXPECT_EQ(gp_motif[0], "#");
  EXPECT_EQ(gp_motif[1], "##-#");
  EXPECT_EQ(min_span, 1);
  EXPECT_EQ(max_span, 4);

  SetUp();
  parse({"--pattern", "@#,"});  // a trailing comma adds an empty seed
  ASSERT_EQ(motif_count, 2);
  EXPECT_EQ(gp_motif[0], "");
  EXPECT_EQ(gp_motif[1], "@#");
  EXPECT_EQ(min_span, 0);

  SetUp();
  std::string many = "#";
  for (int k = 1; k < 32; ++k) many += ",#@";
  parse({"-p", many});
  EXPECT_EQ(motif_count, 32);
  EXPECT_EQ(gp_motif[31], "#@");
}

TEST_F(Options, OutputOptionOpensAndTruncatesAtOnce) {
  dir_.write("out.txt", "old result\n");
  dir_.write("first.txt", "old\n");
  const std::string first = dir_.file("first.txt");
  const std::string out = dir_.file("out.txt");
  parse({"-o", first, "--output", out});
  ASSERT_NE(g_parameters.output_file, nullptr);
  EXPECT_STREQ(g_parameters.output_file_name, out.c_str());
  EXPECT_EQ(dir_.read("out.txt"), "");
  EXPECT_EQ(dir_.read("first.txt"), "");
  std::fputs("x", g_parameters.output_file);
  std::fflush(g_parameters.output_file);
  EXPECT_EQ(dir_.read("out.txt"), "x");
}

TEST_F(Options, UsageTextMatchesTheWrittenOne) {
  ::testing::internal::CaptureStderr();
  write_usage_text();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), blackbox::source_file("tests/blackbox/usage.txt"));
}

// Runs `body` in a child process; returns its exit status and standard error.
std::pair<int, std::string> in_child(void (*body)()) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    body();
    _exit(99);
  }
  close(fds[1]);
  std::string err;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST_F(Options, OptionErrorFromWorkerThreadsEndsTheProcessOnce) {
  const auto [status, err] = in_child([] {
    std::thread a([] { option_error("selected query chunk \"", "q.fa", "\" is too small"); });
    std::thread b([] { option_error("selected query chunk \"", "q.fa", "\" is too small"); });
    a.join();
    b.join();
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "** ERROR:\n  selected query chunk \"q.fa\" is too small\n" +
                     blackbox::source_file("tests/blackbox/usage.txt"));
}

}  // namespace
