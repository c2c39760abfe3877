#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/feature.h"
#include "common/parameters.h"
#include "common/seq_file.h"
#include "sequences/progress.h"

namespace {

std::vector<int64_t> dots_for(const std::vector<int64_t>& sizes, int64_t strand_mode) {
  reset_parameters();
  g_parameters.strand_mode = strand_mode;
  int64_t* dots = ComputeDotsTable(static_cast<int64_t>(sizes.size()), sizes.data());
  std::vector<int64_t> out(dots, dots + sizes.size());
  std::free(dots);
  return out;
}

struct DotsCase {
  std::vector<int64_t> sizes;
  int64_t strand_mode;
  std::vector<int64_t> expected;  // derived by hand, checked with a short script
};

TEST(DotsTable, SharesTheRowInProportion) {
  const DotsCase cases[] = {
      {{5, 5, 5}, 1, {27, 27, 26}},
      {{5, 5, 5}, 0, {27, 27, 26}},
      {{5, 5, 5}, 2, {14, 13, 13}},
      {{1, 1000}, 1, {1, 79}},
      {{7}, 1, {80}},
      {{3, 1, 4, 1, 5, 9, 2, 6}, 1, {8, 3, 10, 3, 13, 23, 5, 15}},
  };
  for (const DotsCase& c : cases) EXPECT_EQ(dots_for(c.sizes, c.strand_mode), c.expected);
  reset_parameters();
}

// Dots printed by successive calls at the given positions.
std::vector<int64_t> progress(feature& f, int64_t total, const std::vector<int64_t>& positions) {
  std::vector<int64_t> printed;
  for (int64_t p : positions) {
    testing::internal::CaptureStderr();
    display_progress(p, total, &f);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(err.size(), '.'));
    printed.push_back(static_cast<int64_t>(err.size()));
  }
  return printed;
}

TEST(DisplayProgress, FollowsTheChunksDots) {
  reset_parameters();
  int64_t dots[2] = {5, 27};
  g_first_file.dots = dots;
  feature f;
  f.query_chunk = 1;
  EXPECT_EQ(progress(f, 1000, {0, 1, 500, 500, 999, 1000, 2000}), (std::vector<int64_t>{0, 1, 13, 0, 13, 0, 0}));
  EXPECT_EQ(f.dots_done, 27);
  f.dots_done = 0;  // the next chunk starts a new row
  f.query_chunk = 0;
  EXPECT_EQ(progress(f, 10, {10}), std::vector<int64_t>{5});
  g_first_file.dots = nullptr;
}

TEST(DisplayProgress, SelectedChunkDrawsAFullRow) {
  reset_parameters();
  g_parameters.selected_chunk = 2;  // the dots table is not read
  feature f;
  g_parameters.strand_mode = 1;
  EXPECT_EQ(progress(f, 3, {1, 2, 3, 4}), (std::vector<int64_t>{27, 27, 26, 0}));
  f.dots_done = 0;
  g_parameters.strand_mode = 2;
  EXPECT_EQ(progress(f, 3, {1, 2, 3}), (std::vector<int64_t>{14, 13, 13}));
  reset_parameters();
}

// Both strand threads of a chunk draw their rows at once, each on its own
// feature.
TEST(DisplayProgress, StrandThreadsDrawTheirOwnRows) {
  reset_parameters();
  int64_t dots[1] = {40};
  g_first_file.dots = dots;
  feature forward;
  feature reverse;
  testing::internal::CaptureStderr();
  auto scan = [](feature* f) {
    for (int64_t p = 0; p <= 5000; ++p) display_progress(p, 5000, f);
  };
  std::thread a(scan, &forward);
  std::thread b(scan, &reverse);
  a.join();
  b.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(80, '.'));
  EXPECT_EQ(forward.dots_done, 40);
  EXPECT_EQ(reverse.dots_done, 40);
  g_first_file.dots = nullptr;
}

}  // namespace
