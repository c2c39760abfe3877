/*
 * Compares the text display_MA_list writes for hand-built MA records with the expected text, and
 * checks how a ResultStream ends when its output can't be written. A Printer test fills the query
 * and text files of the setup, links records in an MAChain and prints them into a Capture. Chunk
 * sizes enter the e-values and the reverse-strand coordinates, so the files have to be set before
 * printing. Mismatch and gap counters are set by hand on the records, separately from the letters.
 * The stream tests that end the process use EXPECT_EXIT, which runs their statements in a child
 * process.
 */
#include "output/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "control/driver.h"
#include "sequences/reverse_complement.h"
#include "output/fixture.h"

using namespace output_test;

namespace {

// The lengths matter as much as the letters: 100 query and 40 text letters are the factors in the
// expected e-values, and 100 also turns reverse-strand positions into forward ones.
const char kQuery[] =
    "GCTAAAGACAATTACATAACATACACGTCAGCACGAAACTTGTTGGCCCAGTGTGAATCGCTTAAGGGTTAAGTAAGTGTGATGCATACGCCTTTACTTG";
// Holds the reverse complement of query [80, 90) at [5, 15), with a
// transition at text position 7.
const char kText[] = "CTGTGCGCATGCATCCGGACTGGCATTTTTATTACACTCA";

// Holds the statistics and the setup that the printing tests share. With lambda 0.25 a score of 40
// gives an exponent of exactly 10, which keeps the expected e-values easy to recompute.
class Printer : public ::testing::Test {
 protected:
  void SetUp() override {
    setup->K = 0.1;
    setup->lambda = 0.25;
  }

  // Each call writes to a new temporary file, so the returned text holds this one listing and
  // nothing from earlier calls. A null `first` stands for an empty list.
  std::string print(MA* first, int64_t mode) {
    Capture capture;
    display_MA_list(*setup, mode, first, capture.out);
    return capture.text();
  }

