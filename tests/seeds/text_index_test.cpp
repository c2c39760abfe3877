#include "seeds/text_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "seeds/motif.h"
#include "support/search_setup.h"

using test_setup::make_setup;
using test_setup::set_files;

namespace {

// Every keyed placement of seed `s`, by key, from seed_key on each chunk.
std::vector<std::vector<uint32_t>> reference_runs(const SearchSetup& setup, int64_t s) {
  const SeedLayout layout = seed_layout(setup.seeds.gp_motif[s]);
  std::vector<std::vector<uint32_t>> runs(size_t{1} << layout.weight);
  const SeqFile& text = setup.second_file;
  for (int64_t k = 0; k < text.chunk_count; ++k) {
    for (int64_t p = text.chunkstart[k]; p + layout.span <= text.chunkstart[k] + text.chunksize[k]; ++p) {
      int64_t key = 0;
      if (seed_key(layout, setup.seeds.seed_mask, text.data + p, &key)) runs[key].push_back(static_cast<uint32_t>(p));
    }
  }
  return runs;
}

}  // namespace

// Each key's run holds exactly the text positions whose placement lies in
// one chunk and covers no masked letter, ascending.
TEST(TextIndex, RunsHoldEveryKeyedPlacementInOrder) {
  std::mt19937_64 rng(5);
  std::vector<std::string> text = {test_setup::random_letters(rng, 3000), "ACG",
                                   test_setup::random_letters(rng, 2000)};
  text[0].replace(100, 7, "NNNNNNN");
  text[2][1999] = 'N';
  auto setup = make_setup(135, 6, {"##-#", "#@#"});
  set_files(*setup, {"ACGTACGTAC"}, text);
  build_text_index(setup->seeds, setup->first_file, setup->second_file, true, &setup->text_index);
  ASSERT_EQ(setup->text_index.seed_count, 2);
  for (int64_t s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const TextSeedIndex& index = setup->text_index.seeds[s];
    const std::vector<std::vector<uint32_t>> runs = reference_runs(*setup, s);
    for (size_t key = 0; key < runs.size(); ++key) {
      const std::vector<uint32_t> got(index.positions + index.first[key], index.positions + index.first[key + 1]);
      ASSERT_EQ(got, runs[key]) << "key " << key;
    }
  }
}

// Built only where a scan would join: a two-sided search with a query chunk
// short enough against a text chunk long enough.
TEST(TextIndex, BuiltOnlyWhereAChunkJoins) {
  std::mt19937_64 rng(6);
  const std::string text = test_setup::random_letters(rng, 40000);
  struct Case {
    size_t query_length;
    bool two_sided, built;
  };
  for (const Case& c : {Case{1000, true, true}, Case{1000, false, false}, Case{3000, true, false},
                        Case{size_t{kJoinQueryLength} + 1, true, false}}) {
    SCOPED_TRACE(c.query_length);
    auto setup = make_setup(135, 6, {"######"});
    set_files(*setup, {test_setup::random_letters(rng, c.query_length)}, {text});
    build_text_index(setup->seeds, setup->first_file, setup->second_file, c.two_sided, &setup->text_index);
    EXPECT_EQ(setup->text_index.seed_count > 0, c.built);
  }
}
