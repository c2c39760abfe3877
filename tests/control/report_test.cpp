// The closing run report on hand-filled records, line for line.
#include <gtest/gtest.h>

#include <string>

#include <memory>

#include "common/direct_table.h"
#include "common/parameters.h"
#include "common/search_setup.h"
#include "control/driver.h"
#include "control/report.h"
#include "control/workers.h"
#include "support/search_setup.h"

namespace {

// Checks the text of the run report by filling a set-up and a run's records by hand, with no
// search done. SetUp builds the shared starting state, then each test changes options, records or
// statistics before asking for a report. parameters() and statistics() capture what the display
// functions write to stderr, and the tests compare it whole, spacing included. The expected text
// is put together from shared constants, which some tests copy and edit where one line should
// differ.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_ = std::make_unique<SearchSetup>();
    // Defaults come first, so that the files, names and frequencies set below are not overwritten
    // by them.
    set_default_setup(*setup_);
    // Three query chunks (1234 letters), one text chunk of 800.
    test_setup::set_files(*setup_, {std::string(100, 'A'), std::string(500, 'C'), std::string(634, 'G')},
                          {std::string(800, 'T')});
    setup_->first_file.file_name = "q.fa";
    setup_->second_file.file_name = "t.fa";
    setup_->nucleotide_frequencies = double_directtable(2, 4);  // freed by the setup
    // One row per file. The GC share is the sum of the two middle columns: 0.2 + 0.2 gives 40.00%
    // for the first file, 0.25 + 0.305 gives 55.50% for the second.
    const double rows[2][4] = {{0.3, 0.2, 0.2, 0.3}, {0.2, 0.25, 0.305, 0.245}};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 4; ++j) setup_->nucleotide_frequencies[i][j] = rows[i][j];
    run_ = std::make_unique<SearchRun>(*setup_);
  }

  Parameters& options() { return setup_->options; }

  // Worker 0's records: every counter distinct, so a swapped field shows.
  void fill_worker0() {
    // Records lie in pairs, forward then reverse, so worker 0 has 0 and 1 and worker 1 starts at
    // 2.
    StrandRecords& f = run_->records[0];
    StrandRecords& r = run_->records[1];
    f.scan.keys_removed = 12, r.scan.keys_removed = 3;
    // Nine digits fill the count column exactly, which checks that the widest value here still
    // lines up.
    f.scan.single_hits = 123456789, r.scan.single_hits = 1;
    // These two counters are filled for every test but show up only under the single-seed
    // criterion; the other tests expect no line for them.
    f.scan.single_hit_tests = 40, r.scan.single_hit_tests = 4;
    f.scan.single_hit_exts = 20, r.scan.single_hit_exts = 2;
    f.scan.chains_built = 700, r.scan.chains_built = 70;
    f.assembly.align_tested = 600, r.assembly.align_tested = 60;
    f.assembly.align_detected = 50, r.assembly.align_detected = 5;
    f.grouping.grouping_tests = 9, r.grouping.grouping_tests = 8;
    f.grouping.align_linked = 7, r.grouping.align_linked = 6;
    f.grouping.align_postpros = 30, r.grouping.align_postpros = 31;
    // Clocks count microseconds, so 1500000 is printed as 1.50s.
    f.clocks.cpu_preproc = 1500000, r.clocks.cpu_preproc = 500000;
    f.clocks.cpu_hits = 2250000, r.clocks.cpu_hits = 750000;
    f.clocks.cpu_align = 500000, r.clocks.cpu_align = 0;
    f.clocks.cpu_postproc = 250000, r.clocks.cpu_postproc = 250000;
    // An assembly thread's own ticks are already in the strand clock after
    // the join; reading them again would count them twice.
    f.assembly.cpu_align = 999999999;
  }

  void set_statistics() {
    setup_->lambda = 0.1234;
    setup_->K = 0.05;
    setup_->rho = 37;
    setup_->delta = 3;
  }

  std::string parameters() {
    ::testing::internal::CaptureStderr();
    // The report goes to stderr, so capturing has to start before the call; fetching the text also
    // ends the capture and lets the next one begin.
    display_parameters(*setup_);
    return ::testing::internal::GetCapturedStderr();
  }

  std::string statistics(int64_t elapsed) {
    ::testing::internal::CaptureStderr();
    display_statistics(*setup_, *run_, elapsed);
    return ::testing::internal::GetCapturedStderr();
  }

  // Declared before the run built from it, so the run is destroyed first.
  std::unique_ptr<SearchSetup> setup_;
  std::unique_ptr<SearchRun> run_;
};

