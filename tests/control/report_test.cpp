// The closing run report on hand-filled records, line for line.
#include <gtest/gtest.h>

#include <string>

#include "common/direct_table.h"
#include "common/parameters.h"
#include "common/score_matrix.h"
#include "common/seq_file.h"
#include "control/report.h"
#include "control/workers.h"
#include "seeds/motif.h"
#include "statistics/composition.h"

namespace {

feature g_records[4];
int64_t g_query_sizes[3] = {100, 500, 634};
int64_t g_text_sizes[1] = {800};

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_parameters();
    set_default_motifs();
    initialise_scorematrix();
    frequencies_ = double_directtable(2, 4);
    const double rows[2][4] = {{0.3, 0.2, 0.2, 0.3}, {0.2, 0.25, 0.305, 0.245}};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 4; ++j) frequencies_[i][j] = rows[i][j];
    saved_frequencies_ = g_nucleotide_frequencies;
    g_nucleotide_frequencies = frequencies_;

    g_first_file = SeqFile{};
    g_first_file.file_name = "q.fa";
    g_first_file.chunk_count = 3;
    g_first_file.size = 1234;
    g_first_file.chunksize = g_query_sizes;
    g_second_file = SeqFile{};
    g_second_file.file_name = "t.fa";
    g_second_file.chunk_count = 1;
    g_second_file.size = 800;
    g_second_file.chunksize = g_text_sizes;

    for (int k = 0; k < 4; ++k) g_features[k] = &g_records[k];
    clear(g_records[0]);
    clear(g_records[1]);
    clear(g_records[2]);
    clear(g_records[3]);
    g_selected_chunk_worker = -1;
  }
  void TearDown() override {
    g_nucleotide_frequencies = saved_frequencies_;
    std::free(frequencies_);
    for (int k = 0; k < 4; ++k) g_features[k] = nullptr;
    g_first_file = SeqFile{};
    g_second_file = SeqFile{};
    reset_parameters();
  }

  static void clear(feature& f) {
    f.keys_removed = f.single_hits = f.single_hit_tests = f.single_hit_exts = 0;
    f.align_tested = f.chains_built = f.align_detected = 0;
    f.grouping_tests = f.align_postpros = f.align_linked = 0;
    f.cpu_preproc = f.cpu_hits = f.cpu_postproc = 0;
    f.cpu_align = 0;
  }

  // Worker 0's records: every counter distinct, so a swapped field shows.
  static void fill_worker0() {
    feature& f = g_records[0];
    feature& r = g_records[1];
    f.keys_removed = 12, r.keys_removed = 3;
    f.single_hits = 123456789, r.single_hits = 1;
    f.single_hit_tests = 40, r.single_hit_tests = 4;
    f.single_hit_exts = 20, r.single_hit_exts = 2;
    f.chains_built = 700, r.chains_built = 70;
    f.align_tested = 600, r.align_tested = 60;
    f.align_detected = 50, r.align_detected = 5;
    f.grouping_tests = 9, r.grouping_tests = 8;
    f.align_linked = 7, r.align_linked = 6;
    f.align_postpros = 30, r.align_postpros = 31;
    f.cpu_preproc = 1500000, r.cpu_preproc = 500000;
    f.cpu_hits = 2250000, r.cpu_hits = 750000;
    f.cpu_align = 500000, r.cpu_align = 0;
    f.cpu_postproc = 250000, r.cpu_postproc = 250000;
  }

  static std::string capture(void (*body)()) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
  }

  double** frequencies_ = nullptr;
  double** saved_frequencies_ = nullptr;
};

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
  g_parameters.file_count = 1;
  EXPECT_EQ(capture(display_parameters),
            kRule + "  DNA file : \"q.fa\", 3 chunk(s), (overall size : 1234 bp, GC: 40.00%)\n" + kParameterTail);
}

TEST_F(Report, TwoFilesSelectedChunkAndChangedParameters) {
  g_parameters.file_count = 2;
  g_parameters.selected_chunk = 2;
  g_parameters.costs[0] = 3, g_parameters.costs[1] = -2, g_parameters.costs[2] = -1, g_parameters.costs[3] = -12;
  ScoreMatrix[2][3] = -12;  // as if the composition adjustment changed G/T
  g_parameters.gap_open = -9, g_parameters.gap_extend = 0;
  g_parameters.xdrop = 100, g_parameters.mutation_rate = 0, g_parameters.indel_rate = 100, g_parameters.alpha = 1;
  motif_count = 1;
  gp_motif[0] = "#@-";
  motif_weight[0] = 3;
  motif_span[0] = 3;
  EXPECT_EQ(capture(display_parameters),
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
  set_default_motifs();
  initialise_scorematrix();
}

const std::string kStatisticsHead =
    "* Statistical parameters\n"
    "  lambda = 0.1234\n"
    "  K      = 0.05\n"
    "  rho    = 37\n"
    "  delta  = 3\n";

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

void set_statistics() {
  g_parameters.lambda = 0.1234;
  g_parameters.K = 0.05;
  g_parameters.rho = 37;
  g_parameters.delta = 3;
}

TEST_F(Report, WholeRunPrintsBothWorkersFirstWorkerFirst) {
  set_statistics();
  fill_worker0();
  EXPECT_EQ(capture([] { display_statistics(42); }),
            kStatisticsHead + kWorker0Block + kZeroBlock + "     real-time spent = 42s\n");
}

TEST_F(Report, SelectedChunkPrintsTheWorkerThatSearchedIt) {
  set_statistics();
  fill_worker0();
  g_parameters.selected_chunk = 2;
  // Worker 1 searched it: its records hold one tick of indexing time, which
  // is half of (one tick + the microsecond added against division by zero).
  g_records[2].cpu_preproc = 1;
  g_selected_chunk_worker = 1;
  std::string block1 = kZeroBlock;
  const std::string zero_pre = "  pre-proc. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n";
  block1.replace(block1.find(zero_pre), zero_pre.size(),
                 "  pre-proc. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [50%]\n");
  EXPECT_EQ(capture([] { display_statistics(0); }), kStatisticsHead + block1 + "     real-time spent = 0s\n");

  g_selected_chunk_worker = 0;
  EXPECT_EQ(capture([] { display_statistics(7); }),
            kStatisticsHead + kWorker0Block + "     real-time spent = 7s\n");
}

TEST_F(Report, SingleSeedCriterionAddsTheTestLinesAndRelabelsHits) {
  set_statistics();
  fill_worker0();
  g_parameters.hit_criterion = 1;
  g_parameters.selected_chunk = 1;
  g_selected_chunk_worker = 0;
  std::string block = kWorker0Block;
  const std::string chains = "  # chains built";
  block.insert(block.find(chains),
               "  # single hit tests =   f:       40   r:        4   total:       44 \n"
               "  # single hit ext.s =   f:       20   r:        2   total:       22 \n");
  const std::string label = "  chain.(+) cpu-time";
  block.replace(block.find(label), label.size(), "  ch./h.(+) cpu-time");
  EXPECT_EQ(capture([] { display_statistics(3); }), kStatisticsHead + block + "     real-time spent = 3s\n");
}

}  // namespace
