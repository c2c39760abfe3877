#include "seeds/index.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/letter_codes.h"
#include "common/thread_start.h"

namespace {

constexpr const char* kFirstError = "* Allocation Error :\"first\", function \"CreateKeyList()\"\n";
constexpr const char* kListcompressError =
    "* Allocation Error :\"listcompress\", function \"CreateKeyList()\"\n";

constexpr int64_t kExcludedKey = -1;

// Bytes of a key table of `weight` bits (2^weight + 1 cells of 8 bytes),
// -1 when that does not fit 63 bits.
int64_t key_table_bytes(int64_t weight) {
  if (weight < 0 || weight + 3 >= 63) return -1;
  return ((int64_t{1} << weight) + 1) * 8;
}

// What the process may allocate at most: the machine's memory, or a lower
// address-space or data limit.
int64_t memory_limit() {
  int64_t limit = INT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page_size > 0 && pages <= INT64_MAX / page_size) limit = int64_t{pages} * page_size;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < static_cast<rlim_t>(limit)) {
      limit = static_cast<int64_t>(r.rlim_cur);
    }
  }
  return limit;
}

// Bytes of `cells` cells of `cell_size` bytes; a request no allocator can
// meet (beyond PTRDIFF_MAX) fails with `message` just like a refused one.
size_t cell_bytes(uint64_t cells, const char* message, size_t cell_size = sizeof(int64_t)) {
  const size_t bytes = checked_bytes(cells, cell_size, message);
  if (bytes > static_cast<size_t>(PTRDIFF_MAX)) fatal("%s", message);
  return bytes;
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

// Key bits of a pattern: 2 per '#', 1 per '@' (motif_weight of the seed).
int64_t pattern_weight(const std::string& pattern) {
  int64_t weight = 0;
  for (char c : pattern) weight += kSeedBits.bits[static_cast<unsigned char>(c)];
  return weight;
}

// The keys of seed `seed`, 2^weight. A key of 63 bits or more cannot even be
// counted as a table size; such a seed fails like any other table that is
// too large.
uint64_t key_count(const SeedTable& seeds, int64_t seed) {
  const int64_t weight = pattern_weight(seeds.gp_motif[seed]);
  if (weight >= 63) fatal("%s", key_table_message(seed, weight).c_str());
  return uint64_t{1} << weight;
}

// The keys of all placements of one seed, a block at a time, in chunk order.
//
// The last 32 letters are kept packed in one word W (PackedKey), and the
// masked letters under the window are counted as it slides, one letter in
// and one out. Seeds longer than 32 letters fall back to seed_key. The same
// keys as seed_key. (The rolling window is this encoder's speed; seed_key
// stays its reference.)
//
// Working the keys out apart from the table updates also lets the updates'
// cache misses overlap instead of holding up the key arithmetic.
struct KeyBlocks {
  static constexpr int64_t kBlock = 4096;

  const int8_t* x;
  const int64_t* seed_mask;
  SeedLayout layout;
  int64_t span;
  int64_t placements;
  PackedKey packed;
  uint64_t window = 0;  // W
  int64_t masked = 0;   // masked letters under the window of the next placement
  int64_t next_start = 0;

  int64_t n = 0;           // placements with a key in the current block
  uint64_t keys[kBlock];
  int64_t ends[kBlock];    // placement ends (start + span)

  KeyBlocks(const int8_t* letters, const int64_t* mask, const std::string& pattern, int64_t placement_count)
      : x(letters), seed_mask(mask), layout(seed_layout(pattern)), span(static_cast<int64_t>(pattern.size())),
        placements(placement_count) {
    if (span > PackedKey::kMaxSpan || placements <= 0) return;
    packed = packed_key(layout);
    for (int64_t k = 0; k + 1 < span; ++k) {
      window = packed_window_push(window, x[k]);
      masked += seed_mask[x[k]];
    }
  }

  // Fills the next block; false when every placement has been seen.
  bool next() {
    if (next_start >= placements) return false;
    const int64_t stop = (placements - next_start < kBlock) ? placements : next_start + kBlock;
    n = 0;
    if (span > PackedKey::kMaxSpan) {
      for (int64_t i = next_start; i < stop; ++i) {
        int64_t key;
        if (!seed_key(layout, seed_mask, x + i, &key)) continue;
        keys[n] = static_cast<uint64_t>(key);
        ends[n++] = i + span;
      }
    } else {
      // The state in locals: the stores into keys and ends may alias the
      // members, which would otherwise be reloaded at every placement.
      const int64_t* const mask = seed_mask;
      uint64_t w = window;
      int64_t under = masked;
      int64_t count = 0;
      for (int64_t i = next_start; i < stop; ++i) {
        if (span > 0) {
          const int8_t in = x[i + span - 1];
          w = packed_window_push(w, in);
          under += mask[in];
        }
        const int64_t here = under;
        if (span > 0) under -= mask[x[i]];  // leaves before the next placement
        if (here != 0) continue;
        keys[count] = packed.key(w);
        ends[count++] = i + span;
      }
      window = w;
      masked = under;
      n = count;
    }
    next_start = stop;
    return true;
  }
};

// The most occurrences a kept key may have: the top count of the first
// class whose running key total passes Z; keys held more often are trimmed.
// With trim = 0, Z = V and no class passes, so nothing is trimmed.
int64_t most_kept_occurrences(const int64_t histogram[64], uint64_t V, double trim) {
  const double v = static_cast<double>(V);
  const double Z = (1.0 - (1e-32 + trim) / std::sqrt(v)) * v;
  int64_t running = 0;
  for (int64_t c = 0; c < 64; ++c) {
    running += histogram[c];
    if (static_cast<double>(running) > Z) return static_cast<int64_t>((uint64_t{2} << c) - 1);
  }
  return INT64_MAX;
}

// The pattern's non-joker positions, in pattern order.
CarePositions care_positions(const std::string& pattern) {
  CarePositions care;
  for (char c : pattern) {
    // Each such position adds at least one key bit, and keys stay below 63
    // bits: m <= 62.
    if (c == '#' || c == '@') care.bits[care.m++] = (c == '#') ? 2 : 1;
  }
  return care;
}

// The two-letter alphabets whose words are excluded above 15 key bits.
constexpr int64_t kPairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};