  // GoogleTest builds a new fixture object for each test, so options such as max_output or
  // selected_chunk changed in one test don't reach the next.
  std::unique_ptr<SearchSetup> setup = output_setup();
};

// The record of query [10, 20) on the reverse strand of a chunk of size 100
// against text [5, 15), with one transition at reverse position 12.
MA* reverse_record(MAChain* list, uint8_t reverse) {
  // With `reverse` set, [10, 20) counts from the start of the reverse strand, which is forward
  // [100 - 20, 100 - 10) = [80, 90). With `reverse` 0 the same numbers are plain forward
  // positions.
  MA* ma = list->add(10, 20, 5, 15, {{10, 5, 10}}, 0, 0, reverse);
  ma->score = 40;
  // The counters must agree with each other: one transition among ten pairs leaves nine matches,
  // hence the 90.00 % identity in the expected lines.
  ma->transitions = 1;
  ma->mutations1[0] = 1;
  ma->mutations2[1] = 1;
  ma->entropy = 1.5f;
  return ma;
}

// Splits at every tab and keeps empty fields, so column numbers stay fixed: "a\t\tb" gives three
// fields. A line without a tab comes back as one field.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  // What follows the last tab has no tab to end it, so the loop can't add it.
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace

// Pins the complete output of one reverse record, so a change of column order, rounding or
// coordinate convention in modes 0 to 5 shows up here.
TEST_F(Printer, ReverseRecordInEveryMode) {
  set_files(*setup, {{"q1", kQuery}}, {{"t1", kText}});
  MAChain list;
  reverse_record(&list, 1);
  // e-value 0.1 * 100 * 40 * e^-10 = 0.018159, bit score (10 - ln 0.1) / ln 2 = 17.7489.
  struct Case {
    int64_t mode;
    std::string expected;
  };
  // The same place is written under different conventions. Modes 0 and 1 count from 1 and run the
  // query downwards, 90-81; mode 2 keeps the query ascending and turns the text round, 15 to 6;
  // mode 3 has both ascending. Modes 4 and 5 use zero-based half-open ranges, 80 to 90, but the
  // block start in mode 5 stays on the reverse strand, at 10. The bit score 17.7489 appears as
  // 17.75 or 17.7 depending on the digits kept.
  const Case cases[] = {
      {0, "*(90-81)(6-15) Ev: 0.01816 s: 10/10 r\n"},
      {1,
       "*(90-81)(6-15) Ev: 0.01816 s: 10/10 r\n"
       "* \"q1\" (100 bp) / \"t1\" (40 bp)\n"
       "* score = 40 : bitscore = 17.75\n"
       "* mutations per triplet 1, 0, 0 (3.33e-01) | ts : 1 tv : 0 | entropy : 1.5\n\n"
       "|90       \n"
       "CGTATGCATC\n"
       "||:|||||||\n"
       "CGCATGCATC\n"
       "    |10   \n\n"},
      {2,
       "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, q. start, q. end, "
       "s. start, s. end, e-value, bit score\n"
       "q1\tt1\t90.00\t10\t1\t0\t81\t90\t15\t6\t0.018\t17.7\n"},
      {3,
       "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n"
       "81\t90\t6\t15\t10\t10\tr\t17.7489\t0.01816\n"},
      {4,
       "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n"
       "track name=\"q1\" description=\"empty\"\n"
       "q1\t80\t90\t-\t5\t15\t17.7\t0.018\t90.00\n"},
      {5,
       "track name=\"q1\" description=\"empty\"\n"
       "9\t1\t0\t0\t0\t0\t0\t0\t-\tq1\t100\t80\t90\tt1\t40\t5\t15\t1\t10,\t10,\t5,\n"},
  };
  // One list serves all modes, so printing must leave the records as they were.
  for (const Case& c : cases) EXPECT_EQ(print(list.head(), c.mode), c.expected) << "mode " << c.mode;
}

// With threads the records are formatted in runs side by side: the text
// must be that of one thread, in every mode, with the query chunk changing
// inside a run and at a run's first record (the track lines of modes 4 and
// 5), and with the -O limit ending the list inside a run.
TEST_F(Printer, ThreadsWriteWhatOneThreadWrites) {
  // A fixed seed gives the same letters and records on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char bases[] = "ACGT";
  Chunks query;
  for (int k = 0; k < 3; ++k) {
    std::string letters;
    for (int i = 0; i < 300; ++i) letters.push_back(bases[rng() % 4]);
    query.emplace_back(std::string("q").append(std::to_string(k)), letters);  // operator+ here trips g++ 12's -Wrestrict
  }
  std::string text;
  for (int i = 0; i < 400; ++i) text.push_back(bases[rng() % 4]);
  set_files(*setup, query, {{"t", text}});
  // Every second record below lies on the reverse strand, so the reverse complement is built from
  // the new query letters before anything is printed.
  CreateDataReverseComplement(setup->first_file.data, setup->first_file.size, setup->first_file.chunk_count,
                              setup->first_file.chunksize, setup->first_file.chunkstart, &setup->first_file.data_rev);

  MAChain list;
  for (int64_t k = 0; k < 5000; ++k) {
    // The query chunk changes at records 2048 and 3100, the two places where a track line has to
    // appear in the middle of the list.
    const int64_t chunk = k < 2048 ? 0 : k < 3100 ? 1 : 2;
    // Starts stay below 250 and 350, so the 30-letter records end at 279 and 379 at most, inside
    // the 300-letter chunks and the 400-letter text.
    const int64_t q = static_cast<int64_t>(rng() % 250), t = static_cast<int64_t>(rng() % 350);
    MA* ma = list.add(q, q + 30, t, t + 30, {{q, t, 30}}, chunk, 0, static_cast<uint8_t>(k % 2));
    ma->score = 60 + static_cast<int64_t>(rng() % 90);
    ma->entropy = 4.5f;
  }
  // The first limit is far above the 5000 records and cuts nothing; the second drops the last 500.
  for (const int64_t limit : {int64_t{1000000}, int64_t{4500}}) {
    setup->options.max_output = limit;
    for (int64_t mode = 0; mode <= 8; ++mode) {
      Capture one, three;
      display_MA_list(*setup, mode, list.head(), one.out, 1);
      display_MA_list(*setup, mode, list.head(), three.out, 3);
      const std::string expected = one.text();
      EXPECT_EQ(three.text(), expected) << "mode " << mode << ", -O " << limit;
      // Two empty outputs would also be equal. Asking for more than one byte per printed record
      // rules that out.
      EXPECT_GT(expected.size(), static_cast<size_t>(limit < 5000 ? 4500 : 5000)) << "mode " << mode;
    }
  }
}

TEST_F(Printer, ForwardTwinOfTheReverseRecord) {
  set_files(*setup, {{"q1", kQuery}}, {{"t1", kText}});
  MAChain list;
  reverse_record(&list, 0);
  EXPECT_EQ(print(list.head(), 0), "*(11-20)(6-15) Ev: 0.01816 s: 10/10 f\n");
  EXPECT_EQ(lines_of(print(list.head(), 4)).at(2), "q1\t10\t20\t+\t5\t15\t17.7\t0.018\t90.00");
}

TEST_F(Printer, EmptyListWritesOnlyTheHeaders) {
  set_files(*setup, {{"q1", kQuery}}, {{"t1", kText}});
  // Indexed by mode. Modes 2, 3 and 4 open with a '#' line even without records, while track lines
  // wait for a first record, so mode 5 stays empty.
  const size_t expected_lines[] = {0, 0, 1, 1, 1, 0};
  for (int64_t mode = 0; mode <= 5; ++mode) {
    const std::string out = print(nullptr, mode);
    EXPECT_EQ(lines_of(out).size(), expected_lines[mode]) << "mode " << mode;
    if (!out.empty()) {
      EXPECT_EQ(out[0], '#');
    }
  }
}

// 20 columns: two transitions, one transversion, a run of two query letters
// against gaps.
TEST_F(Printer, BlastColumnsOfAGappedAlignment) {
  set_files(*setup, {{"q1", kQuery}}, {{"t1", kText}});
  MAChain list;
  // The query side has 20 letters and the text side 18, so 18 pairs and two query letters against
  // gaps make the 20 columns. The counters below have to add up to the same picture.
  MA* ma = list.add(30, 50, 10, 28, {{30, 10, 18}});
  ma->transitions = 2;
  ma->transversions = 1;
  ma->indels = 2;
  ma->q_base_insert = 2;
  ma->q_num_insert = 1;
  const std::vector<std::string> lines = lines_of(print(list.head(), 2));
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> fields = fields_of(lines[1]);
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[2], "75.00");  // 100 - 100 * 2 * (2 + 1 + 2) / (20 + 18 + 2)
  EXPECT_EQ(fields[3], "20");     // alignment columns
  EXPECT_EQ(fields[4], "3");      // mismatches
  EXPECT_EQ(fields[5], "1");      // gap openings
}

