// --preset read in-process: what each preset sets, and that the user's own
// options, wherever they stand, override it.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/search_setup.h"
#include "control/driver.h"
#include "control/options.h"
#include "control/presets.h"
#include "support/blackbox.h"

namespace {

// Runs option lists through the real command-line parser inside the test process and compares the
// set-ups that come out. Each test hands its words to the fixture's parse(), which adds the
// program name and one query file, starts from the defaults and returns the filled set-up. Words
// and set-ups stay in the fixture until the test ends, so one test can hold several results side
// by side. Seed patterns are compared as comma-joined text, the form -p takes.
constexpr char kDivergentSeeds[] = "#@@@--#@@@-@@#@@-@@#,#-@@@@@#@@@--@@--@@#";

class Presets : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("q.fa", ">q\nACGT\n"); }

  // A fresh set-up parsed from `sarn <args> q.fa`.
  const SearchSetup& parse(const std::vector<std::string>& args) {
    // Each set-up has its own heap allocation, so when a later parse() grows the vector only the
    // pointers move and references already returned stay valid.
    setups_.push_back(std::make_unique<SearchSetup>());
    SearchSetup& setup = *setups_.back();
    set_default_setup(setup);
    std::vector<std::string>& words = kept_.emplace_back(args);  // the parser keeps pointers into argv
    words.insert(words.begin(), "sarn");
    words.push_back(dir_.file("q.fa"));
    // Pointers are taken only after the insert and push_back above, since either can relocate the
    // strings, and short ones hold their characters inside the object.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // As in main, argv ends in a null that argc leaves out: parse({}) passes argc 2 and three
    // entries.
    argv.push_back(nullptr);
    parse_command_line(static_cast<int>(words.size()), argv.data(), setup);
    return setup;
  }

  // List nodes never move as more are added, and being declared first this member is destroyed
  // last, after the set-ups that point into its words.
  std::list<std::vector<std::string>> kept_;
  std::vector<std::unique_ptr<SearchSetup>> setups_;
  blackbox::ScratchDir dir_;
};

std::string patterns(const SearchSetup& s) {
  std::string text;
  for (int64_t k = 0; k < s.seeds.motif_count; ++k) text += (k ? "," : "") + s.seeds.gp_motif[k];
  return text;
}

// The fields any preset may set, side by side.
void expect_same_search(const SearchSetup& a, const SearchSetup& b) {
  EXPECT_EQ(patterns(a), patterns(b));
  EXPECT_EQ(a.options.xdrop, b.options.xdrop);
  EXPECT_EQ(a.options.hit_criterion, b.options.hit_criterion);
  EXPECT_EQ(a.options.mutation_rate, b.options.mutation_rate);
  EXPECT_EQ(a.options.indel_rate, b.options.indel_rate);
  EXPECT_EQ(a.options.alpha, b.options.alpha);
  EXPECT_EQ(a.options.min_entropy, b.options.min_entropy);
  EXPECT_EQ(a.options.evalue, b.options.evalue);
  EXPECT_EQ(a.options.gap_open, b.options.gap_open);
  EXPECT_EQ(a.options.gap_extend, b.options.gap_extend);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a.options.costs[k], b.options.costs[k]);
}

TEST_F(Presets, DivergentSetsItsXdropAndSeedsAndNothingElse) {
  const SearchSetup& preset = parse({"--preset", "divergent"});
  const SearchSetup& plain = parse({});
  EXPECT_STREQ(preset.options.preset, "divergent");
  EXPECT_EQ(plain.options.preset, nullptr);
  EXPECT_EQ(preset.options.xdrop, 50);
  EXPECT_EQ(patterns(preset), std::string(kDivergentSeeds));
  // The same as typing the two options; everything else at the defaults.
  expect_same_search(preset, parse({"-X", "50", "-p", kDivergentSeeds}));
  EXPECT_EQ(patterns(plain), std::string("###-#@-##@##,###--#-#--#-###"));
  EXPECT_EQ(preset.options.display_mode, plain.options.display_mode);
  EXPECT_EQ(preset.options.strand_mode, plain.options.strand_mode);
  EXPECT_EQ(preset.options.trim, plain.options.trim);
  // Still one file: the word after --preset was taken as its value, not as a query name.
  EXPECT_EQ(preset.options.file_count, 1);
}

TEST_F(Presets, EveryPresetIsItsWordsTypedFirst) {
  // The listing names every preset; each must parse as its own words given
  // before the user's, also when the user's words stand before --preset.
  const std::string listing = preset_listing();
  for (size_t at = 0; at < listing.size();) {
    // Each listing line is taken to start with the preset's name, followed by a space, and to end
    // in a newline.
    const size_t end = listing.find('\n', at);
    const std::string name = listing.substr(at, listing.find(' ', at) - at);
    at = end + 1;
    const Preset* preset = find_preset(name.c_str());
    ASSERT_NE(preset, nullptr) << name;
    std::vector<std::string> words;
    for (const char* w : preset->words) {
      // Null entries are skipped, as a std::string cannot be built from a null pointer.
      if (w != nullptr) words.push_back(w);
    }
    std::vector<std::string> typed = words;
    // -X collides with a value divergent sets, so the later 33 must win, while -m is one it leaves
    // alone.
    for (const char* w : {"-X", "33", "-m", "20"}) typed.push_back(w);
    expect_same_search(parse({"--preset", name, "-X", "33", "-m", "20"}), parse(typed));
    expect_same_search(parse({"-X", "33", "--preset", name, "-m", "20"}), parse(typed));
  }
}

TEST_F(Presets, UserOptionsOverrideThePreset) {
  struct Case {
    std::vector<std::string> args;
    int64_t xdrop;
    std::string seeds;
  };
  const std::vector<Case> cases = {
      {{"--preset", "divergent", "-X", "30"}, 30, kDivergentSeeds},
      {{"-X", "30", "--preset", "divergent"}, 30, kDivergentSeeds},
      {{"-p", "##-#@##", "--preset", "divergent"}, 50, "##-#@##"},
      {{"--preset", "divergent", "-p", "##-#@##", "-X", "10"}, 10, "##-#@##"},
  };
  for (const Case& c : cases) {
    const SearchSetup& s = parse(c.args);
    EXPECT_EQ(s.options.xdrop, c.xdrop) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(patterns(s), c.seeds) << c.args[0] << " " << c.args[1];
    EXPECT_STREQ(s.options.preset, "divergent");
  }
}

TEST_F(Presets, UnknownNameIsAnOptionErrorListingThePresets) {
  // The parse runs in a child process, so its exit does not end the suite; the pattern is matched
  // against the child's stderr, hence the escaped asterisks.
  EXPECT_EXIT(parse({"--preset", "fast"}), ::testing::ExitedWithCode(1),
              "\\*\\* ERROR:\n  \"fast\" is not a preset; the presets are : divergent\n\\*  usage:");
}

}  // namespace