// Count class of a key: class 0 holds counts 0 and 1, class c >= 1 holds
// counts 2^c .. 2^(c+1) - 1, i.e. the smallest c with count <= 2^(c+1) - 1.
int64_t count_class(int64_t count) {
  if (count <= 1) return 0;
  return static_cast<int64_t>(std::bit_width(static_cast<uint64_t>(count))) - 1;
}

// Counting, not chaining: a first pass over the chunk counts the
// occurrences of each key in `first` itself, the counts become run starts in
// listcompress, and a second pass drops every occurrence straight into its
// run. Both passes read the chunk in order and touch `first` once per
// placement; chaining occurrences per key would cost a dependent cache miss
// per occurrence when the chains are copied out, and a temporary table per
// letter. Keys come out in increasing order, ends ascending within a key.
//
// Memory: first (2^weight + 1 cells) and listcompress (occurrences + 1
// cells), nothing else beyond a few kilobytes; the narrow index writes its
// own cells straight away, so no 64-bit list is ever held beside it.
struct KeyCounts {
  int64_t* first = nullptr;  // kept key: its run's start; any other: -(r + 1), r where its empty run lies
  uint64_t V = 0;
  int64_t total = 0;  // kept occurrences, also first[V]
};

// Steps 1 to 7: the keys counted, excluded and trimmed, the kept keys'
// counts turned into run starts. With `block_counts`, the placements are
// counted there instead, in cell k * blocks + their end's block (one table
// touched a placement, not two), and each key's count is their sum; an
// excluded key's blocks are emptied.
KeyCounts count_keys(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length, int64_t seed,
                     int64_t* keys_removed, uint32_t* block_counts = nullptr, uint64_t blocks_of_key = 1) {
  const std::string& pattern = seeds.gp_motif[seed];
  // Taken from the pattern itself (it equals motif_weight and motif_span), so
  // that no key can fall outside the table.
  const int64_t weight = pattern_weight(pattern);
  const int64_t span = static_cast<int64_t>(pattern.size());
  const uint64_t V = key_count(seeds, seed);
  const std::string first_error = key_table_message(seed, weight);

  // 1. first[k]: occurrences of key k, or kExcludedKey.
  int64_t* first = cells_zeroed(V + 1, first_error.c_str());

  // 2. Non-joker positions, in pattern order.
  const CarePositions care = care_positions(pattern);

  // 3. Low-complexity words never enter the index: one-letter words above
  // 11 bits, two-letter-alphabet words above 15 bits.
  if (weight > 11) {
    for (int64_t n = 0; n < 4; ++n) exclude_words(care, n, n, 0, 0, first);
  }
  if (weight > 15) {
    for (const auto& pair : kPairs) exclude_words(care, pair[0], pair[1], 0, 0, first);
  }

  // 4. Count the placements of every key; a placement over a masked letter
  // has no key, one with an excluded key is left out.
  const int64_t placements = query_length - span + 1;
  int64_t total = 0;
  if (block_counts == nullptr) {
    KeyBlocks blocks(query, seeds.seed_mask, pattern, placements);
    while (blocks.next()) {
      for (int64_t j = 0; j < blocks.n; ++j) {
        const int64_t n = first[blocks.keys[j]];
        if (n < 0) continue;
        first[blocks.keys[j]] = n + 1;
        ++total;
      }
    }
  } else {
    const uint64_t B = blocks_of_key;
    KeyBlocks blocks(query, seeds.seed_mask, pattern, placements);
    while (blocks.next()) {
      for (int64_t j = 0; j < blocks.n; ++j)
        ++block_counts[blocks.keys[j] * B + static_cast<uint64_t>(blocks.ends[j] >> kCellBlockBits)];
    }
    for (uint64_t k = 0; k < V; ++k) {
      uint32_t* const counts = block_counts + k * B;
      int64_t n = 0;
      for (uint64_t b = 0; b < B; ++b) n += counts[b];
      if (first[k] < 0) {
        std::fill(counts, counts + B, 0u);
      } else {
        first[k] = n;
        total += n;
      }
    }
  }

  // 5. Histogram of the keys by count class (excluded keys count 0).
  int64_t histogram[64] = {};
  for (uint64_t k = 0; k < V; ++k) ++histogram[count_class(first[k] < 0 ? 0 : first[k])];

  // 6. Threshold class.
  const int64_t most_kept = most_kept_occurrences(histogram, V, trim);

  // 7. Trim the keys above the threshold class, and turn every kept key's
  // count into the start of its run in listcompress. Absent, excluded and
  // trimmed keys get -(r + 1), r being where their empty run lies.
  int64_t removed = 0;
  int64_t r = 0;
  for (uint64_t k = 0; k < V; ++k) {
    const int64_t n = first[k];
    bool kept = n > 0;
    if (kept && n > most_kept) {
      kept = false;
      total -= n;
      ++removed;
    }
    if (kept) {
      first[k] = r;
      r += n;
    } else {
      first[k] = -r - 1;
    }
  }
  first[V] = r;
  if (keys_removed != nullptr) *keys_removed += removed;
  return KeyCounts{first, V, total};
}

