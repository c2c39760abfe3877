// The closing report of real runs on the fixtures under
// tests/blackbox/fixtures. The expected figures were worked out from the
// fixture letters, apart from sarn: GC, matrices, lambda and K by
// composition.py, keys removed and seed hits by count_seed_hits.py (see the
// README there); chains follow from the seed hits that can chain.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace {

const std::string kFixtures = std::string(SARN_SOURCE_DIR) + "/tests/blackbox/fixtures";
const std::string kRule = "\n" + std::string(79, '-') + "\n";
const std::string kDefaultSeeds =
    "  seed[0]: pattern = \"###-#@-##@##\", weight = 18 bits, span = 12 bases\n"
    "  seed[1]: pattern = \"###--#-#--#-###\", weight = 18 bits, span = 15 bases\n";
const std::string kDefaultCosts = " original substitution costs (match,mismatch,transition,other) = 5,-4,-3,-4\n";
const std::string kDefaultMatrix = "\t 5,-4,-3,-4\n\t-4, 5,-4,-3\n\t-3,-4, 5,-4\n\t-4,-3,-4, 5\n";
const std::string kDefaultRest =
    "  gap costs (open,extend) = -16,-4\n"
    "  x-drop cost = 25\n"
    "  mutation rate = 25%\n"
    "  indels rate = 8%\n"
    "  tolerance  = 5%\n"
    "* Statistical parameters\n";
const std::string kTinyFiles =
    "  first DNA file : \"tiny_query.fa\", 2 chunk(s), (overall size : 500 bp, GC: 49.30%)\n"
    "  second DNA file : \"tiny_text.fa\"  2 chunk(s), (overall size : 450 bp,  GC: 49.55%)\n\n";
const std::string kTinyStatistics = "  lambda = 0.177582\n  K      = 0.162138\n  rho    = 135\n  delta  = 6\n";

