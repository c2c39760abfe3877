// Whole runs seen from outside: which query chunks and strands are searched,
// what a one-file run compares, and the example of the README. The fixtures
// hold exact copies whose flanks mismatch on the copy's diagonal, so every
// planted homology must come out once, at its exact ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/planted.h"

namespace {

using planted::Hit;

// A planted homology in forward coordinates, 0-based, end-exclusive.
struct Copy {
  std::string query, text;
  char strand;  // 'f' or 'r'
  int64_t query_from, query_to, text_from;
  int64_t text_to() const { return text_from + (query_to - query_from); }
};

std::string describe(const Copy& c) {
  std::ostringstream s;
  s << c.query << " [" << c.query_from << "," << c.query_to << ") / " << c.text << " [" << c.text_from << ","
    << c.text_to() << ") " << c.strand;
  return s.str();
}

std::string lines_of(const std::vector<Hit>& hits) {
  std::string s;
  for (const Hit& h : hits) s += h.line + "\n";
  return s;
}

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

int64_t exact_hits(const std::vector<Hit>& hits, const Copy& c) {
  return std::count_if(hits.begin(), hits.end(), [&](const Hit& h) {
    return h.query == c.query && h.text == c.text && h.strand == c.strand &&
           planted::end_distance(h, c.query_from, c.query_to, c.text_from, c.text_to()) == 0;
  });
}

// The result is exactly the planted copies: each once, at its ends, and
// nothing else.
void expect_exactly(const std::string& out, const std::vector<Copy>& copies) {
  const std::vector<Hit> hits = planted::read_tabular(out);
  for (const Copy& c : copies) EXPECT_EQ(exact_hits(hits, c), 1) << describe(c) << "\nin:\n" << out;
  EXPECT_EQ(hits.size(), copies.size()) << out;
}

std::vector<Copy> only(const std::vector<Copy>& copies, const std::string& query, const std::string& strands) {
  std::vector<Copy> out;
  for (const Copy& c : copies) {
    if ((query.empty() || c.query == query) && strands.find(c.strand) != std::string::npos) out.push_back(c);
  }
  return out;
}

// The counter lines of the run report ("  # single hit       =   f: ... r: ..."),
// every worker block, in order.
struct Counter {
  std::string name;
  int64_t forward, reverse, total;
};

std::vector<Counter> counters_of(const std::string& err) {
  static const std::regex line(R"(  # (.+?) += +f: *(\d+) +r: *(\d+) +total: *(\d+) )");
  std::vector<Counter> out;
  std::istringstream lines(err);
  std::string s;
  std::smatch m;
  while (std::getline(lines, s)) {
    if (std::regex_match(s, m, line)) {
      out.push_back({m[1], std::stoll(m[2]), std::stoll(m[3]), std::stoll(m[4])});
    }
  }
  return out;
}

// Forward and reverse seconds of every time line of the report.
std::vector<std::pair<double, double>> times_of(const std::string& err) {
  static const std::regex line(R"(  .{9} cpu-time =   f: *([0-9.]+)s   r: *([0-9.]+)s   total: *[0-9.]+s \[\d+%\])");
  std::vector<std::pair<double, double>> out;
  std::istringstream lines(err);
  std::string s;
  std::smatch m;
  while (std::getline(lines, s)) {
    if (std::regex_match(s, m, line)) out.push_back({std::stod(m[1]), std::stod(m[2])});
  }
  return out;
}

// Progress dots written before the run report: 80 in every run, 40 per
// strand thread when both strands are searched.
size_t dots_of(const std::string& err) {
  std::string before = err.substr(0, err.find("\n" + std::string(79, '-') + "\n"));
  for (const char* message : {" grouping   ....  ", " filtering   ...  ", " sorting   .....  "}) {
    const size_t at = before.find(message);
    if (at != std::string::npos) before.erase(at, std::string(message).size());
  }
  return static_cast<size_t>(std::count(before.begin(), before.end(), '.'));
}

const std::string kSelectWarning =
    "* Warning : \"the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be slow "
    "!!\" \n";
const std::string kProgress =
    "\n\n grouping   ....  finished\n filtering   ...  finished\n sorting   .....  finished\n";

// Three query chunks of 3000 letters against a text of two chunks, with
// copies of every query chunk, on both strands.
class ThreeChunks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new blackbox::ScratchDir;
    planted::Random random(31);
    std::vector<std::string> query = {random.letters(3000), random.letters(3000), random.letters(3000)};
    std::string t_one = random.letters(8000);
    std::string t_two = random.letters(6000);
    copies_ = {
        {"c0", "t_one", 'f', 300, 700, 1000},   {"c0", "t_two", 'r', 2500, 2800, 500},
        {"c1", "t_one", 'r', 1200, 1700, 4000}, {"c2", "t_one", 'f', 100, 500, 6500},
        {"c2", "t_two", 'r', 2000, 2400, 3000},
    };
    for (const Copy& c : copies_) {
      std::string& text = c.text == "t_one" ? t_one : t_two;
      planted::plant(query[c.query[1] - '0'], c.query_from, c.query_to, text, c.text_from, c.strand == 'r');
    }
    dir_->write("q.fa", planted::fasta({{"c0", query[0]}, {"c1", query[1]}, {"c2", query[2]}}));
    dir_->write("t.fa", planted::fasta({{"t_one", t_one}, {"t_two", t_two}}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A run on the fixture; the e-value limit keeps chance alignments of the
  // random background out of the result.
  static blackbox::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), {"q.fa", "t.fa", "-d", "2", "-E", "1e-20"});
    return blackbox::run_sarn(args, dir_->path(), 120);
  }

  static blackbox::ScratchDir* dir_;
  static std::vector<Copy> copies_;
};