// Step 8 for `cells` run starts (a key's, or a key's block's), used as
// cursors while the runs are filled: back to run starts again.
void cursors_to_starts(int64_t* starts, uint64_t cells) {
  int64_t start = 0;
  for (uint64_t k = 0; k < cells; ++k) {
    const int64_t end = starts[k] < 0 ? -starts[k] - 1 : starts[k];
    starts[k] = start;
    start = end;
  }
}

// Step 8: the runs filled in chunk order, so each comes out ascending, by
// store(at, end); first[k] is key k's cursor, back to its run start after.
template <class Store>
void fill_runs(const SeedTable& seeds, const std::string& pattern, const int8_t* query, int64_t placements,
               const KeyCounts& counts, Store store) {
  int64_t* const first = counts.first;
  KeyBlocks blocks(query, seeds.seed_mask, pattern, placements);
  while (blocks.next()) {
    for (int64_t j = 0; j < blocks.n; ++j) {
      const int64_t at = first[blocks.keys[j]];
      if (at < 0) continue;
      store(at, blocks.ends[j]);
      first[blocks.keys[j]] = at + 1;
    }
  }
  cursors_to_starts(first, counts.V);
}

void make_key_list(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length, int64_t seed,
                   int64_t** first_out, int64_t** listcompress_out, int64_t* occurrences, int64_t* keys_removed) {
  const KeyCounts counts = count_keys(seeds, trim, query, query_length, seed, keys_removed);
  const std::string& pattern = seeds.gp_motif[seed];
  auto* listcompress = static_cast<int64_t*>(alloc_table_or_die(
      cell_bytes(static_cast<uint64_t>(counts.total) + 1, kListcompressError), kListcompressError));
  fill_runs(seeds, pattern, query, query_length - static_cast<int64_t>(pattern.size()) + 1, counts,
            [listcompress](int64_t at, int64_t end) { listcompress[at] = end; });
  listcompress[counts.total] = 0;  // the spare cell, never read as an occurrence

  *first_out = counts.first;
  *listcompress_out = listcompress;
  *occurrences = counts.total;
}