TEST_F(Printer, TrackLineWheneverTheQueryChunkChanges) {
  set_files(*setup, {{"qa", std::string(kQuery).substr(0, 50)}, {"qb", std::string(kQuery).substr(50)}}, {{"t1", kText}});
  MAChain list;
  // Chunk 0 comes back after chunk 1, so "qa" must get a second track line: the line depends on
  // the previous record's chunk, not on whether the name was seen before.
  for (int64_t chunk : {0, 0, 1, 0}) list.add(0, 10, 0, 10, {{0, 0, 10}}, chunk);
  for (int64_t mode : {4, 5}) {
    std::vector<std::string> tracks;
    for (const std::string& line : lines_of(print(list.head(), mode))) {
      if (line.rfind("track", 0) == 0) tracks.push_back(line);
    }
    const std::vector<std::string> expected = {"track name=\"qa\" description=\"empty\"",
                                               "track name=\"qb\" description=\"empty\"",
                                               "track name=\"qa\" description=\"empty\""};
    EXPECT_EQ(tracks, expected) << "mode " << mode;
    const std::vector<std::string> lines = lines_of(print(list.head(), mode));
    // Mode 4 has its '#' header in front, which moves every later line down by one. After that
    // both modes give track, record, record, track, record, track, record.
    const size_t first_record = mode == 4 ? 1 : 0;
    EXPECT_EQ(lines[first_record].rfind("track", 0), 0u);
    EXPECT_EQ(lines[first_record + 3].rfind("track", 0), 0u);  // before the third record
    EXPECT_EQ(lines[first_record + 5].rfind("track", 0), 0u);  // before the fourth
  }
}

TEST_F(Printer, MaxOutputKeepsTheFirstRecords) {
  set_files(*setup, {{"q1", kQuery}}, {{"t1", kText}});
  MAChain list;
  for (int64_t k = 0; k < 10; ++k) list.add(k, k + 5, k, k + 5, {{k, k, 5}});
  setup->options.max_output = 3;
  // The score is left at 0, so the exponential is 1 and the e-value is 0.1 * 100 * 40 = 400.
  EXPECT_EQ(print(list.head(), 0),
            "*(1-5)(1-5) Ev: 400 s: 5/5 f\n"
            "*(2-6)(2-6) Ev: 400 s: 5/5 f\n"
            "*(3-7)(3-7) Ev: 400 s: 5/5 f\n");
}

