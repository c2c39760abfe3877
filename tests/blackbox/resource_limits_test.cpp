// A seed index too large for the memory at hand ends the run with the
// allocation message and status 1 (once, although up to four strand threads
// build an index at the same time), never with the process killed.
//
// A key of w bits needs a table of 2^w cells of 8 bytes: 8 GiB at w = 30,
// 32 GiB at w = 32. Whether such a request is refused or granted (and the
// process later killed for want of memory) depends on the machine, so the
// runs are made under a 2 GiB address-space limit, where every weight of 28
// bits or more must be refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/blackbox.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space for their shadow
// memory and cannot start under such a limit.
constexpr bool kCanLimitAddressSpace = false;
#else
constexpr bool kCanLimitAddressSpace = true;
#endif

const std::string kMessage = "* Allocation Error :\"first\", function \"CreateKeyList()\"\n";

using blackbox::count;

class ResourceLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("query.fa", blackbox::source_file("examples/query.fa"));
    dir_.write("text.fa", blackbox::source_file("examples/text.fa"));
  }
  // The allocation message, then its lines of detail naming the seed's
  // weight and the size of its table, as the last words.
  void expect_refused(const blackbox::Result& r, int weight) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count(r.err, kMessage), 1u) << r.err;
    const size_t at = r.err.find(kMessage);
    ASSERT_NE(at, std::string::npos);
    const std::string detail = r.err.substr(at + kMessage.size());
    const std::string w = std::to_string(weight);
    EXPECT_EQ(detail.rfind("  seed[0] of weight " + w + " bits needs a key table of 2^" + w + " + 1 cells (", 0), 0u)
        << detail;
    EXPECT_EQ(count(detail, "\n"), weight < 60 ? 2u : 1u) << detail;
  }
  blackbox::ScratchDir dir_;
};

class IndexTooLarge : public ResourceLimits, public ::testing::WithParamInterface<int> {};

TEST_P(IndexTooLarge, RefusedUnderAnAddressSpaceLimit) {
  if (!kCanLimitAddressSpace) GTEST_SKIP() << "sanitizer build";
  const int hashes = GetParam();
  // Two files with one chunk each: forward and reverse strand threads
  // build their index at the same time.
  const blackbox::Result r =
      blackbox::run("/bin/sh",
                    {"-c", "ulimit -v 2097152 && exec \"$0\" \"$@\"", SARN_EXECUTABLE, "-p", std::string(hashes, '#'),
                     "query.fa", "text.fa"},
                    dir_.path(), 120);
  SCOPED_TRACE(std::to_string(2 * hashes) + " key bits");
  expect_refused(r, 2 * hashes);
}

// 14, 15, 16, 18 and 20 '#': 28, 30, 32, 36 and 40 key bits.
INSTANTIATE_TEST_SUITE_P(Weights, IndexTooLarge, ::testing::Values(14, 15, 16, 18, 20));

TEST_F(ResourceLimits, KeyTooWideForATableSize) {
  // 40 '#' make 80 key bits: no table size can be counted, so the run is
  // refused before any allocation, whatever the memory.
  expect_refused(blackbox::run_sarn({"-p", std::string(40, '#'), "query.fa", "text.fa"}, dir_.path(), 120), 80);
}

TEST_F(ResourceLimits, TheLimitLeavesOrdinaryRunsAlone) {
  if (!kCanLimitAddressSpace) GTEST_SKIP() << "sanitizer build";
  const blackbox::Result r = blackbox::run(
      "/bin/sh", {"-c", "ulimit -v 2097152 && exec \"$0\" \"$@\"", SARN_EXECUTABLE, "query.fa", "text.fa"},
      dir_.path(), 120);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out, "");
}

}  // namespace