uint32_t low_mask(int64_t bits) { return bits == 32 ? UINT32_MAX : (uint32_t{1} << bits) - 1; }

// The bits a value up to `largest` needs.
int64_t value_bits(int64_t largest) { return std::max<int64_t>(1, std::bit_width(static_cast<uint64_t>(largest))); }

void set_cells(ScanSeed* seed, int64_t bits, int64_t blocks) {
  seed->bits = bits;
  seed->cell_mask = low_mask(bits);
  seed->blocks = blocks;
}

// Cells of 24 bits in blocks of 2^24 letters unless the blocks' key tables
// would take more than a quarter of the byte saved on each letter (their
// build and reads cost time too): then whole ends, one block. Ends reach
// query_length.
void choose_cells(int64_t query_length, uint64_t V, ScanSeed* seed) {
  const int64_t blocks = (query_length >> kCellBlockBits) + 1;
  const double extra_table = static_cast<double>(blocks - 1) * static_cast<double>(V + 1) * sizeof(uint32_t);
  if (blocks == 1 || 4 * extra_table > static_cast<double>(query_length)) set_cells(seed, value_bits(query_length), 1);
  else set_cells(seed, kCellBlockBits, blocks);
}

// Room for `count` cells of `bits` bits, zeroed (put_packed adds each
// cell's bits), and 8 bytes more, so that a cell is always read as eight.
uint8_t* alloc_packed(uint64_t count, int64_t bits, const char* message) {
  const size_t total_bits = cell_bytes(count, message, static_cast<size_t>(bits));
  const size_t bytes = total_bits / 8 + 1 + 8;
  if (bytes > static_cast<size_t>(PTRDIFF_MAX)) fatal("%s", message);
  auto* cells = static_cast<uint8_t*>(alloc_table_or_die(bytes, message));
  std::memset(cells, 0, bytes);
  return cells;
}

// Little-endian, as NarrowCells::at reads it; or'ed in, so the cells that
// share its bytes keep theirs (the runs are filled in no order, each cell
// once).
inline void put_packed(uint8_t* cells, int64_t bits, int64_t at, uint64_t v) {
  const auto bit = static_cast<uint64_t>(at * bits);
  uint8_t* const cell = cells + (bit >> 3);
  uint64_t word;
  std::memcpy(&word, cell, sizeof word);
  word |= v << (bit & 7);
  std::memcpy(cell, &word, sizeof word);
}

inline void put_cell(const ScanSeed& seed, int64_t at, int64_t end) {
  put_packed(seed.cells, seed.bits, at, static_cast<uint32_t>(end) & seed.cell_mask);
}

// The run bounds of the narrow table, packed (they ascend to the last one,
// below 2^31); the table they come from is freed.
template <class Bound>
void pack_bounds(ScanSeed* seed, int64_t si, int64_t weight, Bound* bounds, uint64_t cells) {
  const std::string first_error = key_table_message(si, weight);
  seed->first_bits = value_bits(static_cast<int64_t>(bounds[cells - 1]));
  seed->first_mask = low_mask(seed->first_bits);
  seed->first_cells = alloc_packed(cells, seed->first_bits, first_error.c_str());
  for (uint64_t k = 0; k < cells; ++k) {
    put_packed(seed->first_cells, seed->first_bits, static_cast<int64_t>(k), static_cast<uint64_t>(bounds[k]));
  }
  std::free(bounds);
}

