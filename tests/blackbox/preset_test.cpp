// --preset seen from outside: the listing, the error of an unknown name,
// and the run report's line naming the preset and what it set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/blackbox.h"

namespace {

const std::string kFixtures = std::string(SARN_SOURCE_DIR) + "/tests/blackbox/fixtures";
const std::string kListing =
    "divergent : -X 50 -p #@@@--#@@@-@@#@@-@@#,#-@@@@@#@@@--@@--@@# (copies down to 60 % identity, in no more "
    "processor time than the defaults)\n";
// Matched as one unbroken block, so the preset line must stand directly between the heading and
// the seeds. Each '#' weighs 2 bits and each '@' 1: seed[0] has 4 and 12 of them, 8 + 12 = 20
// bits; seed[1] has 3 and 12, giving 18.
const std::string kPresetLines =
    "* Parameters\n"
    "  preset divergent : -X 50 -p #@@@--#@@@-@@#@@-@@#,#-@@@@@#@@@--@@--@@#\n"
    "  seed[0]: pattern = \"#@@@--#@@@-@@#@@-@@#\", weight = 20 bits, span = 20 bases\n"
    "  seed[1]: pattern = \"#-@@@@@#@@@--@@--@@#\", weight = 18 bits, span = 20 bases\n";

TEST(Preset, AloneOrWithListPrintsTheListingAndSucceeds) {
  // The third set puts the option between two file names: the listing must still replace the
  // search.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--preset"}, {"--preset", "list"}, {"tiny_query.fa", "--preset", "list", "tiny_text.fa"}}) {
    const blackbox::Result r = blackbox::run_sarn(args, kFixtures, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kListing);
    // An empty standard error also shows that no run report was printed.
    EXPECT_EQ(r.err, "");
  }
}

TEST(Preset, UnknownNameIsAnOptionErrorListingThePresets) {
  // The capital D makes the name unknown, since names are matched by case.
  const blackbox::Result r = blackbox::run_sarn({"--preset", "Divergent", "tiny_query.fa"}, kFixtures, 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
  // usage text itself uncompared.
  EXPECT_EQ(r.err.rfind("** ERROR:\n  \"Divergent\" is not a preset; the presets are : divergent\n*  usage:\n", 0), 0u)
      << r.err;
}

TEST(Preset, ReportNamesThePresetAndShowsTheOptionsInForce) {
  const blackbox::Result r =
      blackbox::run_sarn({"--preset", "divergent", "-X", "30", "tiny_query.fa", "tiny_text.fa"}, kFixtures, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  // The preset line still reads -X 50 here, because it shows what the preset holds, not the value
  // in force.
  EXPECT_NE(r.err.find(kPresetLines), std::string::npos) << r.err;
  // The user's -X overrides the preset's 50.
  EXPECT_NE(r.err.find("\n  x-drop cost = 30\n"), std::string::npos) << r.err;

  const blackbox::Result plain = blackbox::run_sarn({"tiny_query.fa", "tiny_text.fa"}, kFixtures, 120);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("preset"), std::string::npos) << plain.err;
}

}  // namespace
