// The seed index of one query chunk under one seed.
#pragma once

#include <cstdint>

struct feature;

// For key k the occurrences are listcompress[first[k] .. first[k+1]-1]:
// placement ends (start + span) in the query chunk, ascending within a key.
// first[V] is the number of occurrences (V = 2^weight).
struct SeedIndex {
  int64_t* first = nullptr;
  int64_t first_bytes = 0;         // (V + 1) * 8
  int64_t* listcompress = nullptr;
  int64_t listcompress_bytes = 0;  // (occurrences + 1) * 8
};

// Builds the index of seed `seed` over query[0 .. query_length); adds the keys
// trimmed to f->keys_removed. Both tables are std::free'd by the caller.
int64_t CreateKeyList(const int8_t* query, int64_t query_length, int64_t seed, int64_t** first,
                      int64_t* first_bytes, int64_t** listcompress, int64_t* listcompress_bytes, feature* f);