// Step 8 of the narrow index: the same runs in the seed's cells, each key's
// cut at the block bounds (counted by block with the keys, then filled in
// chunk order).
void make_narrow_key_list(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length,
                          int64_t si, ScanSeed* seed, int64_t* keys_removed) {
  const std::string& pattern = seeds.gp_motif[si];
  const int64_t placements = query_length - static_cast<int64_t>(pattern.size()) + 1;
  const int64_t weight = pattern_weight(pattern);
  const uint64_t V = key_count(seeds, si);
  choose_cells(query_length, V, seed);
  const uint64_t B = static_cast<uint64_t>(seed->blocks);

  // bounds[k * B + b]: key k's run in block b, counted, then its start
  // (flagged while the runs are filled, for a key left out).
  constexpr uint32_t kLeftOut = uint32_t{1} << 31;  // the runs' bounds stay below 2^31
  uint32_t* bounds = nullptr;
  const uint64_t cells = V * B + 1;
  if (B > 1) {
    const std::string first_error = key_table_message(si, weight);
    cell_bytes(cells, first_error.c_str(), sizeof(uint32_t));
    bounds = static_cast<uint32_t*>(calloc_or_die(cells, sizeof(uint32_t), first_error.c_str()));
  }
  const KeyCounts counts = count_keys(seeds, trim, query, query_length, si, keys_removed, bounds, B);
  int64_t* first = counts.first;
  // With the spare cell, never read as an occurrence (left 0).
  seed->cells = alloc_packed(static_cast<uint64_t>(counts.total) + 1, seed->bits, kListcompressError);

  if (B == 1) {
    fill_runs(seeds, pattern, query, placements, counts, [seed](int64_t at, int64_t end) { put_cell(*seed, at, end); });
    pack_bounds(seed, si, weight, first, V + 1);
    return;
  }

  // The counts become run starts; the blocks of a key left out are flagged.
  uint32_t start = 0;
  for (uint64_t k = 0; k < V; ++k) {
    const uint32_t left_out = first[k] < 0 ? kLeftOut : 0;
    for (uint64_t b = 0; b < B; ++b) {
      const uint32_t n = left_out != 0 ? 0 : bounds[k * B + b];
      bounds[k * B + b] = start | left_out;
      start += n;
    }
  }
  bounds[cells - 1] = start;
  std::free(first);
  {
    KeyBlocks blocks(query, seeds.seed_mask, pattern, placements);
    while (blocks.next()) {
      for (int64_t j = 0; j < blocks.n; ++j) {
        uint32_t& at = bounds[blocks.keys[j] * B + static_cast<uint64_t>(blocks.ends[j] >> kCellBlockBits)];
        if (at & kLeftOut) continue;
        put_cell(*seed, at, blocks.ends[j]);
        at += 1;
      }
    }
  }
  // Each bound now holds its run's end, the next run's start: shifted back.
  start = 0;
  for (uint64_t k = 0; k + 1 < cells; ++k) {
    const uint32_t end = bounds[k] & ~kLeftOut;
    bounds[k] = start;
    start = end;
  }
  pack_bounds(seed, si, weight, bounds, cells);
}

}  // namespace

int64_t CreateKeyList(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length, int64_t seed,
                      int64_t** first_out, int64_t* first_bytes, int64_t** listcompress_out,
                      int64_t* listcompress_bytes, int64_t* keys_removed) {
  int64_t occurrences = 0;
  make_key_list(seeds, trim, query, query_length, seed, first_out, listcompress_out, &occurrences,
                         keys_removed);
  const int64_t weight = pattern_weight(seeds.gp_motif[seed]);
  *first_bytes = static_cast<int64_t>(((uint64_t{1} << weight) + 1) * sizeof(int64_t));
  *listcompress_bytes = (occurrences + 1) * static_cast<int64_t>(sizeof(int64_t));
  return 0;
}

