// The same command on the same inputs writes the same result, run after
// run, whatever the timing of the two chunk workers and the strand threads,
// for every sort group (codes 0, 10, ..., 80) with both strands searched.
//
// Sort groups 0, 2 and 5 are the exception, by design: the global merge of
// a worker's list into the list already in place orders by key (group 0) or
// by text chunk and key (2, 5), and which worker arrives first decides the
// order among equal keys; for group 5 the first list to arrive is even kept
// as the worker left it, ordered by its chunks' best scores, and the next
// one is merged into it. For those groups the runs must give the same
// alignments, in any order.
#include <gtest/gtest.h>

#include <algorithm>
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
  const bool any_order = code / 10 == 0 || code / 10 == 2 || code / 10 == 5;
  blackbox::ScratchDir dir;
  write_fixture(dir);
  const std::vector<std::string> args = {"-s", std::to_string(code), "q.fa", "t.fa"};

  const blackbox::Result first = blackbox::run_sarn(args, dir.path(), 120);
  ASSERT_EQ(first.status, 0) << first.err;
  std::vector<std::string> first_records = records(first.out);
  ASSERT_GE(first_records.size(), 12u) << "the fixture should give alignments on every chunk pair";
  std::sort(first_records.begin(), first_records.end());

  for (int run = 1; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const blackbox::Result r = blackbox::run_sarn(args, dir.path(), 120);
    ASSERT_EQ(r.status, 0) << r.err;
    if (!any_order) {
      ASSERT_EQ(r.out, first.out);
    } else {
      std::vector<std::string> got = records(r.out);
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, first_records);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SortGroups, Determinism, ::testing::Values(0, 10, 20, 30, 40, 50, 60, 70, 80),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "code" + std::to_string(info.param);
                         });

}  // namespace