blackbox::Result run(const std::vector<std::string>& args) {
  blackbox::Result r = blackbox::run_sarn(args, kFixtures, 120);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// The report from its rule up to the first worker block.
std::string head_of(const std::string& err) {
  const size_t from = err.find(kRule);
  const size_t to = err.find("  ----\n", from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) return "no report in: " + err;
  return err.substr(from, to - from);
}

// One worker block: its counters in order and its four time lines.
struct Block {
  std::vector<std::string> names;
  std::vector<int64_t> forward, reverse;
  std::vector<std::string> times;

  int64_t f(const std::string& name) const { return value(name, forward); }
  int64_t r(const std::string& name) const { return value(name, reverse); }
  int64_t value(const std::string& name, const std::vector<int64_t>& v) const {
    for (size_t k = 0; k < names.size(); ++k) {
      if (names[k] == name) return v[k];
    }
    ADD_FAILURE() << "no counter " << name;
    return -1;
  }
};

// Reads the blocks that follow "  delta  = ...": "  ----", counter lines
// with "  -" between their groups, "  ----", four time lines; then the
// real-time line, which ends the report.
std::vector<Block> blocks_of(const std::string& err) {
  static const std::regex counter(R"(  # (.+?) += +f: *(\d+) +r: *(\d+) +total: *(\d+) )");
  std::vector<Block> blocks;
  std::istringstream lines(err.substr(err.find("  delta  = ")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line == "  ----") {
    Block b;
    std::smatch m;
    while (std::getline(lines, line) && line != "  ----") {
      if (line == "  -") continue;
      if (!std::regex_match(line, m, counter)) {
        ADD_FAILURE() << "not a counter line: " << line;
        return blocks;
      }
      b.names.push_back(m[1]);
      b.forward.push_back(std::stoll(m[2]));
      b.reverse.push_back(std::stoll(m[3]));
      EXPECT_EQ(std::stoll(m[4]), std::stoll(m[2]) + std::stoll(m[3])) << line;
    }
    for (int k = 0; k < 4 && std::getline(lines, line); ++k) b.times.push_back(line + "\n");
    blocks.push_back(b);
  }
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(     real-time spent = \d+s)"))) << line;
  EXPECT_FALSE(std::getline(lines, line)) << "after the real-time line: " << line;
  return blocks;
}

const std::vector<std::string> kCounters = {"keys removed",     "single hit",     "chains built",
                                            "align. tested",    "align. detected", "grouping tests",
                                            "align. linked",    "align. postpros"};

TEST(Report, TwoFileRunPrintsFilesParametersAndStatistics) {
  const blackbox::Result r = run({"tiny_query.fa", "tiny_text.fa"});
  EXPECT_EQ(head_of(r.err),
            kRule + kTinyFiles + "* Parameters\n" + kDefaultSeeds + kDefaultCosts + kDefaultMatrix + kDefaultRest +
                kTinyStatistics);
  EXPECT_EQ(r.err.find("substitution matrix was modified"), std::string::npos);
}

TEST(Report, OneFileRunPrintsOneFileLine) {
  const blackbox::Result r = run({"tiny_query.fa"});
  EXPECT_EQ(head_of(r.err), kRule +
                                "  DNA file : \"tiny_query.fa\", 2 chunk(s), (overall size : 500 bp, GC: 49.30%)\n"
                                "* Parameters\n" +
                                kDefaultSeeds + kDefaultCosts + kDefaultMatrix + kDefaultRest +
                                "  lambda = 0.177458\n  K      = 0.162034\n  rho    = 135\n  delta  = 6\n");
}

TEST(Report, SelectedChunkLineGivesTheChunkSizeAndTheFileGC) {
  const blackbox::Result r = run({"tiny_query.fa", "tiny_text.fa", "-S", "2"});
  EXPECT_NE(head_of(r.err).find(
                "  first DNA file : \"tiny_query.fa\", 2 chunk(s), selected chunk: 2 (size : 200 bp, GC: 49.30%)\n"
                "  second DNA file : "),
            std::string::npos)
      << r.err;
}

TEST(Report, OptionsShowInTheParameterLines) {
  // -m 0: every position matches, so rho is one more than half the first
  // seed's weight (7 bits: 3); -i 0: no drift, delta 0.
  const blackbox::Result r = run({"tiny_query.fa", "tiny_text.fa", "-p", "#@_#_##,##-#@", "-G", "10,2", "-X", "40",
                                  "-m", "0", "-i", "0", "-a", "10"});
  EXPECT_EQ(r.err.rfind("* Warning : \"gaps costs are converted into negative values\" \n", 0), 0u) << r.err;
  EXPECT_EQ(head_of(r.err), kRule + kTinyFiles + "* Parameters\n" +
                                "  seed[0]: pattern = \"##-#@\", weight = 7 bits, span = 5 bases\n"
                                "  seed[1]: pattern = \"#@-#-##\", weight = 9 bits, span = 7 bases\n" +
                                kDefaultCosts + kDefaultMatrix +
                                "  gap costs (open,extend) = -10,-2\n"
                                "  x-drop cost = 40\n"
                                "  mutation rate = 0%\n"
                                "  indels rate = 0%\n"
                                "  tolerance  = 10%\n"
                                "* Statistical parameters\n"
                                "  lambda = 0.177582\n  K      = 0.162138\n  rho    = 4\n  delta  = 0\n");
}

TEST(Report, MatrixIsShownAfterTheCompositionAdjustment) {
  const std::string warning = "* Warning : \"substitution matrix was modified due to sequences composition bias\" \n";
  const std::string one_file = "  DNA file : \"at_rich.fa\", 1 chunk(s), (overall size : 400 bp, GC: 20.00%)\n";
  const std::string tiny = "tiny_query.fa";
  struct Case {
    std::vector<std::string> args;
    std::string files, costs, matrix, statistics;
    bool warned;
  };
  const std::vector<Case> cases = {
      // 40 % A and T: A/A and T/T pairs are common, C/C and G/G rare.
      {{"at_rich.fa"},
       one_file,
       kDefaultCosts,
       "\t 3,-4,-3,-6\n\t-4, 7,-3,-3\n\t-3,-3, 7,-4\n\t-6,-3,-4, 3\n",
       "  lambda = 0.245853\n  K      = 0.219023\n",
       true},
      // 16 values are used as given, never adjusted.
      {{"at_rich.fa", "-C", "3,-4,-2,-5,-4,6,-2,-2,-2,-2,6,-4,-5,-2,-4,3"},
       one_file,
       " original substitution costs (match,mismatch,transition,other) = 3,-4,-2,-5\n",
       "\t 3,-4,-2,-5\n\t-4, 6,-2,-2\n\t-2,-2, 6,-4\n\t-5,-2,-4, 3\n",
       "  lambda = 0.232675\n  K      = 0.190832\n",
       false},
      // Three costs: "other" takes the mismatch cost; near-uniform letters
      // leave them as they are.
      {{tiny, "tiny_text.fa", "-C", "6,-5,-2"},
       kTinyFiles,
       " original substitution costs (match,mismatch,transition,other) = 6,-5,-2,-5\n",
       "\t 6,-5,-2,-5\n\t-5, 6,-5,-2\n\t-2,-5, 6,-5\n\t-5,-2,-5, 6\n",
       "  lambda = 0.130533\n  K      = 0.135872\n",
       false},
      // Given lambda and K are printed as they are.
      {{tiny, "tiny_text.fa", "-L", "0.25,0.05"},
       kTinyFiles,
       kDefaultCosts,
       kDefaultMatrix,
       "  lambda = 0.25\n  K      = 0.05\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const blackbox::Result r = run(c.args);
    EXPECT_EQ(head_of(r.err), kRule + c.files + "* Parameters\n" + kDefaultSeeds + c.costs + c.matrix +
                                  kDefaultRest + c.statistics + "  rho    = 135\n  delta  = 6\n");
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned);
  }
}

TEST(Report, CountersOfTheSelectedChunk) {
  // q_one shares 60 letters with t_one (a 20-letter stretch of them twice
  // in q_one, ten of them lowercase); the reverse complement of 50 letters
  // of q_two lies in t_two. Chains: one per diagonal where hits can chain
  // (q_one: the shared stretch and its repeat; q_two: one).
  struct Case {
    std::vector<std::string> options;
    int64_t keys_f, keys_r, hits_f, hits_r, chains_f, chains_r;
  };
  const std::vector<Case> cases = {
      {{"-S", "1"}, 0, 0, 116, 1, 2, 0},
      {{"-S", "2"}, 0, 0, 0, 75, 0, 1},
      {{"-S", "2", "-t", "0"}, 0, 0, 0, 75, 0, 1},
      // -t 100 removes every key seen twice or more, the repeat's among them.
      {{"-S", "1", "-t", "100"}, 21, 21, 74, 1, 1, 0},
      {{"-S", "2", "-t", "100"}, 16, 17, 0, 75, 0, 1},
      // -l: no seed on the lowercase letters.
      {{"-S", "1", "-l"}, 0, 0, 71, 1, 2, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tiny_query.fa", "tiny_text.fa"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(args[3] + " " + (c.options.size() > 2 ? c.options[2] : ""));
    const blackbox::Result r = run(args);
    const std::vector<Block> blocks = blocks_of(r.err);
    ASSERT_EQ(blocks.size(), 1u) << r.err;
    const Block& b = blocks[0];
    EXPECT_EQ(b.names, kCounters);
    EXPECT_EQ(b.f("keys removed"), c.keys_f);
    EXPECT_EQ(b.r("keys removed"), c.keys_r);
    EXPECT_EQ(b.f("single hit"), c.hits_f);
    EXPECT_EQ(b.r("single hit"), c.hits_r);
    EXPECT_EQ(b.f("chains built"), c.chains_f);
    EXPECT_EQ(b.r("chains built"), c.chains_r);
    // Every chain is aligned once, and each scores far above the threshold.
    EXPECT_EQ(b.f("align. tested"), c.chains_f);
    EXPECT_EQ(b.r("align. tested"), c.chains_r);
    EXPECT_EQ(b.f("align. detected"), c.chains_f);
    EXPECT_EQ(b.r("align. detected"), c.chains_r);
  }
}

TEST(Report, EveryChunkGivesTwoWorkerBlocks) {
  // Which worker takes which chunk is up to the threads; the sums are not.
  const blackbox::Result r = run({"tiny_query.fa", "tiny_text.fa"});
  const std::vector<Block> blocks = blocks_of(r.err);
  ASSERT_EQ(blocks.size(), 2u) << r.err;
  auto sum = [&](const std::string& name, bool forward) {
    return forward ? blocks[0].f(name) + blocks[1].f(name) : blocks[0].r(name) + blocks[1].r(name);
  };
  EXPECT_EQ(sum("keys removed", true) + sum("keys removed", false), 0);
  EXPECT_EQ(sum("single hit", true), 116);
  EXPECT_EQ(sum("single hit", false), 1 + 75);
  EXPECT_EQ(sum("chains built", true), 2);
  EXPECT_EQ(sum("chains built", false), 1);
  EXPECT_EQ(sum("align. detected", true), 2);
  EXPECT_EQ(sum("align. detected", false), 1);
}

TEST(Report, SingleHitCriterionAddsItsLinesAndLabel) {
  const blackbox::Result one = run({"tiny_query.fa", "tiny_text.fa", "-S", "1", "-c", "1"});
  const std::vector<Block> blocks = blocks_of(one.err);
  ASSERT_EQ(blocks.size(), 1u) << one.err;
  const Block& b = blocks[0];
  EXPECT_EQ(b.names, (std::vector<std::string>{"keys removed", "single hit", "single hit tests", "single hit ext.s",
                                               "chains built", "align. tested", "align. detected", "grouping tests",
                                               "align. linked", "align. postpros"}));
  // The same seed hits are examined; only those that chain with none are
  // extended on their own, and not all of those pass.
  EXPECT_EQ(b.f("single hit"), 116);
  EXPECT_EQ(b.r("single hit"), 1);
  EXPECT_GT(b.f("single hit tests"), 0);
  EXPECT_LE(b.f("single hit tests"), b.f("single hit"));
  EXPECT_LE(b.f("single hit ext.s"), b.f("single hit tests"));
  EXPECT_EQ(b.r("single hit tests"), 1) << "the reverse strand's one hit has no neighbour";
  ASSERT_EQ(b.times.size(), 4u);
  EXPECT_EQ(b.times[1].substr(0, 21), "  ch./h.(+) cpu-time ");

  const blackbox::Result two = run({"tiny_query.fa", "tiny_text.fa", "-S", "1"});
  const std::vector<Block> two_blocks = blocks_of(two.err);
  ASSERT_EQ(two_blocks.size(), 1u);
  ASSERT_EQ(two_blocks[0].times.size(), 4u);
  EXPECT_EQ(two_blocks[0].times[1].substr(0, 21), "  chain.(+) cpu-time ");
}

TEST(Report, TimeLinesAndTheIdleWorker) {
  // One chunk, every chunk asked for: one worker searches it, the other
  // finds nothing left and keeps zero counters and times.
  const blackbox::Result r = run({"at_rich.fa"});
  const std::vector<Block> blocks = blocks_of(r.err);
  ASSERT_EQ(blocks.size(), 2u) << r.err;
  const char* labels[4] = {"pre-proc.", "chain.(+)", "align.(-)", "post-pro."};
  int idle = 0;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.times.size(), 4u);
    int64_t hits = b.f("single hit") + b.r("single hit");
    int64_t percent_sum = 0;
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(b.times[k]);
      // Read the line and write it again with the format it must have.
      char label[16] = {0};
      double f = -1, rv = -1, total = -1;
      long percent = -1;
      ASSERT_EQ(std::sscanf(b.times[k].c_str(), "  %9s cpu-time =   f:%lfs   r:%lfs   total:%lfs [%ld%%]", label, &f,
                            &rv, &total, &percent),
                5);
      char again[200];
      std::snprintf(again, sizeof again, "  %s cpu-time =   f:%8.2fs   r:%8.2fs   total:%8.2fs [%ld%%]\n", labels[k], f,
                    rv, total, percent);
      EXPECT_EQ(b.times[k], again);
      EXPECT_NEAR(total, f + rv, 0.0151);
      percent_sum += percent;
      if (hits == 0) {
        EXPECT_EQ(total, 0.0);
        EXPECT_EQ(percent, 0);
      }
    }
    if (hits == 0) {
      ++idle;
      for (size_t k = 0; k < b.names.size(); ++k) {
        EXPECT_EQ(b.forward[k] + b.reverse[k], 0) << b.names[k];
      }
    } else {
      // The self comparison's seed hits (count_seed_hits.py at_rich.fa).
      EXPECT_EQ(b.f("single hit"), 4);
      EXPECT_EQ(b.r("single hit"), 2);
      // Four shares of one whole, each truncated.
      EXPECT_GE(percent_sum, 96);
      EXPECT_LE(percent_sum, 100);
    }
  }
  EXPECT_EQ(idle, 1);
}

}  // namespace
