// A run cut into shards (--shard K/N) and merged (--merge) writes what one
// run writes, and the same report counters; parts that do not make up one
// run are refused before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/planted.h"

namespace {

using blackbox::report_counters;
using planted::mutated;
using planted::Random;


// Eleven query records of uneven sizes, two repeated (equal scores from
// different chunks), one too short to hold a seed; two text records holding
// mutated pieces of them on both strands and a tandem repeat.
void write_inputs(const blackbox::ScratchDir& dir) {
  Random rng(19);
  std::vector<std::string> query;
  for (const size_t n : {4000, 700, 9000, 1500, 2500, 3000, 600, 5000, 1200}) query.push_back(rng.letters(n));
  query.push_back(query[1]);
  query.push_back(query[4]);
  std::vector<std::pair<std::string, std::string>> q;
  for (size_t k = 0; k < query.size(); ++k) q.emplace_back(std::string("q").append(std::to_string(k)), query[k]);
  q.emplace_back("tiny", "ACGTACG");

  std::vector<std::pair<std::string, std::string>> t;
  for (int k = 0; k < 2; ++k) {
    std::string text = rng.letters(15000);
    for (size_t j = 0; j < 9; ++j) {
      std::string piece = mutated(rng, query[j].substr(query[j].size() / 4, query[j].size() / 2), 8);
      if ((j + static_cast<size_t>(k)) % 2 == 1) piece = planted::reverse_complement(piece);
      text.insert(rng.next() % text.size(), piece);
    }
    const std::string unit = rng.letters(23);
    std::string tandem;
    while (tandem.size() < 1500) tandem += unit;
    text.insert(7000, mutated(rng, tandem, 20));
    t.emplace_back("t" + std::to_string(k), text);
  }
  dir.write("q.fa", planted::fasta(q));
  dir.write("t.fa", planted::fasta(t));
}


// Runs every shard of n into part files; returns their names.
std::vector<std::string> make_parts(const blackbox::ScratchDir& dir, const std::vector<std::string>& run, int n,
                                    const std::string& prefix = "part") {
  std::vector<std::string> parts;
  for (int k = 1; k <= n; ++k) {
    const std::string name = prefix + std::to_string(k) + ".part";
    std::vector<std::string> args = {"--shard", std::to_string(k) + "/" + std::to_string(n), "-o", name};
    args.insert(args.end(), run.begin(), run.end());
    const blackbox::Result r = blackbox::run_sarn(args, dir.path(), 120);
    EXPECT_EQ(r.status, 0) << r.err;
    parts.push_back(name);
  }
  return parts;
}

blackbox::Result merge(const blackbox::ScratchDir& dir, const std::vector<std::string>& parts,
                       const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"--merge"};
  args.insert(args.end(), parts.begin(), parts.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return blackbox::run_sarn(args, dir.path(), 120);
}

struct Case {
  std::vector<std::string> options;
  std::vector<int> shard_counts;
};

TEST(Shards, MergedPartsWriteWhatOneRunWrites) {
  blackbox::ScratchDir dir;
  write_inputs(dir);
  // Every display mode and sort group at least once; -O small enough that
  // the limit is reached, so that the merge searches chunks again; one-file
  // runs; more shards than chunks.
  const std::vector<Case> cases = {
      {{"-d", "1", "q.fa", "t.fa"}, {1, 3, 7}},
      {{"-d", "0", "-s", "11", "q.fa", "t.fa"}, {3}},
      {{"-d", "2", "-s", "22", "q.fa", "t.fa"}, {7}},
      {{"-d", "3", "-s", "0", "q.fa", "t.fa"}, {3, 7}},
      {{"-d", "4", "-s", "44", "-r", "0", "q.fa", "t.fa"}, {3}},
      {{"-d", "5", "-s", "55", "q.fa", "t.fa"}, {7}},
      {{"-d", "6", "-s", "66", "q.fa", "t.fa"}, {3}},
      {{"-d", "7", "-s", "33", "-r", "1", "q.fa", "t.fa"}, {7}},
      {{"-d", "8", "-s", "80", "q.fa", "t.fa"}, {3}},
      {{"-d", "2", "-O", "4", "q.fa", "t.fa"}, {3, 7}},
      {{"-d", "3", "-s", "25", "-O", "9", "q.fa"}, {3, 7}},
      {{"-d", "1", "-s", "70", "q.fa"}, {14}},
  };
  for (const Case& c : cases) {
    const blackbox::Result one = blackbox::run_sarn(c.options, dir.path(), 120);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_FALSE(one.out.empty());
    for (const int n : c.shard_counts) {
      std::string label;
      for (const std::string& o : c.options) label += o + " ";
      SCOPED_TRACE(label + "in " + std::to_string(n) + " shards");
      const blackbox::Result merged = merge(dir, make_parts(dir, c.options, n));
      ASSERT_EQ(merged.status, 0) << merged.err;
      EXPECT_EQ(merged.out, one.out);
      EXPECT_EQ(report_counters(merged.err), report_counters(one.err));
    }
  }
}

TEST(Shards, PartsThatDoNotMakeOneRunAreRefused) {
  blackbox::ScratchDir dir;
  write_inputs(dir);
  const std::vector<std::string> run = {"-d", "2", "q.fa", "t.fa"};
  const std::vector<std::string> parts = make_parts(dir, run, 3);
  make_parts(dir, {"-d", "3", "q.fa", "t.fa"}, 3, "other");
  make_parts(dir, {"-d", "2", "q.fa", "t.fa"}, 4, "four");
  const std::string whole = dir.read("part2.part");
  dir.write("cut.part", whole.substr(0, whole.size() / 2));
  dir.write("bare.part", whole.substr(0, whole.rfind("end\t")));
  dir.write("notes.part", "sarn results, by hand\n");

  struct Refusal {
    std::vector<std::string> parts;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {{"part1.part", "part2.part"}, "part missing: shard 3 of 3 was not given"},
      {{"part1.part", "part2.part", "part2.part"}, "shard 2 of 3 is given twice"},
      {{"part1.part", "cut.part", "part3.part"}, "part \"cut.part\" line"},
      {{"part1.part", "bare.part", "part3.part"}, "part \"bare.part\" cut short (no end line)"},
      {{"part1.part", "notes.part", "part3.part"}, "part \"notes.part\" not a sarn part file"},
      {{"part1.part", "other2.part", "part3.part"}, "part \"other2.part\" belongs to another run"},
      {{"part1.part", "four2.part", "part3.part"}, "part \"four2.part\" belongs to another run"},
      {{"part1.part", "gone.part", "part3.part"}, "part \"gone.part\" cannot be opened"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    const blackbox::Result got = merge(dir, r.parts, {"-o", "result.txt"});
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
    EXPECT_TRUE(got.out.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("result.txt")));
  }

  // The inputs changed since the shards ran.
  dir.write("t.fa", dir.read("t.fa") + ">extra\nACGTTGCAACGTTGCAAGT\n");
  const blackbox::Result changed = merge(dir, parts);
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.err.find("the second file \"t.fa\" is not the one the parts were made from"), std::string::npos)
      << changed.err;
  EXPECT_TRUE(changed.out.empty());

  // Options of the run belong to the shards.
  const blackbox::Result option = merge(dir, parts, {"-d", "3"});
  EXPECT_EQ(option.status, 1);
  EXPECT_NE(option.err.find("\"-d\" cannot be given to --merge"), std::string::npos) << option.err;

  // -S judges its chunk by its own size, unlike a shard.
  const blackbox::Result selected = blackbox::run_sarn({"--shard", "1/2", "-S", "1", "q.fa", "t.fa"}, dir.path());
  EXPECT_EQ(selected.status, 1);
  EXPECT_NE(selected.err.find("\"--shard\" and \"-S\" cannot be used together"), std::string::npos) << selected.err;
}

}  // namespace