namespace {

// Whether exclude_words marks `key` of a seed with care positions `care`:
// its '#' fields all hold letter a or b and its '@' bits all hold the low
// bit of a or of b. The key's fields lie in pattern order, first highest.
bool key_of_letters(const CarePositions& care, uint64_t key, int64_t a, int64_t b) {
  for (int64_t depth = care.m - 1; depth >= 0; --depth) {
    const int64_t bits = care.bits[depth];
    const uint64_t low = (bits == 2) ? 3u : 1u;
    const uint64_t value = key & low;
    if (value != (static_cast<uint64_t>(a) & low) && value != (static_cast<uint64_t>(b) & low)) return false;
    key >>= bits;
  }
  return true;
}

bool excluded_key(const CarePositions& care, int64_t weight, uint64_t key) {
  if (weight > 11) {
    for (int64_t n = 0; n < 4; ++n) {
      if (key_of_letters(care, key, n, n)) return true;
    }
  }
  if (weight > 15) {
    for (const auto& pair : kPairs) {
      if (key_of_letters(care, key, pair[0], pair[1])) return true;
    }
  }
  return false;
}

}  // namespace

// CreateKeyList's runs without its table of every key: the placements'
// keys sorted, counted, trimmed with the same threshold class (the keys a
// short chunk does not hold all count 0 and fall in class 0).
void CreateSparseKeyList(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length, int64_t seed,
                         std::vector<KeyRun>* runs, std::vector<int64_t>* ends, int64_t* keys_removed) {
  const std::string& pattern = seeds.gp_motif[seed];
  const int64_t weight = pattern_weight(pattern);
  const int64_t span = static_cast<int64_t>(pattern.size());
  const uint64_t V = key_count(seeds, seed);
  const CarePositions care = care_positions(pattern);

  // (key, end) of every placement with a key that is not excluded, in
  // chunk order; sorted by key, ends stay ascending within a key.
  std::vector<std::pair<uint64_t, int64_t>> placed;
  {
    KeyBlocks blocks(query, seeds.seed_mask, pattern, query_length - span + 1);
    while (blocks.next()) {
      for (int64_t j = 0; j < blocks.n; ++j) {
        if (!excluded_key(care, weight, blocks.keys[j])) placed.emplace_back(blocks.keys[j], blocks.ends[j]);
      }
    }
  }
  std::sort(placed.begin(), placed.end());

  int64_t histogram[64] = {};
  uint64_t crowded = 0;  // keys held twice or more: every other key is in class 0
  for (size_t i = 0; i < placed.size();) {
    size_t j = i;
    while (j < placed.size() && placed[j].first == placed[i].first) ++j;
    const int64_t cls = count_class(static_cast<int64_t>(j - i));
    if (cls > 0) {
      ++histogram[cls];
      ++crowded;
    }
    i = j;
  }
  histogram[0] = static_cast<int64_t>(V - crowded);
  const int64_t most_kept = most_kept_occurrences(histogram, V, trim);

  runs->clear();
  ends->clear();
  int64_t removed = 0;
  for (size_t i = 0; i < placed.size();) {
    size_t j = i;
    while (j < placed.size() && placed[j].first == placed[i].first) ++j;
    const int64_t n = static_cast<int64_t>(j - i);
    if (n > most_kept) {
      ++removed;
    } else {
      const int64_t begin = static_cast<int64_t>(ends->size());
      for (size_t k = i; k < j; ++k) ends->push_back(placed[k].second);
      runs->push_back(KeyRun{static_cast<int64_t>(placed[i].first), begin, static_cast<int64_t>(ends->size())});
    }
    i = j;
  }
  if (keys_removed != nullptr) *keys_removed += removed;
}

std::string key_table_message(int64_t seed, int64_t weight) {
  char detail[160];
  const int64_t bytes = key_table_bytes(weight);
  if (bytes > 0) {
    std::snprintf(detail, sizeof detail, "  seed[%ld] of weight %ld bits needs a key table of 2^%ld + 1 cells (%ld bytes)\n",
                  seed, weight, weight, bytes);
  } else {
    std::snprintf(detail, sizeof detail,
                  "  seed[%ld] of weight %ld bits needs a key table of 2^%ld + 1 cells (about 2^%ld bytes)\n", seed,
                  weight, weight, weight + 3);
  }
  return std::string(kFirstError) + detail;
}

