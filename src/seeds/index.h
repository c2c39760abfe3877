// The seed index of one query chunk: one table pair per seed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/seed_table.h"
#include "common/thread_budget.h"
#include "seeds/motif.h"

// Builds the index of seed `seed` over query[0 .. query_length): for key k
// the occurrences are listcompress[first[k] .. first[k+1]-1], placement ends
// (start + span) in the query chunk, ascending within a key; first[V] is the
// number of occurrences (V = 2^weight). Keys held by more occurrences than
// `trim` allows are dropped and counted in *keys_removed. Both tables are
// std::free'd by the caller.
int64_t CreateKeyList(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length, int64_t seed,
                      int64_t** first, int64_t* first_bytes, int64_t** listcompress, int64_t* listcompress_bytes,
                      int64_t* keys_removed);

// A key's run of occurrences in a sparse index: occ[begin .. end).
struct KeyRun {
  int64_t key;
  int64_t begin;
  int64_t end;
};

// CreateKeyList's kept keys and runs, for a chunk too short to need a table
// of every key: `runs` in increasing key order, each naming its occurrences
// in `ends` (placement ends, ascending within a key); the same keys trimmed
// and counted in *keys_removed.
void CreateSparseKeyList(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length, int64_t seed,
                         std::vector<KeyRun>* runs, std::vector<int64_t>* ends, int64_t* keys_removed);

// The allocation message of seed `seed`'s key table, naming the seed, its
// weight and the size the table needs: "* Allocation Error :\"first\",
// function \"CreateKeyList()\"\n" and a line of detail.
std::string key_table_message(int64_t seed, int64_t weight);

// Ends the process with that message, for the heaviest seed, when every
// seed's key table in each of `strand_searches` strand searches running at
// once would need more memory than the process can have (the machine's, or
// a lower address-space or data limit). Every cell of a key table is
// written, so such a search could only fail later, in whichever thread
// allocated last, or be killed.
void check_index_memory(const SeedTable& seeds, int64_t strand_searches);

// One seed's index as the scan reads it, with the seed's key layout. A
// wide index keeps CreateKeyList's 64-bit tables: the occurrences of key k
// are occ64[first64[k] .. first64[k+1]). A narrow one packs its run bounds
// and occurrence cells in as few bits as their values need (the bounds
// count occurrences, the cells hold ends). Past 2^24 letters the
// occurrences are cut into blocks of 2^24 letters and a cell holds an
// end's low 24 bits: key k's ends in block b are b * 2^24 plus the cells
// between its bounds k * blocks + b and k * blocks + b + 1, so each key's
// run still lies in one piece, ascending. Where the blocks' key tables
// would cost more than a quarter of the byte a cell saves, the cells keep
// whole ends in one block. In a sparse index, which has no key table, the
// kept keys' runs are listed in `runs` instead.
inline constexpr int64_t kCellBlockBits = 24;

struct ScanSeed {
  SeedLayout layout;
  std::vector<KeyRun> runs;  // sparse
  int64_t* first64 = nullptr;  // wide
  int64_t* occ64 = nullptr;
  uint8_t* first_cells = nullptr;  // narrow, `first_bits` bits a bound and 8 spare bytes
  int64_t first_bits = 32;
  uint32_t first_mask = UINT32_MAX;
  uint8_t* cells = nullptr;  // narrow, `bits` bits a cell and 8 spare bytes
  int64_t bits = kCellBlockBits;
  uint32_t cell_mask = 0xFFFFFF;
  int64_t blocks = 1;
};

// A seed's run bounds or occurrence cells as values: the scan copies them
// into locals before it reads a run (its writes would otherwise make the
// compiler reload the seed's fields at every cell). at(i) is cell i's
// value (an occurrence's end's low part in a narrow index): eight bytes
// from the cell's first byte, shifted to its first bit (a cell has 32 bits
// at most).
struct NarrowCells {
  const uint8_t* cells;
  int64_t bits;
  uint32_t mask;
  int64_t at(int64_t i) const {
    const auto bit = static_cast<uint64_t>(i * bits);
    uint64_t v;
    std::memcpy(&v, cells + (bit >> 3), sizeof v);
    return static_cast<int64_t>((v >> (bit & 7)) & mask);
  }
  const void* line(int64_t i) const { return cells + ((i * bits) >> 3); }
};

struct WideCells {
  const int64_t* occ;
  int64_t at(int64_t i) const { return occ[i]; }
  const void* line(int64_t i) const { return occ + i; }
};

// Cells from `from` on, as a table: a key's run bounds.
template <class Cells>
struct CellsFrom {
  Cells cells;
  int64_t from;
  int64_t operator[](int64_t j) const { return cells.at(from + j); }
};
template <class Cells>
CellsFrom(Cells, int64_t) -> CellsFrom<Cells>;  // for compilers without aggregate deduction

inline NarrowCells narrow_cells(const ScanSeed& s) { return {s.cells, s.bits, s.cell_mask}; }
inline NarrowCells narrow_first(const ScanSeed& s) { return {s.first_cells, s.first_bits, s.first_mask}; }

// The whole chunk's index: every seed of the table, in table order.
struct ChunkIndex {
  std::vector<ScanSeed> seeds;
  bool wide = false;
  bool sparse = false;  // runs only: the scan must find its hits through the text index

  ChunkIndex() = default;
  ChunkIndex(const ChunkIndex&) = delete;
  ChunkIndex& operator=(const ChunkIndex&) = delete;
  ~ChunkIndex();
};

// Builds `index` over query[0 .. query_length) for every seed; `wide`
// chooses the table width (narrow needs query ends below 2^31), `sparse` an
// index of runs only (CreateSparseKeyList), for chunks whose every text
// chunk is joined through the text index.
// With a budget, seeds after the first may be indexed on threads of their
// own, each on a slot free at that moment (the caller holds one and gives it
// back while it waits for them).
void build_chunk_index(const SeedTable& seeds, double trim, const int8_t* query, int64_t query_length, bool wide,
                       ChunkIndex* index, int64_t* keys_removed, bool sparse = false,
                       ThreadBudget* budget = nullptr);
