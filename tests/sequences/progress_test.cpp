#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sequences/progress.h"

namespace {

std::vector<int64_t> dots_for(const std::vector<int64_t>& sizes, int64_t strand_mode) {
  int64_t* dots = ComputeDotsTable(static_cast<int64_t>(sizes.size()), sizes.data(), dots_per_row(strand_mode));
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
}

TEST(DotsTable, RowHalvesWhenBothStrandsDraw) {
  EXPECT_EQ(dots_per_row(0), 80);
  EXPECT_EQ(dots_per_row(1), 80);
  EXPECT_EQ(dots_per_row(2), 40);
}

// Dots printed by successive calls at the given positions.
std::vector<int64_t> progress(int64_t* dots_done, int64_t total, int64_t target, const std::vector<int64_t>& positions) {
  std::vector<int64_t> printed;
  for (int64_t p : positions) {
    testing::internal::CaptureStderr();
    display_progress(p, total, target, dots_done);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(err.size(), '.'));
    printed.push_back(static_cast<int64_t>(err.size()));
  }
  return printed;
}

TEST(DisplayProgress, FollowsTheTarget) {
  int64_t done = 0;
  EXPECT_EQ(progress(&done, 1000, 27, {0, 1, 500, 500, 999, 1000, 2000}),
            (std::vector<int64_t>{0, 1, 13, 0, 13, 0, 0}));
  EXPECT_EQ(done, 27);
  done = 0;  // the next chunk starts a new row
  EXPECT_EQ(progress(&done, 10, 5, {10}), std::vector<int64_t>{5});
  EXPECT_EQ(done, 5);
}

// A selected chunk (-S) draws a full row whatever the dots table says: the
// scan passes dots_per_row as the target.
TEST(DisplayProgress, FullRowOverAShortWalk) {
  int64_t done = 0;
  EXPECT_EQ(progress(&done, 3, dots_per_row(1), {1, 2, 3, 4}), (std::vector<int64_t>{27, 27, 26, 0}));
  done = 0;
  EXPECT_EQ(progress(&done, 3, dots_per_row(2), {1, 2, 3}), (std::vector<int64_t>{14, 13, 13}));
}

// Both strand threads of a chunk draw their rows at once, each with its own
// counter.
TEST(DisplayProgress, StrandThreadsDrawTheirOwnRows) {
  int64_t forward = 0;
  int64_t reverse = 0;
  testing::internal::CaptureStderr();
  auto scan = [](int64_t* done) {
    for (int64_t p = 0; p <= 5000; ++p) display_progress(p, 5000, 40, done);
  };
  std::thread a(scan, &forward);
  std::thread b(scan, &reverse);
  a.join();
  b.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(80, '.'));
  EXPECT_EQ(forward, 40);
  EXPECT_EQ(reverse, 40);
}

}  // namespace