void check_index_memory(const SeedTable& seeds, int64_t strand_searches) {
  int64_t heaviest = 0;
  int64_t per_search = 0;  // stays -1 once past 63 bits
  for (int64_t s = 0; s < seeds.motif_count; ++s) {
    const int64_t weight = pattern_weight(seeds.gp_motif[s]);
    if (weight > pattern_weight(seeds.gp_motif[heaviest])) heaviest = s;
    const int64_t bytes = key_table_bytes(weight);
    if (bytes < 0 || per_search < 0 || per_search > INT64_MAX - bytes) per_search = -1;
    else per_search += bytes;
  }
  const int64_t limit = memory_limit();
  int64_t need = -1;
  if (per_search >= 0 && strand_searches > 0 && per_search <= INT64_MAX / strand_searches) {
    need = per_search * strand_searches;
  }
  if (need >= 0 && need <= limit) return;

  const std::string message = key_table_message(heaviest, pattern_weight(seeds.gp_motif[heaviest]));
  lock_for_exit();
  std::fputs(message.c_str(), stderr);
  if (need >= 0) {
    std::fprintf(stderr,
                 "  with every seed's table in each of the %ld strand searches that run at once, the index needs "
                 "%ld bytes, more than the %ld bytes of memory\n",
                 strand_searches, need, limit);
  }
  exit_locked(1);
}

namespace {

// One seed's part of a chunk index; the trimmed keys are added to *removed.
void build_seed_index(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length, bool wide,
                      bool sparse, int64_t si, ScanSeed* seed_out, int64_t* removed) {
  ScanSeed& seed = *seed_out;
  seed.layout = seed_layout(seeds.gp_motif[si]);
  if (sparse) {
    std::vector<int64_t> ends;
    CreateSparseKeyList(seeds, trim, query, query_length, si, &seed.runs, &ends, removed);
    const size_t cells = ends.size() + 1;  // + the spare cell
    if (wide) {
      seed.occ64 = static_cast<int64_t*>(
          alloc_table_or_die(checked_bytes(cells, sizeof(int64_t), kListcompressError), kListcompressError));
      for (size_t k = 0; k + 1 < cells; ++k) seed.occ64[k] = ends[k];
      seed.occ64[cells - 1] = 0;
    } else {
      // The runs are read whole, in one block.
      set_cells(&seed, value_bits(query_length), 1);
      seed.cells = alloc_packed(cells, seed.bits, kListcompressError);
      for (size_t k = 0; k + 1 < cells; ++k) put_cell(seed, static_cast<int64_t>(k), ends[k]);
    }
    return;
  }
  int64_t occurrences = 0;
  if (wide) {
    make_key_list(seeds, trim, query, query_length, si, &seed.first64, &seed.occ64, &occurrences, removed);
  } else {
    make_narrow_key_list(seeds, trim, query, query_length, si, &seed, removed);
  }
}

}  // namespace

void build_chunk_index(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length, bool wide,
                       ChunkIndex* index, int64_t* keys_removed, bool sparse, ThreadBudget* budget) {
  index->wide = wide;
  index->sparse = sparse;
  const auto count = static_cast<size_t>(seeds.motif_count);
  index->seeds.resize(count);
  // Seeds after the first on threads of their own where a slot is free;
  // each counts its trimmed keys apart, summed in seed order.
  std::vector<int64_t> removed(count, 0);
  std::vector<std::thread> threads(count);
  // Each seed's lists are built in the cells the scan reads, so seeds built
  // side by side hold no more than the finished index.
  const bool side_by_side = budget != nullptr && !sparse;
  for (size_t si = 1; si < count; ++si) {
    if (!side_by_side || !try_take_slot(*budget)) continue;
    threads[si] = start_thread_or_die(
        [&, si]() {
          build_seed_index(seeds, trim, query, query_length, wide, sparse, static_cast<int64_t>(si),
                           &index->seeds[si], &removed[si]);
          give_slot(*budget);
        });
  }
  for (size_t si = 0; si < count; ++si) {
    if (si == 0 || !threads[si].joinable()) {
      build_seed_index(seeds, trim, query, query_length, wide, sparse, static_cast<int64_t>(si), &index->seeds[si],
                       &removed[si]);
    }
  }
  bool started = false;
  for (const std::thread& t : threads) started = started || t.joinable();
  if (started) {
    give_slot(*budget);
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
    take_slot(*budget);
  }
  if (keys_removed != nullptr) {
    for (const int64_t r : removed) *keys_removed += r;
  }
}

ChunkIndex::~ChunkIndex() {
  for (ScanSeed& seed : seeds) {
    std::free(seed.first64);
    std::free(seed.occ64);
    std::free(seed.first_cells);
    std::free(seed.cells);
  }
}
