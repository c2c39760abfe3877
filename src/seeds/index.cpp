#include "seeds/index.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/failure.h"
#include "common/feature.h"
#include "common/letter_codes.h"
#include "common/parameters.h"
#include "seeds/motif.h"

namespace {

constexpr const char* kBuckletError = "* Allocation Error :\"bucklet\", function \"CreateKeyList()\"\n";
constexpr const char* kFirstError = "* Allocation Error :\"first\", function \"CreateKeyList()\"\n";
constexpr const char* kCountError = "* Allocation Error :\"count\", function \"CreateKeyList()\"\n";
constexpr const char* kListError = "* Allocation Error :\"list\", function \"CreateKeyList()\"\n";
constexpr const char* kListcompressError =
    "* Allocation Error :\"listcompress\", function \"CreateKeyList()\"\n";

constexpr int64_t kExcludedKey = -2;
constexpr int64_t kAbsentKey = -1;

// Bytes of `cells` 8-byte cells; a request no allocator can meet (beyond
// PTRDIFF_MAX) fails with `message` just like a refused one.
size_t cell_bytes(uint64_t cells, const char* message) {
  const size_t bytes = checked_bytes(cells, sizeof(int64_t), message);
  if (bytes > static_cast<size_t>(PTRDIFF_MAX)) fatal("%s", message);
  return bytes;
}

int64_t* cells_filled_minus_one(uint64_t cells, const char* message) {
  const size_t bytes = cell_bytes(cells, message);
  auto* table = static_cast<int64_t*>(alloc_or_die(bytes, message));
  std::memset(table, 0xff, bytes);  // every cell -1
  return table;
}

int64_t* cells_zeroed(uint64_t cells, const char* message) {
  cell_bytes(cells, message);
  return static_cast<int64_t*>(calloc_or_die(cells, sizeof(int64_t), message));
}

// The seed's non-joker positions, first position first: 2 key bits for '#',
// 1 for '@'.
struct CarePositions {
  int64_t bits[64];
  int64_t m = 0;
};

// Marks excluded every key of a word whose non-joker positions all hold
// `a` or `b` (a == b: the one-letter word). Depth-first over the positions,
// so 2^m words cost about 2^(m+1) steps.
void exclude_words(const CarePositions& care, int64_t a, int64_t b, int64_t depth, uint64_t key,
                   int64_t* first) {
  if (depth == care.m) {
    first[key] = kExcludedKey;
    return;
  }
  const int64_t bits = care.bits[depth];
  const uint64_t low = (bits == 2) ? 3u : 1u;
  const uint64_t key_a = (key << bits) | (static_cast<uint64_t>(a) & low);
  const uint64_t key_b = (key << bits) | (static_cast<uint64_t>(b) & low);
  exclude_words(care, a, b, depth + 1, key_a, first);
  if (key_b != key_a) exclude_words(care, a, b, depth + 1, key_b, first);
}

// Count class of a key: class 0 holds counts 0 and 1, class c >= 1 holds
// counts 2^c .. 2^(c+1) - 1, i.e. the smallest c with count <= 2^(c+1) - 1.
int64_t count_class(int64_t count) {
  if (count <= 1) return 0;
  return static_cast<int64_t>(std::bit_width(static_cast<uint64_t>(count))) - 1;
}

}  // namespace