blackbox::ScratchDir* ThreeChunks::dir_ = nullptr;
std::vector<Copy> ThreeChunks::copies_;

TEST_F(ThreeChunks, EveryChunkIsSearchedOnceOnBothStrands) {
  const blackbox::Result r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_exactly(r.out, copies_);
  EXPECT_EQ(occurrences(r.err, kSelectWarning), 1u);
  EXPECT_EQ(r.err.rfind(kSelectWarning, 0), 0u) << "the warning comes first";
  EXPECT_EQ(occurrences(r.err, "finished\n"), 0u) << "progress messages belong to a selected chunk";
}

TEST_F(ThreeChunks, StrandModeStartsOnlyTheStrandThreadsAskedFor) {
  struct Case {
    std::string mode, strands;
  };
  for (const Case& c : {Case{"0", "f"}, Case{"1", "r"}, Case{"2", "fr"}}) {
    SCOPED_TRACE("-r " + c.mode);
    const blackbox::Result r = run({"-r", c.mode});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_exactly(r.out, only(copies_, "", c.strands));
    EXPECT_EQ(dots_of(r.err), 80u);

    // The records of a strand that was not searched keep zero counters and
    // times; those of a searched strand saw seed hits in some block.
    const std::vector<Counter> counters = counters_of(r.err);
    ASSERT_EQ(counters.size(), 2u * 8u) << r.err;
    int64_t forward_hits = 0, reverse_hits = 0;
    for (const Counter& k : counters) {
      if (c.strands == "f") {
        EXPECT_EQ(k.reverse, 0) << k.name;
      }
      if (c.strands == "r") {
        EXPECT_EQ(k.forward, 0) << k.name;
      }
      EXPECT_EQ(k.total, k.forward + k.reverse) << k.name;
      if (k.name == "single hit") {
        forward_hits += k.forward;
        reverse_hits += k.reverse;
      }
    }
    EXPECT_EQ(forward_hits > 0, c.strands.find('f') != std::string::npos);
    EXPECT_EQ(reverse_hits > 0, c.strands.find('r') != std::string::npos);
    const auto times = times_of(r.err);
    ASSERT_EQ(times.size(), 2u * 4u) << r.err;
    for (const auto& [forward, reverse] : times) {
      if (c.strands == "f") {
        EXPECT_EQ(reverse, 0.0);
      }
      if (c.strands == "r") {
        EXPECT_EQ(forward, 0.0);
      }
    }
  }
}

// The strand threads search independently: both strands together give the
// records of each strand alone, chance alignments included.
TEST_F(ThreeChunks, BothStrandsGiveTheRecordsOfEachStrandAlone) {
  auto lines = [](const blackbox::Result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const Hit& h : planted::read_tabular(r.out)) out.push_back(h.line);
    return out;
  };
  std::vector<std::string> both = lines(run({"-E", "10"}));
  std::vector<std::string> each = lines(run({"-E", "10", "-r", "0"}));
  const std::vector<std::string> reverse = lines(run({"-E", "10", "-r", "1"}));
  each.insert(each.end(), reverse.begin(), reverse.end());
  EXPECT_GT(both.size(), copies_.size()) << "chance alignments make the comparison stronger";
  std::sort(both.begin(), both.end());
  std::sort(each.begin(), each.end());
  EXPECT_EQ(both, each);
}