// m is the selected chunk's size with -S, the whole first file's otherwise.
TEST_F(Printer, SelectedChunkSetsTheSearchSpace) {
  set_files(*setup, {{"qa", std::string(kQuery).substr(0, 25)}, {"qb", std::string(kQuery).substr(25)}}, {{"t1", kText}});
  MAChain list;
  MA* ma = list.add(0, 10, 0, 10, {{0, 0, 10}}, 1);
  ma->score = 40;
  // The option counts chunks from 1 and the record from 0: 2 here selects "qb", which is chunk 1
  // with 75 letters. The value 0 means no selection.
  setup->options.selected_chunk = 2;
  EXPECT_EQ(print(list.head(), 0), "*(1-10)(1-10) Ev: 0.01362 s: 10/10 f\n");  // 0.1 * 75 * 40 * e^-10
  setup->options.selected_chunk = 0;
  EXPECT_EQ(print(list.head(), 0), "*(1-10)(1-10) Ev: 0.01816 s: 10/10 f\n");  // 0.1 * 100 * 40 * e^-10
}

TEST(TripletProbability, SplitsOverThreePhases) {
  // The value is n! / (a! b! c! 3^n), with n = a + b + c. For (2, 1, 0) that is 6 / 2 / 27 = 3 /
  // 27, and without substitutions it is 1.
  EXPECT_DOUBLE_EQ(triplet_mutation_probability(0, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(triplet_mutation_probability(1, 0, 0), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(triplet_mutation_probability(0, 0, 1), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(triplet_mutation_probability(1, 1, 1), 6.0 / 27.0);
  EXPECT_DOUBLE_EQ(triplet_mutation_probability(2, 1, 0), 3.0 / 27.0);
}

// n!/3^n alone overflows a double from about 230 substitutions on.
TEST(TripletProbability, StaysFiniteForLongAlignments) {
  // 300!/(100!^3 3^300) and 3^-300, from exact integer arithmetic.
  EXPECT_NEAR(triplet_mutation_probability(100, 100, 100) / 2.750525424621077e-3, 1.0, 1e-9);
  // Dividing by the expected value makes the tolerance relative. An absolute 1e-9 would accept 0
  // for numbers as small as 1e-144.
  EXPECT_NEAR(triplet_mutation_probability(300, 0, 0) / 7.30505658114782e-144, 1.0, 1e-9);
  EXPECT_NEAR(triplet_mutation_probability(200, 0, 0) / 3.764861949599026e-96, 1.0, 1e-9);
}

TEST(ResultStream, FullDiskEndsWithStatusOne) {
  // The exit(0) at the end is reached only if the failed write goes unnoticed, and status 0 then
  // fails the test. The pattern is anchored at both ends, so stderr may hold this one message and
  // nothing else.
  EXPECT_EXIT(
      {
        SearchSetup setup;
        set_default_setup(setup);
        setup.options.output_file = std::fopen("/dev/full", "w");
        setup.options.output_file_name = "/dev/full";
        ResultStream out = result_stream_of(setup.options);
        display_MA_list(setup, 2, nullptr, out);
        finish_result_stream(out);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "^\\* Error : cannot write the result to \"/dev/full\": No space left on device\n$");
}

TEST(ResultStream, StandardOutputIsNamedWhenItFails) {
  // The redirection of descriptor 1 happens in the child process, so the test program keeps its
  // own standard output.
  EXPECT_EXIT(
      {
        SearchSetup setup;
        set_default_setup(setup);
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, STDOUT_FILENO);
        ResultStream out = result_stream_of(setup.options);  // no -o: standard output
        display_MA_list(setup, 3, nullptr, out);
        finish_result_stream(out);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^\\* Error : cannot write the result to \"standard output\": No space left");
}

// A reader that stops early (sarn ... | head) ends the run quietly.
TEST(ResultStream, ClosedPipeEndsQuietlyWithStatusOne) {
  // The read end is closed before anything is written, so the write meets a broken pipe.
  // ExitedWithCode doesn't match a process killed by SIGPIPE, so the run has to end by a normal
  // exit with status 1, and "^$" requires an empty stderr. Status 3 marks a pipe that couldn't be
  // created.
  EXPECT_EXIT(
      {
        SearchSetup setup;
        set_default_setup(setup);
        prepare_result_stream();
        int ends[2];
        if (pipe(ends) != 0) std::exit(3);
        close(ends[0]);
        setup.options.output_file = fdopen(ends[1], "w");
        ResultStream out = result_stream_of(setup.options);
        display_MA_list(setup, 2, nullptr, out);
        finish_result_stream(out);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST(ResultStream, SuccessfulWritesReturn) {
  SearchSetup setup;
  set_default_setup(setup);
  Capture capture;
  display_MA_list(setup, 3, nullptr, capture.out);
  finish_result_stream(capture.out);
  EXPECT_EQ(capture.out.write_errno, 0);
  // 81 bytes is the mode 3 header line with its newline. The text is read after
  // finish_result_stream, which therefore has to leave the file open.
  EXPECT_EQ(capture.text().size(), 81u);
}
