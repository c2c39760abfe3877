// The result does not depend on -P: standard output and the run report's
// counters are byte for byte those of -P 1 at every thread count and with
// the default, for every sort group and every display mode, on multi-record
// and single-record inputs and on one-file runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/planted.h"

namespace {

using blackbox::report_counters;
using planted::mutated;
using planted::Random;


// Records of uneven sizes, two of them repeated, so that alignments of equal
// score come from different query chunks and the merge order shows; texts
// holding mutated pieces of them on both strands.
void write_records(const blackbox::ScratchDir& dir) {
  Random rng(18);
  std::vector<std::string> query;
  for (const size_t n : {3000, 900, 5000, 1500, 2500}) query.push_back(rng.letters(n));
  query.push_back(query[1]);
  query.push_back(query[3]);
  std::vector<std::pair<std::string, std::string>> q;
  for (size_t k = 0; k < query.size(); ++k) q.emplace_back("q" + std::to_string(k), query[k]);

  std::vector<std::pair<std::string, std::string>> t;
  for (int k = 0; k < 3; ++k) {
    std::string text = rng.letters(6000);
    for (size_t j = 0; j < 5; ++j) {
      const std::string& source = query[j];
      const size_t from = (source.size() / 5) * static_cast<size_t>(k);
      std::string piece = mutated(rng, source.substr(from, source.size() / 3), 9);
      if ((j + static_cast<size_t>(k)) % 2 == 1) piece = planted::reverse_complement(piece);
      text.insert(rng.next() % text.size(), piece);
    }
    t.emplace_back("t" + std::to_string(k), text);
  }
  dir.write("q.fa", planted::fasta(q));
  dir.write("t.fa", planted::fasta(t));
}

// One record each, large enough for batches of ripe lists to be split among
// assembly threads: long near-identical copies (alignments that run through
// many batch points), tandem repeats and copies on the reverse strand.
void write_long_pair(const blackbox::ScratchDir& dir) {
  Random rng(1818);
  std::string a = rng.letters(300000);
  std::string b = rng.letters(300000);
  for (int k = 0; k < 12; ++k) {
    const int64_t length = 2000 + static_cast<int64_t>(rng.next() % 30000);
    const int64_t from = 20 + static_cast<int64_t>(rng.next() % (a.size() - length - 40));
    const int64_t at = 20 + static_cast<int64_t>(rng.next() % (b.size() - length - 40));
    planted::plant(a, from, from + length, b, at, k % 3 == 0);
  }
  const std::string unit = rng.letters(37);
  std::string tandem;
  while (tandem.size() < 4000) tandem += unit;
  a.replace(100000, tandem.size(), mutated(rng, tandem, 30));
  b.replace(200000, tandem.size(), mutated(rng, tandem, 30));
  dir.write("a.fa", planted::fasta({{"a", mutated(rng, a, 50)}}));
  dir.write("b.fa", planted::fasta({{"b", b}}));
}


// The SAM header's @PG line names the command, which names the thread count.
std::string without_command(const std::string& out) {
  const size_t at = out.find("@PG\t");
  if (at == std::string::npos) return out;
  const size_t end = out.find('\n', at);
  return out.substr(0, at) + out.substr(end == std::string::npos ? out.size() : end + 1);
}

// The -O limit's messages, in any order (the two workers and the two
// strands run side by side).
std::vector<std::string> limit_messages(const std::string& err) {
  std::vector<std::string> lines;
  for (size_t at = err.find("the score threshold is now"); at != std::string::npos;
       at = err.find("the score threshold is now", at + 1)) {
    lines.push_back(err.substr(at, err.find('\n', at) - at));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// sarn on `args` at `-P threads` (the default when empty).
blackbox::Result run_at(const blackbox::ScratchDir& dir, std::vector<std::string> args, const std::string& threads) {
  if (!threads.empty()) args.insert(args.begin(), {"-P", threads});
  return blackbox::run_sarn(args, dir.path(), 300);
}

// Every thread count gives the reference's output and report counters, and
// with `messages` its -O limit messages; `label` names the case.
void expect_as_reference(const blackbox::ScratchDir& dir, const std::vector<std::string>& args,
                         const blackbox::Result& reference, const std::vector<std::string>& thread_counts,
                         const std::string& label, bool messages) {
  for (const std::string& threads : thread_counts) {
    SCOPED_TRACE(label + " at -P " + (threads.empty() ? "default" : threads));
    const blackbox::Result r = run_at(dir, args, threads);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(report_counters(r.err), report_counters(reference.err));
    if (messages) {
      EXPECT_EQ(limit_messages(r.err), limit_messages(reference.err));
    }
  }
}

struct Input {
  const char* name;
  std::vector<std::string> files;
  bool long_pair;
  std::vector<std::string> sort_codes;
};

// One code of each sort group, with different criteria.
const std::vector<std::string> kAllGroups = {"0", "11", "22", "33", "44", "55", "66", "75", "80", "8", "25"};

const Input kInputs[] = {
    {"RecordsAgainstRecords", {"q.fa", "t.fa"}, false, kAllGroups},
    {"OneFileOfRecords", {"q.fa"}, false, kAllGroups},
    {"LongPair", {"a.fa", "b.fa"}, true, {"0", "25", "70"}},
    {"OneLongRecord", {"b.fa"}, true, {"0", "70"}},
};

class Threads : public ::testing::TestWithParam<Input> {};

TEST_P(Threads, SameOutputAtEveryThreadCount) {
  const Input& input = GetParam();
  blackbox::ScratchDir dir;
  if (input.long_pair) write_long_pair(dir);
  else write_records(dir);

  // Every sort code in display mode 1, every display mode with the default code.
  std::vector<std::vector<std::string>> option_sets;
  for (const std::string& code : input.sort_codes) option_sets.push_back({"-s", code});
  for (int mode = 0; mode <= 8; ++mode) option_sets.push_back({"-d", std::to_string(mode)});

  const std::vector<std::string> thread_counts = {"2", "3", "8", "16", ""};
  for (const std::vector<std::string>& options : option_sets) {
    std::vector<std::string> args = options;
    args.insert(args.end(), input.files.begin(), input.files.end());
    std::vector<std::string> one = args;
    one.insert(one.begin(), {"-P", "1"});
    const blackbox::Result reference = blackbox::run_sarn(one, dir.path(), 300);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string out = without_command(reference.out);
    ASSERT_FALSE(out.empty());
    const std::string counters = report_counters(reference.err);
    ASSERT_FALSE(counters.empty()) << reference.err;

    for (const std::string& threads : thread_counts) {
      SCOPED_TRACE(options[0] + " " + options[1] + " at -P " + (threads.empty() ? "default" : threads));
      std::vector<std::string> run = args;
      if (!threads.empty()) run.insert(run.begin(), {"--threads", threads});
      const blackbox::Result r = blackbox::run_sarn(run, dir.path(), 300);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(without_command(r.out), out);
      ASSERT_EQ(report_counters(r.err), counters);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Threads, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

// A strand with more than a thousand alignments is filtered in runs by as
// many threads as are free: mutated copies of one element on both strands
// of the text, each its own alignment, rebuilt and tested in parallel and
// joined in list order.
TEST(Threads, ManyAlignmentsFilteredSideBySideGiveTheSameOutput) {
  blackbox::ScratchDir dir;
  Random rng(64);
  const std::string element = rng.letters(240);
  std::string text;
  for (int k = 0; k < 2400; ++k) {
    std::string copy = mutated(rng, element, 8);
    if (k % 2 == 1) copy = planted::reverse_complement(copy);
    text += rng.letters(40 + rng.next() % 80) + copy;
  }
  dir.write("element.fa", planted::fasta({{"e", rng.letters(500) + element + rng.letters(500)}}));
  dir.write("copies.fa", planted::fasta({{"c", text}}));

  for (const std::string mode : {"1", "2"}) {
    const std::vector<std::string> args = {"-d", mode, "element.fa", "copies.fa"};
    const blackbox::Result reference = run_at(dir, args, "1");
    ASSERT_EQ(reference.status, 0) << reference.err;
    if (mode == "2") {
      // Enough alignments per strand for the list to be cut into runs.
      EXPECT_GT(std::count(reference.out.begin(), reference.out.end(), '\n'), 2000);
    }
    expect_as_reference(dir, args, reference, {"2", "8", "16", ""}, "-d " + mode, false);
  }
}

// With the -O limit within reach, batches are split on trial and assembled
// again by one thread where the limit is passed: the threshold must rise at
// the same candidate, with the same messages, at every thread count.
TEST(Threads, BatchesNearTheLimitGiveTheSameOutputAtEveryThreadCount) {
  blackbox::ScratchDir dir;
  write_long_pair(dir);
  for (const std::string limit : {"20", "400"}) {
    const std::vector<std::string> args = {"-O", limit, "-d", "2", "a.fa", "b.fa"};
    const blackbox::Result reference = run_at(dir, args, "1");
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_FALSE(reference.out.empty());
    EXPECT_FALSE(limit_messages(reference.err).empty());
    expect_as_reference(dir, args, reference, {"3", "8", "16"}, "-O " + limit, true);
  }
}

// Reads of a genome (short records joined with the text index): searched
// ahead on every thread from zero -O counts, kept where that is what one
// run finds, searched again by their worker where the limit is within reach.
// The -O values reach the limit early, late and never.
TEST(Threads, ShortRecordsGiveTheSameOutputAndLimitAtEveryThreadCount) {
  blackbox::ScratchDir dir;
  Random rng(7);
  const std::string genome = rng.letters(60000);
  std::vector<std::pair<std::string, std::string>> reads;
  for (int k = 0; k < 160; ++k) {
    std::string read = mutated(rng, genome.substr(rng.next() % (genome.size() - 300), 150 + rng.next() % 150), 20);
    if (k % 2 == 1) read = planted::reverse_complement(read);
    reads.emplace_back("r" + std::to_string(k), k % 7 == 3 ? rng.letters(200) : read);
  }
  dir.write("reads.fa", planted::fasta(reads));
  dir.write("genome.fa", planted::fasta({{"g", genome}}));

  for (const std::string limit : {"4", "60", "1000000"}) {
    const std::vector<std::string> args = {"-O", limit, "-d", "2", "reads.fa", "genome.fa"};
    const blackbox::Result reference = run_at(dir, args, "1");
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_FALSE(reference.out.empty());
    EXPECT_EQ(limit_messages(reference.err).empty(), limit == "1000000");
    expect_as_reference(dir, args, reference, {"3", "8", "16", ""}, "-O " + limit, true);
  }
}

}  // namespace