TEST_F(ThreeChunks, SelectedChunkAloneIsSearchedWithItsProgressMessages) {
  for (const std::string chunk : {"1", "2", "3"}) {
    for (const auto& [mode, strands] : std::vector<std::pair<std::string, std::string>>{{"0", "f"}, {"1", "r"}, {"2", "fr"}}) {
      SCOPED_TRACE("-S " + chunk + " -r " + mode);
      const blackbox::Result r = run({"-S", chunk, "-r", mode});
      ASSERT_EQ(r.status, 0) << r.err;
      expect_exactly(r.out, only(copies_, "c" + std::to_string(std::stoi(chunk) - 1), strands));
      EXPECT_EQ(occurrences(r.err, kSelectWarning), 0u);
      EXPECT_EQ(dots_of(r.err), 80u);
      // Each message once, in order, whichever strand thread writes it.
      EXPECT_EQ(occurrences(r.err, kProgress), 1u) << r.err;
      EXPECT_EQ(occurrences(r.err, " grouping   ....  "), 1u);
      EXPECT_EQ(occurrences(r.err, " filtering   ...  "), 1u);
      EXPECT_EQ(occurrences(r.err, " sorting   .....  "), 1u);
      EXPECT_EQ(occurrences(r.err, "finished\n"), 3u);
    }
  }
}

TEST_F(ThreeChunks, SelectedChunkMustExistInTheFirstFile) {
  const blackbox::Result last = run({"-S", "3"});
  EXPECT_EQ(last.status, 0) << last.err;

  const blackbox::Result beyond = run({"-S", "4"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.out, "");
  EXPECT_EQ(beyond.err.rfind("** ERROR:\n  selected fastachunk does not exist in\"q.fa\" file , please check your -S "
                             "parameter\n*  usage:\n",
                             0),
            0u)
      << beyond.err;
}

TEST(ChunkSize, NoChunkLongEnoughEndsTheRun) {
  blackbox::ScratchDir dir;
  planted::Random random(5);
  const std::string text = random.letters(5000);
  dir.write("t.fa", planted::fasta({{"t", text}}));
  dir.write("q.fa", planted::fasta({{"big", random.letters(20000)}, {"ten", random.letters(10)}, {"tail", random.letters(3000)}}));
  dir.write("twelve.fa", planted::fasta({{"twelve", text.substr(100, 12)}}));
  dir.write("small.fa", planted::fasta({{"ten", random.letters(10)}, {"eleven", random.letters(11)}}));

  struct Case {
    std::vector<std::string> args;
    bool refused;
  };
  // Only when no record selected is long enough; a shorter record beside
  // longer ones is skipped with a warning (tests/blackbox/hostile_test.cpp).
  const std::vector<Case> cases = {
      {{"q.fa", "t.fa", "-S", "2"}, true},
      {{"q.fa", "t.fa", "-S", "1"}, false},
      {{"q.fa", "t.fa", "-S", "2", "-p", "##-#@#,###"}, false},  // seeds of span 3 and 6 fit
      {{"twelve.fa", "t.fa"}, false},                           // as long as the smallest span
      {{"small.fa", "t.fa"}, true},  // both workers at once: one message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] + " " + c.args[3] : ""));
    const blackbox::Result r = blackbox::run_sarn(c.args, dir.path(), 120);
    if (c.refused) {
      const std::string message = "** ERROR:\n  selected query chunk \"" + c.args[0] +
                                  "\" is too small to be indexed, please change the seed with the -p ##-# "
                                  "parameter\n*  usage:\n";
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(occurrences(r.err, message), 1u) << r.err;
      EXPECT_EQ(occurrences(r.err, "too small"), 1u);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(occurrences(r.err, "too small"), 0u);
    }
  }
}

// The score threshold of a chunk comes from the e-value limit over the
// selected chunk's size with -S, over the whole first file without. A copy
// of 16 letters (score 80, its flanks mismatching) in a chunk of 300 letters
// beside one of 100000, against 2000 letters of text, with lambda 0.178 and
// K 0.162 of near-uniform letters: the threshold floor((ln(m K n) - ln E) /
// lambda) is 51 with -S 2 (m = 300), 84 with -S 0 (m = 100300), and 71 with
// -S 0 and -E 100.
TEST(Threshold, SelectedChunkIsJudgedByItsOwnSize) {
  blackbox::ScratchDir dir;
  planted::Random random(41);
  const std::string big = random.letters(100000);
  const std::string small = random.letters(300);
  std::string text = random.letters(2000);
  planted::plant(small, 100, 116, text, 1000, false);
  dir.write("q.fa", planted::fasta({{"big", big}, {"small", small}}));
  dir.write("t.fa", planted::fasta({{"t", text}}));

  auto copies_found = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"q.fa", "t.fa", "-d", "2"});
    const blackbox::Result r = blackbox::run_sarn(args, dir.path(), 120);
    EXPECT_EQ(r.status, 0) << r.err;
    return exact_hits(planted::read_tabular(r.out), {"small", "t", 'f', 100, 116, 1000});
  };
  EXPECT_EQ(copies_found({"-S", "2"}), 1);
  EXPECT_EQ(copies_found({}), 0);
  EXPECT_EQ(copies_found({"-E", "100"}), 1);
}