// The report for default options. In the weights a # counts two bits and a @ one: the first
// pattern has eight # and two @, giving 18, while its span of 12 counts the dashes too. In the
// matrix, 5 stands on the diagonal, -3 at the transitions A/G and C/T, and -4 elsewhere.
const std::string kParameterTail =
    "* Parameters\n"
    "  seed[0]: pattern = \"###-#@-##@##\", weight = 18 bits, span = 12 bases\n"
    "  seed[1]: pattern = \"###--#-#--#-###\", weight = 18 bits, span = 15 bases\n"
    " original substitution costs (match,mismatch,transition,other) = 5,-4,-3,-4\n"
    "\t 5,-4,-3,-4\n"
    "\t-4, 5,-4,-3\n"
    "\t-3,-4, 5,-4\n"
    "\t-4,-3,-4, 5\n"
    "  gap costs (open,extend) = -16,-4\n"
    "  x-drop cost = 25\n"
    "  mutation rate = 25%\n"
    "  indels rate = 8%\n"
    "  tolerance  = 5%\n";

const std::string kRule = "\n-------------------------------------------------------------------------------\n";

TEST_F(Report, OneFileWholeRun) {
  // With one file the text's name and size must not appear; 1234 is the sum of the query chunks,
  // 100 + 500 + 634.
  options().file_count = 1;
  EXPECT_EQ(parameters(),
            kRule + "  DNA file : \"q.fa\", 3 chunk(s), (overall size : 1234 bp, GC: 40.00%)\n" + kParameterTail);
}

TEST_F(Report, TwoFilesSelectedChunkAndChangedParameters) {
  Parameters& p = options();
  p.file_count = 2;
  // Chunks are numbered from 1 here, so 2 picks the 500-letter chunk, and its size replaces the
  // overall one.
  p.selected_chunk = 2;
  // Only the options change, not the scoring matrix. The costs line must therefore show
  // 3,-2,-1,-12 while the matrix keeps its 5s and -4s, which proves the two are printed from
  // separate sources.
  p.costs[0] = 3, p.costs[1] = -2, p.costs[2] = -1, p.costs[3] = -12;
  setup_->scoring.matrix[2][3] = -12;  // as if the composition adjustment changed G/T
  p.gap_open = -9, p.gap_extend = 0;
  p.xdrop = 100, p.mutation_rate = 0, p.indel_rate = 100, p.alpha = 1;
  SeedTable& seeds = setup_->seeds;
  // A count of 1 hides the second default seed. Weight and span are set by hand to match the new
  // pattern: 2 + 1 bits over three positions.
  seeds.motif_count = 1;
  seeds.gp_motif[0] = "#@-";
  seeds.motif_weight[0] = 3;
  seeds.motif_span[0] = 3;
  EXPECT_EQ(parameters(),
            kRule +
                "  first DNA file : \"q.fa\", 3 chunk(s), selected chunk: 2 (size : 500 bp, GC: 40.00%)\n"
                "  second DNA file : \"t.fa\"  1 chunk(s), (overall size : 800 bp,  GC: 55.50%)\n"
                "\n"
                "* Parameters\n"
                "  seed[0]: pattern = \"#@-\", weight = 3 bits, span = 3 bases\n"
                " original substitution costs (match,mismatch,transition,other) = 3,-2,-1,-12\n"
                "\t 5,-4,-3,-4\n"
                "\t-4, 5,-4,-3\n"
                "\t-3,-4, 5,-12\n"
                "\t-4,-3,-4, 5\n"
                "  gap costs (open,extend) = -9,0\n"
                "  x-drop cost = 100\n"
                "  mutation rate = 0%\n"
                "  indels rate = 100%\n"
                "  tolerance  = 1%\n");
}

const std::string kStatisticsHead =
    "* Statistical parameters\n"
    "  lambda = 0.1234\n"
    "  K      = 0.05\n"
    "  rho    = 37\n"
    "  delta  = 3\n";

