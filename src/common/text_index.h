// TextIndex: the seed index of the text (the second file), for query chunks
// too short to be worth a walk over the whole text. Built once per search by
// the driver (seeds/text_index.h), then read-only; every strand scan reads it.
//
// A strand scan walks every text position and looks its key up in the
// query chunk's index. For a read of 150 letters against a genome nearly
// every look-up finds nothing, and a first file of many reads walks the
// genome once per read and strand. With the text indexed once, such a chunk
// finds its hits from its own few keys instead (the scan's join_hits), and
// the scan takes the same hits in the same order.
//
// For seed s (in seed table order), the text positions of key k are
// positions[first[k] .. first[k+1]), ascending: global offsets into the
// second file's letters, of the placements that lie inside one text chunk
// and cover no masked letter, under the key the walk computes for them.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "common/seed_table.h"

struct TextSeedIndex {
  uint32_t* first = nullptr;      // 2^weight + 1 cells
  uint32_t* positions = nullptr;  // one per keyed placement
};

struct TextIndex {
  TextSeedIndex seeds[kMaxMotifs];
  int64_t seed_count = 0;           // 0: not built, every scan walks
  int64_t shortest_text_chunk = 0;  // letters of the text's shortest chunk

  TextIndex() = default;
  TextIndex(const TextIndex&) = delete;
  TextIndex& operator=(const TextIndex&) = delete;
  ~TextIndex() {
    for (int64_t s = 0; s < seed_count; ++s) {
      std::free(seeds[s].first);
      std::free(seeds[s].positions);
    }
  }
};

// Query chunks of at most kJoinQueryLength letters find their hits through
// the text index, on text chunks at least kJoinTextFactor times longer.
inline constexpr int64_t kJoinQueryLength = 16384;
inline constexpr int64_t kJoinTextFactor = 16;

inline bool joins_text_possible(int64_t query_length, int64_t text_length) {
  return query_length <= kJoinQueryLength && query_length * kJoinTextFactor <= text_length;
}

// Whether a scan of a query chunk of `query_length` letters finds the hits
// of a text chunk of `text_length` letters through `index`.
inline bool joins_text(const TextIndex& index, int64_t query_length, int64_t text_length) {
  return index.seed_count > 0 && joins_text_possible(query_length, text_length);
}

// Whether every text chunk joins with a query chunk of `query_length`
// letters, so that the chunk's index needs no table of every key.
inline bool joins_every_text_chunk(const TextIndex& index, int64_t query_length) {
  return joins_text(index, query_length, index.shortest_text_chunk);
}