int64_t CreateKeyList(const int8_t* query, int64_t query_length, int64_t seed, int64_t** first_out,
                      int64_t* first_bytes, int64_t** listcompress_out, int64_t* listcompress_bytes,
                      feature* f) {
  const std::string& pattern = gp_motif[seed];
  const int64_t weight = motif_weight[seed];
  const int64_t span = motif_span[seed];

  // A key of 63 bits or more cannot even be counted as a table size; such a
  // seed fails like any other table that is too large.
  if (weight < 0 || weight >= 63) fatal("%s", kBuckletError);
  const uint64_t V = uint64_t{1} << weight;
  const uint64_t list_cells = static_cast<uint64_t>(query_length < 0 ? 0 : query_length) + 1;

  // 1. Temporary tables (first becomes part of the result).
  int64_t* bucklet = cells_zeroed(V, kBuckletError);
  int64_t* first = cells_filled_minus_one(V + 1, kFirstError);
  int64_t* count = cells_zeroed(V, kCountError);
  int64_t* list = cells_filled_minus_one(list_cells, kListError);

  // 2. Non-joker positions, in pattern order.
  CarePositions care;
  for (char c : pattern) {
    if (c == '#' || c == '@') {
      // weight < 63 and each such position adds at least one bit: m <= 62.
      care.bits[care.m++] = (c == '#') ? 2 : 1;
    }
  }

  // 3. Low-complexity words never enter the index: one-letter words above
  // 11 bits, two-letter-alphabet words above 15 bits.
  if (weight > 11) {
    for (int64_t n = 0; n < 4; ++n) exclude_words(care, n, n, 0, 0, first);
  }
  if (weight > 15) {
    static constexpr int64_t kPairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
    for (const auto& pair : kPairs) exclude_words(care, pair[0], pair[1], 0, 0, first);
  }

  // 4. Chain every placement end onto its key; list[] links ends in ascending order.
  int64_t total = 0;
  for (int64_t i = 0; i + span <= query_length; ++i) {
    int64_t key;
    if (!seed_key(seed, query + i, &key)) continue;
    const int64_t e = i + span;
    if (first[key] == kExcludedKey) continue;
    if (first[key] == kAbsentKey) first[key] = e;
    else list[bucklet[key]] = e;
    bucklet[key] = e;
    ++count[key];
    ++total;
  }
  std::free(bucklet);

  // 5. Histogram of the keys by count class.
  int64_t mask[64];
  int64_t histogram[64] = {};
  for (int64_t c = 0; c < 64; ++c) mask[c] = static_cast<int64_t>((uint64_t{2} << c) - 1);
  for (uint64_t k = 0; k < V; ++k) ++histogram[count_class(count[k])];

  // 6. Threshold class: the first class whose running key total passes Z.
  // With trim = 0, Z = V and no class passes, so nothing is trimmed.
  const double v = static_cast<double>(V);
  const double Z = (1.0 - (1e-32 + g_parameters.trim) / std::sqrt(v)) * v;
  int64_t threshold_class = -1;
  int64_t running = 0;
  for (int64_t c = 0; c < 64; ++c) {
    running += histogram[c];
    if (static_cast<double>(running) > Z) {
      threshold_class = c;
      break;
    }
  }

  // 7. Excluded keys become absent; keys above the threshold class are trimmed.
  int64_t removed = 0;
  for (uint64_t k = 0; k < V; ++k) {
    if (first[k] < 0) {
      first[k] = kAbsentKey;
    } else if (threshold_class >= 0 && count[k] > mask[threshold_class]) {
      first[k] = kAbsentKey;
      total -= count[k];
      ++removed;
    }
  }
  if (f != nullptr) f->keys_removed += removed;
  std::free(count);

  // 8. Lay the chains out contiguously, key after key.
  int64_t* listcompress = static_cast<int64_t*>(
      alloc_or_die(cell_bytes(static_cast<uint64_t>(total) + 1, kListcompressError), kListcompressError));
  int64_t r = 0;
  for (uint64_t k = 0; k < V; ++k) {
    int64_t e = first[k];
    first[k] = r;
    while (e != kAbsentKey) {
      listcompress[r++] = e;
      e = list[e];
    }
  }
  first[V] = r;
  listcompress[r] = 0;  // the spare cell, never read as an occurrence
  std::free(list);

  *first_out = first;
  *first_bytes = static_cast<int64_t>((V + 1) * sizeof(int64_t));
  *listcompress_out = listcompress;
  *listcompress_bytes = (total + 1) * static_cast<int64_t>(sizeof(int64_t));
  return 0;
}