// One sequence of one chunk: a direct repeat, an inverted repeat and a
// tandem repeat of period 20 (10 copies of a 20-letter unit at 5200).
class OneChunk : public ::testing::Test {
 protected:
  void SetUp() override {
    planted::Random random(77);
    std::string s = random.letters(6000);
    planted::plant(s, 500, 800, s, 3000, false);
    planted::plant(s, 1500, 1700, s, 4500, true);
    const std::string unit = random.letters(20);
    for (int k = 0; k < 10; ++k) s.replace(5200 + 20 * k, 20, unit);
    dir_.write("one.fa", planted::fasta({{"one", s}}));
  }
  std::vector<Hit> run(std::vector<std::string> args) {
    args.insert(args.begin(), {"one.fa", "-d", "2", "-E", "1e-10"});
    const blackbox::Result r = blackbox::run_sarn(args, dir_.path(), 120);
    EXPECT_EQ(r.status, 0) << r.err;
    return planted::read_tabular(r.out);
  }
  // Offsets (text start minus query start) of the forward hits inside the
  // tandem repeat.
  static std::vector<int64_t> tandem_offsets(const std::vector<Hit>& hits) {
    std::vector<int64_t> out;
    for (const Hit& h : hits) {
      if (h.strand == 'f' && h.query_from >= 5150 && h.text_to <= 5450) out.push_back(h.text_from - h.query_from);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  blackbox::ScratchDir dir_;
};

TEST_F(OneChunk, RepeatsAreFoundOnceAndTheTrivialMatchNever) {
  const std::vector<Hit> hits = run({});
  const std::string all = lines_of(hits);
  EXPECT_EQ(exact_hits(hits, {"one", "one", 'f', 500, 800, 3000}), 1) << all;
  // The reverse self search pairs the later copy, as query, with the earlier.
  EXPECT_EQ(exact_hits(hits, {"one", "one", 'r', 4500, 4700, 1500}), 1) << all;
  for (const Hit& h : hits) {
    EXPECT_FALSE(h.strand == 'f' && h.query_from == h.text_from) << h.line;
    EXPECT_FALSE(h.strand == 'f' && h.text_from < h.query_from) << "each pair once: " << h.line;
  }
  // The tandem repeat: with the default -T 16, every period from 20 up.
  const std::vector<int64_t> offsets = tandem_offsets(hits);
  ASSERT_FALSE(offsets.empty()) << all;
  EXPECT_EQ(offsets.front(), 20) << all;
  EXPECT_EQ(hits.size(), 2 + offsets.size()) << all;
}

TEST_F(OneChunk, TandemDistanceKeepsCloseRepeatsApart) {
  // -T t keeps only pairs more than t letters apart.
  const std::vector<int64_t> t19 = tandem_offsets(run({"-T", "19"}));
  const std::vector<int64_t> t20 = tandem_offsets(run({"-T", "20"}));
  ASSERT_FALSE(t19.empty());
  ASSERT_FALSE(t20.empty());
  EXPECT_EQ(t19.front(), 20);
  EXPECT_EQ(t20.front(), 40);
  EXPECT_TRUE(tandem_offsets(run({"-T", "200"})).empty());
}

TEST(OneFile, TwoChunksAreEachSearchedAgainstBothChunks) {
  blackbox::ScratchDir dir;
  planted::Random random(13);
  std::string a = random.letters(3000);
  std::string b = random.letters(2000);
  planted::plant(a, 1000, 1200, a, 2000, false);
  planted::plant(a, 200, 500, b, 1000, false);
  dir.write("two.fa", planted::fasta({{"A", a}, {"B", b}}));

  // Each chunk meets itself too, whole, with no tandem limit, and a repeat
  // inside a chunk comes out in both orders.
  const std::vector<Copy> copies = {
      {"A", "A", 'f', 0, 3000, 0},       {"A", "A", 'f', 1000, 1200, 2000}, {"A", "A", 'f', 2000, 2200, 1000},
      {"A", "B", 'f', 200, 500, 1000},   {"B", "B", 'f', 0, 2000, 0},       {"B", "A", 'f', 1000, 1300, 200},
  };
  const blackbox::Result all = blackbox::run_sarn({"two.fa", "-d", "2", "-E", "1e-20"}, dir.path(), 120);
  ASSERT_EQ(all.status, 0) << all.err;
  expect_exactly(all.out, copies);

  const blackbox::Result second = blackbox::run_sarn({"two.fa", "-d", "2", "-E", "1e-20", "-S", "2"}, dir.path(), 120);
  ASSERT_EQ(second.status, 0) << second.err;
  expect_exactly(second.out, only(copies, "B", "fr"));
}

// The README's example: examples/make_example.py plants query_one [400,1000)
// at 500 and [1800,2300) at 2500 (with indels) of the text, and query_two
// [700,1100) reverse complemented at 4200; all mutated, so the ends may move
// by a few letters.
TEST(Example, ReadmeRunPrintsThePlantedHomologies) {
  const blackbox::Result r =
      blackbox::run_sarn({"examples/query.fa", "examples/text.fa"}, std::string(SARN_SOURCE_DIR), 120);
  ASSERT_EQ(r.status, 0) << r.err;

  struct Record {
    std::string query, text;
    char strand;
    int64_t query_from, query_to, text_from, text_to;
  };
  std::vector<Record> records;
  static const std::regex position(R"(\*\((\d+)-(\d+)\)\((\d+)-(\d+)\) Ev: \S+ s: \d+/\d+ ([fr]))");
  static const std::regex names(R"re(\* "([^"]+)" \(\d+ bp\) / "([^"]+)" \(\d+ bp\))re");
  std::istringstream lines(r.out);
  std::string line, next;
  std::smatch p, n;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, p, position)) continue;
    ASSERT_TRUE(std::getline(lines, next) && std::regex_match(next, n, names)) << next;
    const int64_t a = std::stoll(p[1]), b = std::stoll(p[2]);
    // The reverse strand writes the query interval from its high end.
    records.push_back({n[1], n[2], p[5].str()[0], std::min(a, b) - 1, std::max(a, b), std::stoll(p[3]) - 1,
                       std::stoll(p[4])});
  }
  ASSERT_EQ(records.size(), 3u) << r.out.substr(0, 2000);

  auto overlap = [](int64_t a0, int64_t a1, int64_t b0, int64_t b1) { return std::min(a1, b1) - std::max(a0, b0); };
  const std::vector<Copy> planted = {
      {"query_one_first_query_record", "text_one_the_text_record", 'f', 400, 1000, 500},
      {"query_one_first_query_record", "text_one_the_text_record", 'f', 1800, 2300, 2500},
      {"query_two_second_query_record", "text_one_the_text_record", 'r', 700, 1100, 4200},
  };
  for (const Copy& c : planted) {
    const int64_t found = std::count_if(records.begin(), records.end(), [&](const Record& x) {
      const int64_t length = c.query_to - c.query_from;
      return x.query == c.query && x.text == c.text && x.strand == c.strand &&
             overlap(x.query_from, x.query_to, c.query_from, c.query_to) >= length * 9 / 10 &&
             overlap(x.text_from, x.text_to, c.text_from, c.text_to()) >= length * 9 / 10;
    });
    EXPECT_EQ(found, 1) << describe(c);
  }
}

}  // namespace
