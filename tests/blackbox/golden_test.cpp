// A full run compared byte for byte with stored results, so that no change
// of the program alters its results unnoticed; and the settings that must
// not change results, tested to not change them.
//
// Input: the simulated pair golden_a.fa / golden_b.fa of
// tests/blackbox/fixtures, 30 planted copies listed in golden_truth.tsv.
// Stored results: golden_<mode>.txt for -d 1, 2 and 5, both strands. After an
// intended change of results, rewrite them with
//     tests/blackbox/fixtures/regenerate.sh path/to/sarn
// which checks the new results against the planted copies first; the commit
// that changes them must say why the results changed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/planted.h"

namespace {

const std::string kFixtures = std::string(SARN_SOURCE_DIR) + "/tests/blackbox/fixtures";

blackbox::Result run(std::vector<std::string> args, const std::string& dir = kFixtures) {
  args.insert(args.begin(), {kFixtures + "/golden_a.fa", kFixtures + "/golden_b.fa"});
  blackbox::Result r = blackbox::run_sarn(args, dir, 300);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

std::string stored(const std::string& mode) {
  return blackbox::source_file("tests/blackbox/fixtures/golden_" + mode + ".txt");
}

// Where two results part, line by line, for a readable failure.
std::string first_difference(const std::string& got, const std::string& want) {
  std::istringstream g(got), w(want);
  std::string a, b;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(g, a));
    const bool more_b = static_cast<bool>(std::getline(w, b));
    if (!more_a && !more_b) return "no line differs (line ends or the last newline do)";
    if (!more_a || !more_b || a != b) {
      return "line " + std::to_string(line) + ":\n  got:    " + (more_a ? a : "<end>") +
             "\n  stored: " + (more_b ? b : "<end>");
    }
  }
}

TEST(Golden, StoredResultsAreReproducedInEveryFormat) {
  for (const std::string mode : {"1", "2", "5"}) {
    SCOPED_TRACE("-d " + mode);
    const blackbox::Result r = run({"-d", mode});
    const std::string want = stored(mode);
    EXPECT_TRUE(r.out == want) << first_difference(r.out, want);
  }
}

// Settings that must leave the result as it is: the selected chunk when the
// first file holds only that one (the e-values use the same size), and
// writing to a file instead of standard output.
TEST(Golden, SettingsThatMustNotChangeTheResult) {
  const std::string want = stored("2");
  const blackbox::Result selected = run({"-d", "2", "-S", "1"});
  EXPECT_TRUE(selected.out == want) << first_difference(selected.out, want);

  blackbox::ScratchDir dir;
  const blackbox::Result to_file = run({"-d", "2", "-o", "result.txt"}, dir.path());
  EXPECT_EQ(to_file.out, "");
  const std::string written = dir.read("result.txt");
  EXPECT_TRUE(written == want) << first_difference(written, want);
}

// The live result, judged against the simulator's truth table: most copies
// above 75 % identity come out on their strand with every end within 40
// letters (mutations near an end stop the extension early, chance matches
// carry it on a little).
TEST(Golden, ResultFindsThePlantedCopies) {
  const std::vector<planted::Hit> hits = planted::read_tabular(run({"-d", "2"}).out);
  std::ifstream truth(kFixtures + "/golden_truth.tsv");
  std::string line;
  std::getline(truth, line);
  int wanted = 0, found = 0;
  std::string missed;
  while (std::getline(truth, line)) {
    std::istringstream cells(line);
    int64_t id, identity, a_from, a_to, b_from, b_to;
    char strand;
    ASSERT_TRUE(cells >> id >> identity >> strand >> a_from >> a_to >> b_from >> b_to) << line;
    if (identity <= 75) continue;
    ++wanted;
    bool hit = false;
    for (const planted::Hit& h : hits) {
      hit = hit || ((h.strand == 'r') == (strand == '-') && planted::end_distance(h, a_from, a_to, b_from, b_to) <= 40);
    }
    if (hit) ++found;
    else missed += line + "\n";
  }
  EXPECT_EQ(wanted, 14);
  EXPECT_GE(found * 10, wanted * 9) << "planted copies not found:\n" << missed;
}

}  // namespace
