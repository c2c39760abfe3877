/*
 * Builds, for each seed, a table from key to the ascending text offsets where that key occurs,
 * using a counting sort. One scratch array holds a key per text offset and is refilled for each
 * seed. A first sweep over it sizes the runs and a second fills them, so the run of key k is
 * positions[first[k]] up to, but not including, positions[first[k + 1]]. All the tests that can
 * decline the build come before the first write to the index.
 */
#include "seeds/text_index.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/failure.h"
#include "seeds/motif.h"

namespace {

constexpr const char* kTextIndexError = "* Allocation Error :\"text_index\", function \"build_text_index()\"\n";
constexpr int64_t kWidestKey = 24;  // bits: a first table of 64 MiB
constexpr uint32_t kNoKey = UINT32_MAX;

// The key of every placement of `layout` in `text`, kNoKey where the walk
// computes none: the placement leaves its chunk or covers a masked letter.
void placement_keys(const SeedLayout& layout, const int64_t* seed_mask, const SeqFile& text, uint32_t* keys) {
  std::fill(keys, keys + text.size, kNoKey);
  for (int64_t k = 0; k < text.chunk_count; ++k) {
    // The walk reports p relative to the chunk, so the shifted pointer turns it into an offset in
    // the whole text.
    uint32_t* out = keys + text.chunkstart[k];
    for_each_keyed_placement(layout, seed_mask, text.data + text.chunkstart[k], text.chunksize[k],
                             [out](int64_t p, int64_t key) { out[p] = static_cast<uint32_t>(key); });
  }
}

}  // namespace

void build_text_index(const SeedTable& seeds, const SeqFile& first, const SeqFile& text, bool two_sided,
                      TextIndex* index) {
  if (!two_sided || text.size <= 0 || text.size >= int64_t{UINT32_MAX}) return;
  int64_t shortest_query = INT64_MAX;
  for (int64_t c = 0; c < first.chunk_count; ++c) shortest_query = std::min(shortest_query, first.chunksize[c]);
  int64_t shortest_text = INT64_MAX, longest_text = 0;
  for (int64_t k = 0; k < text.chunk_count; ++k) {
    shortest_text = std::min(shortest_text, text.chunksize[k]);
    longest_text = std::max(longest_text, text.chunksize[k]);
  }
  if (!joins_text_possible(shortest_query, longest_text)) return;
  // Every seed is checked before any table is allocated, so one wide seed leaves the index
  // untouched, not half built.
  for (int64_t s = 0; s < seeds.motif_count; ++s) {
    if (seed_layout(seeds.gp_motif[s]).weight > kWidestKey) return;
  }

  index->shortest_text_chunk = shortest_text;
  const size_t letters = static_cast<size_t>(text.size);
  auto* keys = static_cast<uint32_t*>(alloc_or_die(letters * sizeof(uint32_t), kTextIndexError));
  for (int64_t s = 0; s < seeds.motif_count; ++s) {
    TextSeedIndex& seed = index->seeds[s];
    const SeedLayout layout = seed_layout(seeds.gp_motif[s]);
    placement_keys(layout, seeds.seed_mask, text, keys);
    const size_t V = size_t{1} << layout.weight;
    seed.first = static_cast<uint32_t*>(calloc_or_die(V + 1, sizeof(uint32_t), kTextIndexError));
    // Counts shifted by one key, summed into run starts; the runs are filled
    // in text order, so each is ascending.
    for (size_t p = 0; p < letters; ++p) {
      // With V = 4 and keys 2, 0, 2, the counts are 0 1 0 2 0 and sum to 0 1 1 3 3: key 2 owns
      // slots 1 and 2.
      if (keys[p] != kNoKey) ++seed.first[keys[p] + 1];
    }
    for (size_t k = 0; k < V; ++k) seed.first[k + 1] += seed.first[k];
    const size_t total = seed.first[V];
    // At least one entry is requested, even when no placement has a key.
    seed.positions =
        static_cast<uint32_t*>(alloc_table_or_die(std::max<size_t>(total, 1) * sizeof(uint32_t), kTextIndexError));
    // The write cursors are a copy because filling advances them, while seed.first must keep the
    // run starts.
    std::vector<uint32_t> next(seed.first, seed.first + V);
    for (size_t p = 0; p < letters; ++p) {
      if (keys[p] != kNoKey) seed.positions[next[keys[p]]++] = static_cast<uint32_t>(p);
    }
    index->seed_count = s + 1;
  }
  std::free(keys);
}