// Each total is f plus r. The percentages are shares of the four cpu totals plus one microsecond,
// cut to whole numbers: 3000000 of 6000001 is just under half and prints as 49%, and 500000 prints
// as 8%.
const std::string kWorker0Block =
    "  ----\n"
    "  # keys removed     =   f:       12   r:        3   total:       15 \n"
    "  -\n"
    "  # single hit       =   f:123456789   r:        1   total:123456790 \n"
    "  # chains built     =   f:      700   r:       70   total:      770 \n"
    "  # align. tested    =   f:      600   r:       60   total:      660 \n"
    "  # align. detected  =   f:       50   r:        5   total:       55 \n"
    "  -\n"
    "  # grouping tests   =   f:        9   r:        8   total:       17 \n"
    "  # align. linked    =   f:        7   r:        6   total:       13 \n"
    "  # align. postpros  =   f:       30   r:       31   total:       61 \n"
    "  ----\n"
    "  pre-proc. cpu-time =   f:    1.50s   r:    0.50s   total:    2.00s [33%]\n"
    "  chain.(+) cpu-time =   f:    2.25s   r:    0.75s   total:    3.00s [49%]\n"
    "  align.(-) cpu-time =   f:    0.50s   r:    0.00s   total:    0.50s [8%]\n"
    "  post-pro. cpu-time =   f:    0.25s   r:    0.25s   total:    0.50s [8%]\n";

// A worker that did nothing. The added microsecond makes each share 0 of 1, so 0% is printed.
const std::string kZeroBlock =
    "  ----\n"
    "  # keys removed     =   f:        0   r:        0   total:        0 \n"
    "  -\n"
    "  # single hit       =   f:        0   r:        0   total:        0 \n"
    "  # chains built     =   f:        0   r:        0   total:        0 \n"
    "  # align. tested    =   f:        0   r:        0   total:        0 \n"
    "  # align. detected  =   f:        0   r:        0   total:        0 \n"
    "  -\n"
    "  # grouping tests   =   f:        0   r:        0   total:        0 \n"
    "  # align. linked    =   f:        0   r:        0   total:        0 \n"
    "  # align. postpros  =   f:        0   r:        0   total:        0 \n"
    "  ----\n"
    "  pre-proc. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
    "  chain.(+) cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
    "  align.(-) cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
    "  post-pro. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n";

TEST_F(Report, WholeRunPrintsBothWorkersFirstWorkerFirst) {
  set_statistics();
  fill_worker0();
  // No chunk is selected, so both workers are reported; worker 1's records were never touched and
  // give the zero block.
  EXPECT_EQ(statistics(42),
            kStatisticsHead + kWorker0Block + kZeroBlock + "     real-time spent = 42s\n");
}

TEST_F(Report, SelectedChunkPrintsTheWorkerThatSearchedIt) {
  set_statistics();
  fill_worker0();
  options().selected_chunk = 2;
  // Worker 1 searched it: its records hold one tick of indexing time, which
  // is half of (one tick + the microsecond added against division by zero).
  run_->records[2].clocks.cpu_preproc = 1;
  // Workers count from 0, unlike chunks.
  run_->selected_chunk_worker = 1;
  std::string block1 = kZeroBlock;
  const std::string zero_pre = "  pre-proc. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n";
  // A single tick is too short to show in the seconds, so only the percentage changes. Were the
  // line not in the block, find would return npos and replace would throw, failing the test.
  block1.replace(block1.find(zero_pre), zero_pre.size(),
                 "  pre-proc. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [50%]\n");
  EXPECT_EQ(statistics(0), kStatisticsHead + block1 + "     real-time spent = 0s\n");

  // The chunk stays 2 while the worker changes, so the block printed must follow the recorded
  // worker and not the chunk number.
  run_->selected_chunk_worker = 0;
  EXPECT_EQ(statistics(7),
            kStatisticsHead + kWorker0Block + "     real-time spent = 7s\n");
}

TEST_F(Report, SingleSeedCriterionAddsTheTestLinesAndRelabelsHits) {
  set_statistics();
  fill_worker0();
  options().hit_criterion = 1;
  options().selected_chunk = 1;
  run_->selected_chunk_worker = 0;
  std::string block = kWorker0Block;
  const std::string chains = "  # chains built";
  // The extra lines belong between the single hits and the chains, so they go in just before the
  // chains label.
  block.insert(block.find(chains),
               "  # single hit tests =   f:       40   r:        4   total:       44 \n"
               "  # single hit ext.s =   f:       20   r:        2   total:       22 \n");
  const std::string label = "  chain.(+) cpu-time";
  // Both labels have the same length, which keeps the columns after them in place.
  block.replace(block.find(label), label.size(), "  ch./h.(+) cpu-time");
  EXPECT_EQ(statistics(3), kStatisticsHead + block + "     real-time spent = 3s\n");
}

}  // namespace
