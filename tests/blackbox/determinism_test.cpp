// The same command on the same inputs writes the same result, byte for
// byte, run after run, whatever the timing of the two chunk workers and the
// strand threads, for every sort group (codes 0, 10, ..., 80) with both
// strands searched. Groups 0, 2 and 5 merge the chunks' lists by key, where
// the list already in place wins ties: the chunks are merged in chunk
// order, so which worker finishes first does not show.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace {

constexpr int kRuns = 20;

std::string random_letters(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() & 3];
  return s;
}

std::string reverse_complement(const std::string& s) {
  std::string r(s.rbegin(), s.rend());
  for (char& c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return r;
}

// Six query chunks, two of them copies of others, so that alignments of
// equal score come from chunks that either worker may take; three text
// chunks each holding a mutated piece of every distinct query chunk, on
// alternating strands.
void write_fixture(const blackbox::ScratchDir& dir) {
  std::mt19937 rng(20240607);
  std::vector<std::string> query;
  for (int k = 0; k < 4; ++k) query.push_back(random_letters(rng, 2000));
  query.push_back(query[1]);
  query.push_back(query[2]);
  std::string q;
  for (size_t k = 0; k < query.size(); ++k) q += ">q" + std::to_string(k) + "\n" + query[k] + "\n";

  std::string t;
  for (int k = 0; k < 3; ++k) {
    std::string text = random_letters(rng, 4000);
    for (int j = 0; j < 4; ++j) {
      std::string piece = query[static_cast<size_t>(j)].substr(static_cast<size_t>(400 * k), 600);
      for (char& c : piece)
        if (rng() % 10 == 0) c = "ACGT"[rng() & 3];
      if ((j + k) % 2 == 1) piece = reverse_complement(piece);
      text.insert(rng() % text.size(), piece);
    }
    t += ">t" + std::to_string(k) + "\n" + text + "\n";
  }
  dir.write("q.fa", q);
  dir.write("t.fa", t);
}

// The alignment records of display mode 1: each starts with a "*(" line.
std::vector<std::string> records(const std::string& out) {
  std::vector<std::string> list;
  size_t at = 0;
  while (at < out.size()) {
    size_t next = out.find("\n*(", at);
    next = next == std::string::npos ? out.size() : next + 1;
    list.push_back(out.substr(at, next - at));
    at = next;
  }
  return list;
}

class Determinism : public ::testing::TestWithParam<int> {};

TEST_P(Determinism, SameResultEveryRun) {
  const int code = GetParam();
  blackbox::ScratchDir dir;
  write_fixture(dir);
  const std::vector<std::string> args = {"-s", std::to_string(code), "q.fa", "t.fa"};

  const blackbox::Result first = blackbox::run_sarn(args, dir.path(), 120);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_GE(records(first.out).size(), 12u) << "the fixture should give alignments on every chunk pair";

  for (int run = 1; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const blackbox::Result r = blackbox::run_sarn(args, dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, first.out);
  }
}

INSTANTIATE_TEST_SUITE_P(SortGroups, Determinism, ::testing::Values(0, 10, 20, 30, 40, 50, 60, 70, 80),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "code" + std::to_string(info.param);
                         });

}  // namespace
